// The page's only contact with the window host. Commands go out through the host's
// message handler, `window.webkit.messageHandlers.kesta.postMessage({cmd, args})`,
// whose promise settles with the command's answer or its English error sentence.
// Events come in through the one global function the page defines,
// `window.__kestaEvent(name, payload)`, which hands them to the listeners of that name.
// The host's own operations (native dialogs, the window theme) are commands whose
// names start with "host:". Everything runs on the page's one thread.

/** How the page reaches the program: the real host, or a fake one in tests. */
export interface HostTransport {
  /** Calls a command by name; resolves with its answer, rejects with its sentence. */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Adds a listener for one event name; resolves to the function that removes it. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

/** The names of the host's own operations and events, as the host knows them. */
export const hostNames = {
  openDialog: 'host:dialog.open',
  saveDialog: 'host:dialog.save',
  setTheme: 'host:window.set_theme',
  eventFunction: '__kestaEvent',
  dragEnter: 'drag-enter',
  dragOver: 'drag-over',
  dragDrop: 'drag-drop',
  dragLeave: 'drag-leave',
  /** Elements carrying this attribute move the window when dragged. */
  dragRegionAttribute: 'data-kesta-drag-region',
} as const;

/** The scheme bases the host serves: covers of the library and entries of an open book. */
export const assetBase = 'asset://localhost/';
export const bookBase = 'book://localhost/';

interface MessageHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

type EventFunction = (name: string, payload: unknown) => void;

declare global {
  interface Window {
    webkit?: { messageHandlers?: { kesta?: MessageHandler } };
    __kestaEvent?: EventFunction;
  }
}

/**
 * A rejection of the host as the page keeps it: the plain sentence. The host may reject
 * with a text or with a plain error object that carries the sentence as its message;
 * anything else keeps its usual string form ("TypeError: ...").
 */
export function rejectionText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error && reason.name === 'Error') return reason.message;
  if (reason !== null && typeof reason === 'object' && !(reason instanceof Error)) {
    const message = (reason as { message?: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return String(reason);
}

/** Listeners by event name, fed by the global event function. */
export class EventHub {
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  dispatch(name: string, payload: unknown): void {
    const set = this.listeners.get(name);
    if (!set) return;
    // A listener may end its own subscription while the event is delivered.
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(`event ${name}:`, error);
      }
    }
  }

  add(name: string, handler: (payload: unknown) => void): () => void {
    let set = this.listeners.get(name);
    if (!set) {
      set = new Set();
      this.listeners.set(name, set);
    }
    // A handler added twice is two subscriptions: wrap it so each can end on its own.
    const entry = (payload: unknown) => handler(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }
}

function webkitHandler(): MessageHandler | undefined {
  return typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.kesta;
}

/**
 * The host's refusal of a message that is no command message. The page sends nothing
 * else, so such a message was damaged or sent around the host's script on its way (the
 * host then runs its script again); the host refuses it before any command runs, so it
 * is sent once more.
 */
export const notACommandMessage = "a command message is an object with the command's name in `cmd`";

function post(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const handler = webkitHandler();
  if (!handler) return Promise.reject('The window host is unavailable.');
  let answer: Promise<unknown>;
  try {
    answer = Promise.resolve(handler.postMessage({ cmd, args }));
  } catch (error) {
    return Promise.reject(rejectionText(error));
  }
  return answer.catch((reason: unknown) => Promise.reject(rejectionText(reason)));
}

/** The real host of the page: the WebKit message handler and the global event function. */
export function createWebKitTransport(): HostTransport {
  const hub = new EventHub();
  if (typeof window !== 'undefined') {
    window.__kestaEvent = (name, payload) => hub.dispatch(name, payload);
  }
  return {
    invoke(cmd, args) {
      return post(cmd, args).catch((reason: unknown) =>
        reason === notACommandMessage ? post(cmd, args) : Promise.reject(reason),
      );
    },
    listen(event, handler) {
      if (typeof window === 'undefined' || window.__kestaEvent === undefined) {
        return Promise.reject('The window host is unavailable.');
      }
      return Promise.resolve(hub.add(event, handler));
    },
  };
}

let sharedTransport: HostTransport | undefined;

/** The transport of this page, made on first use. */
export function hostTransport(): HostTransport {
  sharedTransport ??= createWebKitTransport();
  return sharedTransport;
}

/** Percent-encodes an absolute path into one path segment of the asset scheme. */
export function assetUrl(path: string): string {
  return assetBase + encodeURIComponent(path);
}

/** A filter of the native file dialogs: a name and extensions without dots. */
export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The native open and save dialogs of the window host. */
export interface NativeDialogs {
  /** Null when cancelled; one path, or a list of paths when several may be chosen. */
  open(options: OpenDialogOptions): Promise<string | string[] | null>;
  /** Null when cancelled, else the chosen path. */
  save(options: SaveDialogOptions): Promise<string | null>;
}

function withoutUndefined(options: object): Record<string, unknown> {
  const args: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(options)) if (value !== undefined) args[key] = value;
  return args;
}

export function createNativeDialogs(transport: HostTransport): NativeDialogs {
  return {
    async open(options) {
      const answer = await transport.invoke(hostNames.openDialog, withoutUndefined(options));
      return answer as string | string[] | null;
    },
    async save(options) {
      const answer = await transport.invoke(hostNames.saveDialog, withoutUndefined(options));
      return answer as string | null;
    },
  };
}
