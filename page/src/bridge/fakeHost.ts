// A stand-in for the window host in unit tests: it records every command call, answers
// from handlers the test gives (or null), and delivers events the test emits to the
// listeners the page added, exactly as the real host's event function would.

import { EventHub, type HostTransport } from './host';

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Handler = (args: Record<string, unknown>) => unknown;

export class FakeHost implements HostTransport {
  readonly calls: RecordedCall[] = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly hub = new EventHub();
  private listenCount = new Map<string, number>();
  /** Makes `listen` reject with this text, as a host without events would. */
  listenFailure: string | null = null;

  /** Answers a command with a value, or with the result of a function of its arguments. */
  answer(cmd: string, handler: Handler): this;
  answer(cmd: string, value: unknown): this;
  answer(cmd: string, handler: unknown): this {
    this.handlers.set(cmd, typeof handler === 'function' ? (handler as Handler) : () => handler);
    return this;
  }

  /** Makes a command reject with its sentence. */
  fail(cmd: string, sentence: string): this {
    this.handlers.set(cmd, () => {
      throw sentence;
    });
    return this;
  }

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    // What the page hands over is what the JSON text would carry.
    const sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
    this.calls.push({ cmd, args: sent });
    const handler = this.handlers.get(cmd);
    try {
      const answer = handler ? handler(sent) : null;
      return Promise.resolve(answer);
    } catch (error) {
      return Promise.reject(error);
    }
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    if (this.listenFailure !== null) return Promise.reject(this.listenFailure);
    this.listenCount.set(event, (this.listenCount.get(event) ?? 0) + 1);
    const end = this.hub.add(event, handler);
    let ended = false;
    return Promise.resolve(() => {
      if (ended) return;
      ended = true;
      this.listenCount.set(event, (this.listenCount.get(event) ?? 1) - 1);
      end();
    });
  }

  /** Delivers an event to the page, as `window.__kestaEvent(name, payload)` does. */
  emit(event: string, payload: unknown): void {
    this.hub.dispatch(event, JSON.parse(JSON.stringify(payload ?? null)));
  }

  /** How many listeners of this event are subscribed now. */
  listeners(event: string): number {
    return this.listenCount.get(event) ?? 0;
  }

  /** The names of the commands called so far, in order. */
  names(): string[] {
    return this.calls.map((call) => call.cmd);
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }
}
