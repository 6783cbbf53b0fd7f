// A frame store over a fake host, with a library already loaded: the starting point of
// the frame's tests. Used by tests only.

import type { NativeDialogs, OpenDialogOptions, SaveDialogOptions } from '../bridge/host';
import { FakeHost } from '../bridge/fakeHost';
import { createCommandLayer } from '../commands/commandLayer';
import type { BookRecord, Metadata } from '../commands/records';
import { FrameStore } from './frameStore';
import { createOperations } from './operations';
import type { PreferenceStorage } from './storage';

export function record(id: number, fields: Partial<Metadata> = {}, extra: Partial<BookRecord> = {}): BookRecord {
  return {
    id,
    uuid: `uuid-${id}`,
    metadata: {
      title: `Book ${id}`,
      authors: [],
      language: null,
      publisher: null,
      description: null,
      identifiers: [],
      series: null,
      series_index: null,
      tags: [],
      published: null,
      ...fields,
    },
    added_at: `2024-01-0${id % 10} 10:00:00`,
    starred: false,
    status: 'none',
    rating: null,
    cover_path: null,
    position: null,
    files: [{ id: id * 10, format: 'epub', protection: 'none', path: `books/${id}.epub`, size: 10, sha256: 'x' }],
    elsewhere: [],
    ...extra,
  };
}

export class MemoryStorage implements PreferenceStorage {
  readonly values = new Map<string, string>();
  failReads = false;
  failWrites = false;
  get(key: string): string | null {
    if (this.failReads) throw new Error('storage is off');
    return this.values.get(key) ?? null;
  }
  set(key: string, value: string): void {
    if (this.failWrites) throw new Error('storage is full');
    this.values.set(key, value);
  }
}

export class FakeDialogs implements NativeDialogs {
  openAnswer: string | string[] | null = null;
  saveAnswer: string | null = null;
  readonly opened: OpenDialogOptions[] = [];
  readonly saved: SaveDialogOptions[] = [];
  async open(options: OpenDialogOptions) {
    this.opened.push(options);
    return this.openAnswer;
  }
  async save(options: SaveDialogOptions) {
    this.saved.push(options);
    return this.saveAnswer;
  }
}

/** Lets every pending promise callback run. */
/** A promise the test settles by hand. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
}

/** The window size the test frames have. */
export const testViewport = { width: 1280, height: 860 };

/** A frame that has started, its books answered by `listBooks` from the call's arguments. */
export function startedFrame(listBooks: (args: Record<string, unknown>) => unknown) {
  const host = new FakeHost()
    .answer('list_books', listBooks)
    .answer('series_marks', [])
    .answer('list_collections', [])
    .answer('metadata_sources_status', { available: true, message: null })
    .answer('kindle_settings', { reader: null, drive: null, method: 'app', mail: null, kesta: [] })
    .answer('sync_status', { state: 'off' });
  const dialogs = new FakeDialogs();
  const storage = new MemoryStorage();
  const store = new FrameStore({
    commands: createCommandLayer(host),
    dialogs,
    storage,
    random: () => 0,
    viewport: () => testViewport,
  });
  const ops = createOperations(store);
  const dropped: string[][] = [];
  store.start((paths) => dropped.push(paths));
  return { host, dialogs, storage, store, ops, dropped };
}

export async function loadedFrame(books: BookRecord[] = [record(1), record(2), record(3)]) {
  const frame = startedFrame(() => JSON.parse(JSON.stringify(books)) as BookRecord[]);
  await settle();
  frame.host.calls.length = 0;
  return frame;
}
