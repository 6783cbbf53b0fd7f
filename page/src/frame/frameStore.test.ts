import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ShownList } from '../library/shownList';
import { sortKeys } from '../library/types';
import type { BookRecord, CollectionRecord, SeriesMark } from '../commands/records';
import { WriteQueue } from './writeQueue';
import type { FrameStore } from './frameStore';
import { firstScreenful } from '../library/BookArea';
import { deferred, loadedFrame, record, settle, startedFrame, testViewport } from './testFrame';

describe('write queue', () => {
  it('runs jobs one after another in order, and keeps going after a failure', async () => {
    const queue = new WriteQueue();
    const log: string[] = [];
    let release!: () => void;
    const first = queue.append(
      () =>
        new Promise<void>((resolve) => {
          log.push('first starts');
          release = () => {
            log.push('first ends');
            resolve();
          };
        }),
    );
    const second = queue.append(async () => {
      log.push('second');
      throw new Error('no');
    });
    const third = queue.append(async () => log.push('third'));
    await settle();
    expect(log).toEqual(['first starts']);
    release();
    await first;
    await expect(second).rejects.toThrow('no');
    await third;
    expect(log).toEqual(['first starts', 'first ends', 'second', 'third']);
  });

  it('drains only when jobs appended while waiting are done too', async () => {
    const queue = new WriteQueue();
    const log: string[] = [];
    queue.append(async () => {
      log.push('a');
      queue.append(async () => log.push('b'));
    });
    await queue.drained();
    expect(log).toEqual(['a', 'b']);
  });
});

describe('optimistic writes', () => {
  it('shows two quick star clicks at once and sends them in order with opposite values', async () => {
    const { host, store } = await loadedFrame();
    store.star({ id: 2 });
    expect(store.getState().books.find((b) => b.id === 2)?.starred).toBe(true);
    store.star({ id: 2 });
    expect(store.getState().books.find((b) => b.id === 2)?.starred).toBe(false);
    await settle();
    expect(host.callsOf('set_starred')).toEqual([
      { id: 2, starred: true },
      { id: 2, starred: false },
    ]);
  });

  it('shows a failed write and puts the program state back by reloading', async () => {
    const { host, store } = await loadedFrame();
    host.fail('set_status', 'not found: book 2');
    store.setStatus({ id: 2 }, 'finished');
    expect(store.getState().books.find((b) => b.id === 2)?.status).toBe('finished');
    await settle();
    expect(host.names()).toEqual(['set_status', 'list_books', 'series_marks', 'list_collections']);
    expect(store.getState().errorText).toBe('not found: book 2');
    expect(store.getState().books.find((b) => b.id === 2)?.status).toBe('none');
  });

  it('joins the two texts when the reload after a failed write fails too', async () => {
    const { host, store } = await loadedFrame();
    host.fail('set_rating', 'Rating must be between 1 and 5').fail('series_marks', 'database error: disk I/O error');
    store.setRating({ id: 1 }, 9);
    await settle();
    expect(store.getState().errorText).toBe('Rating must be between 1 and 5\ndatabase error: disk I/O error');
  });

  it('sends a series mark with the star or the status only, and keeps one mark per name', async () => {
    const { host, store } = await loadedFrame();
    store.markSeries('Dune', { starred: true });
    store.markSeries('DUNE', { status: 'reading' });
    await settle();
    expect(host.callsOf('mark_series')).toEqual([
      { name: 'Dune', starred: true },
      { name: 'DUNE', status: 'reading' },
    ]);
    expect(store.getState().marks).toEqual([{ name: 'DUNE', starred: true, status: 'reading' }]);
  });

  it('takes the spelling of a series another book has, and reads decimal commas', async () => {
    const { host, store } = await loadedFrame([record(1, { series: 'The Expanse' }), record(2)]);
    store.saveSeries({ id: 2 }, '  the expanse ', '2,5');
    await settle();
    expect(host.callsOf('set_series')).toEqual([{ id: 2, series: 'The Expanse', position: 2.5 }]);
    store.saveSeries({ id: 2 }, '', '3');
    await settle();
    expect(host.callsOf('set_series')[1]).toEqual({ id: 2, series: null, position: null });
  });

  it('saves an edited field alone, so a value synced in meanwhile is not written back over', async () => {
    const { host, store } = await loadedFrame([record(1, { title: 'Dune', description: 'Old', tags: ['sf'] })]);
    // Another device changed the publisher; this page still holds the old record.
    store.changeDetails({ id: 1 }, { description: null });
    store.changeDetails({ id: 1 }, { tags: ['sf', 'classic'] });
    await settle();
    expect(host.callsOf('update_metadata')).toEqual([
      { id: 1, patch: { description: '' } },
      { id: 1, patch: { tags: ['sf', 'classic'] } },
    ]);
    expect(host.callsOf('update_book_details')).toEqual([]);
    expect(store.getState().books[0]?.metadata).toMatchObject({ description: null, tags: ['sf', 'classic'] });
  });

  it('refuses a position that is no number, without sending anything', async () => {
    const { host, store } = await loadedFrame();
    store.saveSeries({ id: 1 }, 'Dune', 'two');
    await settle();
    expect(host.callsOf('set_series')).toEqual([]);
    expect(store.getState().errorText).toBe('"two" is not a position in a series. Use a number such as 2 or 2.5.');
  });

  it('applies a bulk edit to the checked books and their collection, then shows its message', async () => {
    const { host, store } = await loadedFrame();
    host.answer('list_collections', [{ id: 5, name: 'Beach', book_ids: [3] }]);
    await store.reload();
    store.check({ id: 1 }, false);
    store.check({ id: 3 }, false);
    store.bulkEdit({ starred: true, add_to_collection: 5 }, 'Added 2 books to "Beach".');
    const state = store.getState();
    expect(state.books.filter((b) => b.starred).map((b) => b.id)).toEqual([1, 3]);
    expect(state.collections[0]?.book_ids).toEqual([3, 1]);
    expect(state.statusText).toBeNull();
    await settle();
    expect(host.callsOf('edit_books')).toEqual([{ ids: [1, 3], edit: { starred: true, add_to_collection: 5 } }]);
    expect(store.getState().statusText).toBe('Added 2 books to "Beach".');
  });

  it('saves the reading place, and an unread book becomes one being read', async () => {
    const { host, store } = await loadedFrame();
    host.fail('set_position', 'Permission denied (os error 13)');
    store.savePosition({ id: 1 }, { chapter: 'a.xhtml', offset: 3, progress: 0.2 });
    await settle();
    expect(host.names()).toEqual(['set_position', 'set_status']);
    expect(store.getState().errorText).toBe('Your place in "Book 1" was not saved: Permission denied (os error 13)');
    expect(store.getState().books[0]?.status).toBe('reading');
  });
});

describe('busy runs', () => {
  it('runs one at a time: a second start while one runs is dropped', async () => {
    const { store } = await loadedFrame();
    let finish!: () => void;
    const log: string[] = [];
    const first = store.busyRun(() => new Promise<void>((resolve) => (finish = resolve)));
    const second = store.busyRun(async () => {
      log.push('second ran');
    });
    await second;
    await settle();
    expect(store.getState().busy).toBe(true);
    finish();
    await first;
    expect(store.getState().busy).toBe(false);
    expect(log).toEqual([]);
  });

  it('starts after the pending writes and clears the message area first', async () => {
    const { host, store } = await loadedFrame();
    store.set({ errorText: 'old', statusText: 'old', warnings: ['w'], undoUuids: ['u'] });
    let release!: () => void;
    host.answer('set_starred', () => new Promise((resolve) => (release = () => resolve(null))));
    store.star({ id: 1 });
    const log: string[] = [];
    const run = store.busyRun(async () => {
      log.push('run');
    });
    const state = store.getState();
    expect([state.errorText, state.statusText, state.warnings, state.undoUuids]).toEqual([null, null, [], null]);
    await settle();
    expect(log).toEqual([]);
    release();
    await run;
    expect(log).toEqual(['run']);
  });

  it('puts a failure into the error toast', async () => {
    const { store } = await loadedFrame();
    await store.busyRun(async () => {
      throw 'The e-reader is no longer connected';
    });
    expect(store.getState().errorText).toBe('The e-reader is no longer connected');
  });

  // What the status says when the run fails: a progress line told of the work the failure
  // ended, an outcome of work done before it.
  it.each<[string, (store: FrameStore) => void, string | null]>([
    ['a progress line', (store) => store.showProgress('Copying 2 books...'), null],
    ['the last of several progress lines', (store) => ['1 of 2', '2 of 2'].forEach((n) => store.showProgress(n)), null],
    ['an outcome', (store) => store.showStatus('Saved 2 files to Out.'), 'Saved 2 files to Out.'],
    [
      'an outcome after a progress line',
      (store) => {
        store.showProgress('Copying 2 books...');
        store.report({ statusText: 'Copied 2 books to your e-reader.' });
      },
      'Copied 2 books to your e-reader.',
    ],
    [
      'an outcome of the same text as the progress line before it',
      (store) => {
        store.showProgress('Copying 2 books...');
        store.showStatus(null);
        store.showStatus('Copying 2 books...');
      },
      'Copying 2 books...',
    ],
  ])('ends with its failure the status that is %s', async (_what, show, left) => {
    const { store } = await loadedFrame();
    await store.busyRun(async () => {
      show(store);
      throw 'The e-reader is no longer connected';
    });
    expect(store.getState()).toMatchObject({ errorText: 'The e-reader is no longer connected', statusText: left });
  });

  it('folds sync refreshes during a run into one reload at its end', async () => {
    const { host, store } = await loadedFrame();
    let finish!: () => void;
    const run = store.busyRun(() => new Promise<void>((resolve) => (finish = resolve)));
    await settle();
    host.emit('sync', { status: { state: 'working', file: 1, of: 2 }, changed: true });
    host.emit('sync', { status: { state: 'done', at: 5, note: null }, changed: true });
    await settle();
    expect(host.callsOf('list_books')).toEqual([]);
    expect(store.getState().syncStatus).toEqual({ state: 'done', at: 5, note: null });
    finish();
    await run;
    await settle();
    expect(host.callsOf('list_books')).toHaveLength(1);
  });

  it('reads only the books a sync pass names, and everything when it names none', async () => {
    const books = [record(1), record(2), record(3)];
    const { host, store } = await loadedFrame(books);
    const program = [record(1), record(2, { title: 'Changed elsewhere' }), record(4)];
    host.answer('list_books', (args: Record<string, unknown>) => {
      const uuids = args.uuids as string[] | undefined;
      return uuids === undefined ? program : program.filter((b) => uuids.includes(b.uuid));
    });
    const held = store.getState().books;
    host.emit('sync', { status: { state: 'working', file: 0, of: 0 }, changed: true, books: ['uuid-2', 'uuid-3'] });
    host.emit('sync', { status: { state: 'working', file: 0, of: 0 }, changed: true, books: ['uuid-4'] });
    await settle();
    // Both events are read in one answer: the named books only, never the whole list.
    expect(host.callsOf('list_books')).toEqual([{ uuids: ['uuid-2', 'uuid-3', 'uuid-4'] }]);
    expect(host.callsOf('series_marks')).toHaveLength(1);
    expect(store.getState().books).toEqual(program);
    expect(store.getState().books[0]).toBe(held[0]);

    host.calls.length = 0;
    host.emit('sync', { status: { state: 'done', at: 5, note: null }, changed: true });
    await settle();
    expect(host.callsOf('list_books')).toEqual([expect.objectContaining({ bytes: true })]);
  });

  // Each row: what another device changed (the program's library after the pass), the
  // event the pass sends, and the commands the page then calls beside list_books. What
  // the page holds afterwards (books, marks, collections and the sidebar's counts) must
  // equal a fresh load of that library.
  interface Library {
    books: BookRecord[];
    marks: SeriesMark[];
    collections: CollectionRecord[];
  }
  const start = (): Library => ({
    books: [
      record(1, { authors: ['Ann Leaf'], tags: ['sf'] }),
      record(2, { authors: ['Bo Hill'], series: 'Dune', tags: ['sf', 'classic'] }),
      record(3, { authors: ['Ann Leaf'], series: 'Dune' }),
    ],
    marks: [{ name: 'Dune', starred: false, status: 'none' }],
    collections: [{ id: 1, name: 'Shelf', book_ids: [1, 3] }],
  });
  type SyncRow = [what: string, change: (l: Library) => Library, event: Record<string, unknown>, beside: string[]];
  const retitled = (l: Library, id: number, fields: Partial<BookRecord['metadata']>) => ({
    ...l,
    books: l.books.map((b) => (b.id === id ? { ...b, metadata: { ...b.metadata, ...fields } } : b)),
  });
  const syncRows: SyncRow[] = [
    [
      'a retitled book: nothing beside it is read',
      (l) => retitled(l, 2, { title: 'Retitled elsewhere' }),
      { books: ['uuid-2'], collections: false, series_marks: false },
      [],
    ],
    [
      'a new author and tag: counted without reading the others',
      (l) => retitled(l, 1, { authors: ['Cy Moss'], tags: ['new'] }),
      { books: ['uuid-1'], collections: false, series_marks: false },
      [],
    ],
    [
      'a removed member: the collections are read',
      (l) => ({
        ...l,
        books: l.books.filter((b) => b.id !== 3),
        collections: [{ id: 1, name: 'Shelf', book_ids: [1] }],
      }),
      { books: ['uuid-3'], collections: true, series_marks: false },
      ['list_collections'],
    ],
    [
      'a series mark alone',
      (l) => ({ ...l, marks: [{ name: 'Dune', starred: true, status: 'none' }] }),
      { books: [], collections: false, series_marks: true },
      ['series_marks'],
    ],
    [
      'an event that does not say: both are read',
      (l) => retitled(l, 3, { title: 'Again' }),
      { books: ['uuid-3'] },
      ['series_marks', 'list_collections'],
    ],
  ];

  it.each(syncRows)(
    'after a sync event, what the page holds equals a fresh load: %s',
    async (_what, change, event, beside) => {
      const before = start();
      const after = change(start());
      const { host, store } = await loadedFrame(before.books);
      host.answer('series_marks', before.marks).answer('list_collections', before.collections);
      await store.reload();
      const counted = store.facets(store.getState().books);
      const list = (args: Record<string, unknown>) => {
        const uuids = args.uuids as string[] | undefined;
        return structuredClone(uuids === undefined ? after.books : after.books.filter((b) => uuids.includes(b.uuid)));
      };
      host.answer('list_books', list).answer('series_marks', after.marks).answer('list_collections', after.collections);
      host.calls.length = 0;
      host.emit('sync', { status: { state: 'working', file: 0, of: 0 }, changed: true, ...event });
      await settle();
      expect(host.names().filter((name) => name !== 'list_books')).toEqual(beside);
      const held = store.getState();

      const fresh = startedFrame(list);
      fresh.host.answer('series_marks', after.marks).answer('list_collections', after.collections);
      await fresh.store.reload();
      const loaded = fresh.store.getState();
      expect(held.books).toEqual(loaded.books);
      expect(held.marks).toEqual(loaded.marks);
      expect(held.collections).toEqual(loaded.collections);
      expect(store.facets(held.books)).toEqual(fresh.store.facets(loaded.books));
      if (JSON.stringify(store.facets(held.books)) === JSON.stringify(counted))
        expect(store.facets(held.books), 'counts that stay keep their object').toBe(counted);
    },
  );

  it('reads the named books of syncs during a run together at its end', async () => {
    const { host, store } = await loadedFrame();
    let finish!: () => void;
    const run = store.busyRun(() => new Promise<void>((resolve) => (finish = resolve)));
    await settle();
    host.emit('sync', { status: { state: 'working', file: 1, of: 2 }, changed: true, books: ['uuid-1'] });
    host.emit('sync', { status: { state: 'working', file: 1, of: 2 }, changed: true, books: ['uuid-3'] });
    await settle();
    expect(host.callsOf('list_books')).toEqual([]);
    finish();
    await run;
    await settle();
    expect(host.callsOf('list_books')).toEqual([{ uuids: ['uuid-1', 'uuid-3'] }]);
  });

  // A program whose library the page's commands read and star; a read's answer can be
  // held back, as a long library's is while the user clicks.
  function programFrame(books: BookRecord[]) {
    let library = structuredClone(books);
    let gate: Promise<void> | null = null;
    const list = (args: Record<string, unknown>) => {
      const uuids = args.uuids as string[] | undefined;
      const answer = structuredClone(uuids === undefined ? library : library.filter((b) => uuids.includes(b.uuid)));
      return gate === null ? answer : gate.then(() => answer);
    };
    return {
      change(id: number, change: (book: BookRecord) => BookRecord) {
        library = library.map((b) => (b.id === id ? change(b) : b));
      },
      hold() {
        const held = deferred<void>();
        gate = held.promise;
        return () => {
          gate = null;
          held.resolve();
        };
      },
      list,
      library: () => library,
    };
  }

  // Each row: the event that makes the page read, and what happens between that and the
  // mark the user sets. The read answers the record the mark's save replaces; the page
  // must still show the mark, and in the end what a fresh load shows.
  type RaceRow = [what: string, event: Record<string, unknown>, readHeld: boolean, writeBefore: boolean];
  const raceRows: RaceRow[] = [
    ['a named book, clicked while its read is on its way', { books: ['uuid-2'] }, true, false],
    ['the whole list, clicked while it is read', {}, true, false],
    ['a named book, clicked while its read waits behind another write', { books: ['uuid-2'] }, false, true],
  ];
  // The marks: a card's star and status, and the open book panel's rating.
  type RaceMark = [
    mark: string,
    set: (store: FrameStore, id: number) => void,
    command: string,
    field: Partial<BookRecord>,
  ];
  const raceMarks: RaceMark[] = [
    ['a star', (store, id) => store.star({ id }), 'set_starred', { starred: true }],
    ['a status', (store, id) => store.setStatus({ id }, 'finished'), 'set_status', { status: 'finished' }],
    ['a rating', (store, id) => store.setRating({ id }, 4), 'set_rating', { rating: 4 }],
  ];
  const races = raceMarks.flatMap((mark) => raceRows.map((row) => [mark[0], row[0], mark, row] as const));
  it.each(races)('%s set as sync reads is not shown undone: %s', async (_mark, _what, mark, row) => {
    const [, set, command, field] = mark;
    const [, event, readHeld, before] = row;
    const program = programFrame([record(1), record(2), record(3)]);
    const { host, store } = await loadedFrame(program.library());
    host.answer('list_books', program.list);
    const save = (args: Record<string, unknown>) => {
      const { id, ...rest } = args as { id: number } & Record<string, unknown>;
      program.change(id, (b) => ({ ...b, ...rest }));
      return null;
    };
    host.answer('set_starred', save).answer('set_rating', save);
    // The write ahead of the mark, on another book, answers only once the read is in.
    const status = deferred<null>();
    host.answer('set_status', (args: Record<string, unknown>) => status.promise.then(() => save(args)));
    if (before) store.setStatus({ id: 1 }, 'reading');
    program.change(2, (b) => ({ ...b, metadata: { ...b.metadata, title: 'Retitled elsewhere' } }));
    const release = readHeld ? program.hold() : () => {};
    host.emit('sync', { status: { state: 'done', at: 5, note: null }, changed: true, ...event });
    await settle();
    set(store, 2);
    release();
    status.resolve(null);
    await store.queue.drained();
    await settle();
    expect(
      store.getState().books.find((b) => b.id === 2),
      'the mark stays shown',
    ).toMatchObject(field);
    expect(host.callsOf(command).filter((call) => call.id === 2)).toEqual([{ id: 2, ...field }]);
    expect(store.getState().books).toEqual(program.library());
  });

  it('keeps the books of a read that failed for the next read', async () => {
    const program = programFrame([record(1), record(2), record(3)]);
    const { host, store } = await loadedFrame(program.library());
    host.fail('list_books', 'database error: disk I/O error');
    program.change(2, (b) => ({ ...b, metadata: { ...b.metadata, title: 'Retitled elsewhere' } }));
    host.emit('sync', { status: { state: 'done', at: 5, note: null }, changed: true, books: ['uuid-2'] });
    await settle();
    expect(store.getState().errorText).toBe('database error: disk I/O error');
    host.answer('list_books', program.list);
    program.change(3, (b) => ({ ...b, metadata: { ...b.metadata, title: 'Also elsewhere' } }));
    host.emit('sync', { status: { state: 'done', at: 6, note: null }, changed: true, books: ['uuid-3'] });
    await settle();
    expect(host.callsOf('list_books')).toEqual([{ uuids: ['uuid-2'] }, { uuids: ['uuid-2', 'uuid-3'] }]);
    expect(store.getState().books).toEqual(program.library());
  });

  it('refuses runs while the library is loading, and edits while a run is under way', async () => {
    const { store, host } = await loadedFrame();
    store.set({ loading: true });
    await store.busyRun(async () => {
      throw 'ran';
    });
    await settle();
    expect(host.calls).toEqual([]);
    expect(store.getState().errorText).toBeNull();
    store.set({ loading: false });
    const finish = deferred<void>();
    const run = store.busyRun(() => finish.promise);
    store.star({ id: 1 });
    finish.resolve();
    await run;
    await store.queue.drained();
    expect(host.callsOf('set_starred')).toEqual([]);
    expect(store.getState().books.find((b) => b.id === 1)?.starred).toBe(false);
  });

  // Each row: a mark set on a card drawn while the library is on its way, the field it
  // changes, and whether a sync event asks for a read as well. The whole list answers what
  // the program held before the mark's save; the page keeps the mark, saves it, and in
  // the end shows what a fresh load shows.
  type LoadingRow = [
    what: string,
    mark: (store: FrameStore, id: number) => void,
    field: Partial<BookRecord>,
    sync: boolean,
  ];
  const loadingRows: LoadingRow[] = [
    ['a status', (store, id) => store.setStatus({ id }, 'reading'), { status: 'reading' }, false],
    ['a status, with a sync event', (store, id) => store.setStatus({ id }, 'finished'), { status: 'finished' }, true],
    ['a star, with a sync event', (store, id) => store.star({ id }), { starred: true }, true],
    ['a rating, with a sync event', (store, id) => store.setRating({ id }, 4), { rating: 4 }, true],
  ];
  it.each(loadingRows)('a mark set while the library loads is kept: %s', async (_what, mark, field, sync) => {
    const count = firstScreenful(testViewport.width, testViewport.height);
    const program = programFrame(Array.from({ length: count + 5 }, (_, i) => record(i + 1)));
    const newest = program.library().length;
    const whole = deferred<void>();
    const { host, store } = startedFrame((args) => {
      if (typeof args.newest === 'number') return [...program.library()].reverse().slice(0, args.newest);
      // Read now, answered later: the answer predates the mark's save.
      const answer = program.list(args);
      return args.uuids === undefined ? whole.promise.then(() => answer) : answer;
    });
    const save = (args: Record<string, unknown>) => {
      const { id, ...rest } = args as { id: number } & Record<string, unknown>;
      program.change(id, (b) => ({ ...b, ...rest }));
      return null;
    };
    host.answer('set_status', save).answer('set_starred', save).answer('set_rating', save);
    await settle();
    expect(store.getState().loading).toBe(true);
    if (sync) {
      program.change(2, (b) => ({ ...b, metadata: { ...b.metadata, title: 'Retitled elsewhere' } }));
      host.emit('sync', { status: { state: 'done', at: 5, note: null }, changed: true, books: ['uuid-2'] });
      await settle();
    }
    mark(store, newest);
    expect(
      store.getState().books.find((b) => b.id === newest),
      'shown at once',
    ).toMatchObject(field);
    await settle();
    expect(
      program.library().find((b) => b.id === newest),
      'saved while loading',
    ).toMatchObject(field);
    whole.resolve();
    await settle();
    await store.queue.drained();
    await settle();
    expect(store.getState().loading).toBe(false);
    expect(
      store.getState().books.find((b) => b.id === newest),
      'kept over the load',
    ).toMatchObject(field);
    expect(store.getState().books).toEqual(program.library());
    store.dispose();
  });

  it('reads what sync changed only after the first load has answered', async () => {
    const count = firstScreenful(testViewport.width, testViewport.height);
    const program = programFrame(Array.from({ length: count + 5 }, (_, i) => record(i + 1)));
    const whole = deferred<void>();
    const { host, store } = startedFrame((args) => {
      if (typeof args.newest === 'number') return [...program.library()].reverse().slice(0, args.newest);
      const answer = program.list(args);
      return args.uuids === undefined ? whole.promise.then(() => answer) : answer;
    });
    await settle();
    program.change(1, (b) => ({ ...b, status: 'finished' }));
    host.emit('sync', { status: { state: 'done', at: 5, note: null }, changed: true, books: ['uuid-1'] });
    await settle();
    // The first load's answer, read before sync changed the book, comes last.
    whole.resolve();
    await settle();
    await store.queue.drained();
    await settle();
    expect(store.getState().books.find((b) => b.id === 1)?.status).toBe('finished');
    expect(store.getState().books).toEqual(program.library());
    store.dispose();
  });
});

describe("the reader's notices", () => {
  // What the error toast shows when the next reader opens: the last reader's notice goes
  // with that reader, anything else stays until dismissed.
  it.each<[string, (store: FrameStore) => void, string | null]>([
    ['a notice of the reader', (store) => store.showReaderError('This book could not be shown.'), null],
    ['an error of the library', (store) => store.showError('Disk full'), 'Disk full'],
    [
      "an error of the library after the reader's notice",
      (store) => {
        store.showReaderError('No such chapter');
        store.showError('Disk full');
      },
      'Disk full',
    ],
    [
      "the reader's notice again after an error of the library of the same text",
      (store) => {
        store.showError('No such chapter');
        store.showReaderError('No such chapter');
      },
      null,
    ],
  ])('takes away at the next opening %s, and nothing else', async (_what, show, left) => {
    const { store } = await loadedFrame();
    store.openReader({ id: 1 });
    show(store);
    store.closeReader();
    store.openReader({ id: 2 });
    expect(store.getState()).toMatchObject({ readingBookId: 2, errorText: left });
  });
});

describe('the status toast', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('leaves after 6 s, or after 15 s when it offers Undo', async () => {
    const { store } = await loadedFrame();
    store.set({ statusText: 'You can pull the cable now.' });
    vi.advanceTimersByTime(5999);
    expect(store.getState().statusText).toBe('You can pull the cable now.');
    vi.advanceTimersByTime(1);
    expect(store.getState().statusText).toBeNull();

    store.set({ statusText: 'Removed "Dune" from the library. No files were deleted.', undoUuids: ['u'] });
    vi.advanceTimersByTime(14999);
    expect(store.getState().undoUuids).toEqual(['u']);
    vi.advanceTimersByTime(1);
    expect(store.getState()).toMatchObject({ statusText: null, undoUuids: null });
  });

  it('stays while it has warnings, an Eject offer or a busy run', async () => {
    const { store } = await loadedFrame();
    store.set({ statusText: 'a', warnings: ['w'] });
    vi.advanceTimersByTime(60_000);
    expect(store.getState().statusText).toBe('a');
    store.set({ warnings: [], ejectOffer: { path: '/media/KOBO', name: 'KOBO', reader: 'kobo' } });
    vi.advanceTimersByTime(60_000);
    expect(store.getState().statusText).toBe('a');
    store.set({ ejectOffer: null, busy: true });
    vi.advanceTimersByTime(60_000);
    expect(store.getState().statusText).toBe('a');
    store.set({ busy: false });
    vi.advanceTimersByTime(6000);
    expect(store.getState().statusText).toBeNull();
  });

  it('starts its time again when the text changes', async () => {
    const { store } = await loadedFrame();
    store.set({ statusText: 'first' });
    vi.advanceTimersByTime(4000);
    store.set({ statusText: 'second' });
    vi.advanceTimersByTime(4000);
    expect(store.getState().statusText).toBe('second');
    vi.advanceTimersByTime(2000);
    expect(store.getState().statusText).toBeNull();
  });
});

describe('start-up and the frame end', () => {
  it('shows a failed first load and clears it with a successful reload', async () => {
    const { host, store } = await loadedFrame();
    host.fail('list_books', 'database error: file is not a database');
    const fresh = new (store.constructor as typeof import('./frameStore').FrameStore)(store.deps);
    fresh.start(() => {});
    await settle();
    expect(fresh.getState()).toMatchObject({
      loading: false,
      libraryFailed: true,
      errorText: 'database error: file is not a database',
    });
    host.answer('list_books', [record(1)]);
    await fresh.reload();
    expect(fresh.getState().libraryFailed).toBe(false);
    fresh.dispose();
  });

  it('draws the newest books first while a large library loads, and only in the opening view', async () => {
    const count = firstScreenful(testViewport.width, testViewport.height);
    // Added one a minute, so the greatest id is the newest; listed as the program does.
    const library = Array.from({ length: count + 40 }, (_, i) =>
      record(
        i + 1,
        {},
        { added_at: `2024-01-01 ${String(Math.floor(i / 60)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}:00` },
      ),
    );
    const whole = deferred<unknown>();
    const { host, store } = startedFrame((args) =>
      typeof args.newest === 'number' ? [...library].reverse().slice(0, args.newest) : whole.promise,
    );
    await settle();
    expect(host.callsOf('list_books')).toEqual([{ newest: count }, expect.objectContaining({ bytes: true })]);
    const state = store.getState();
    expect(state.loading).toBe(true);
    expect(store.shownBooks().map((b) => b.id)).toEqual(
      library
        .map((b) => b.id)
        .reverse()
        .slice(0, count),
    );
    // Another view, a search or another order has no books before the whole library is there.
    for (const change of [{ query: 'Book 1' }, { sort: 'title' as const }, { view: { kind: 'starred' as const } }]) {
      expect(store.shownBooks({ ...state, ...change })).toEqual([]);
    }
    // A card drawn already takes its edit.
    store.star(library[library.length - 1]!);
    await settle();
    expect(host.callsOf('set_starred')).toEqual([{ id: library.length, starred: true }]);

    whole.resolve(library);
    await settle();
    expect(store.getState()).toMatchObject({ loading: false, libraryFailed: false });
    expect(store.shownBooks()).toHaveLength(library.length);
    expect(store.shownBooks({ ...store.getState(), sort: 'title' })).toHaveLength(library.length);
    store.dispose();
  });

  it('loads a library that fits in the first screenful with one listing', async () => {
    const { host, store } = startedFrame((args) => (args.newest === undefined ? [] : [record(2), record(1)]));
    await settle();
    expect(host.callsOf('list_books')).toHaveLength(1);
    expect(store.getState()).toMatchObject({ loading: false });
    expect(store.shownBooks()).toHaveLength(2);
    store.dispose();
  });

  it('falls back to the grid with a note when the layout cannot be read, and says when it cannot be kept', async () => {
    const { store, storage } = await loadedFrame();
    storage.failReads = true;
    const fresh = new (store.constructor as typeof import('./frameStore').FrameStore)(store.deps);
    fresh.start(() => {});
    expect(fresh.getState().layout).toBe('grid');
    expect(fresh.getState().preferenceError).toBe(
      'Using the usual view because your display preferences could not be read: storage is off',
    );
    storage.failWrites = true;
    fresh.setLayout('list');
    expect(fresh.getState().layout).toBe('list');
    expect(fresh.getState().preferenceError).toBe('The layout changed, but could not be remembered: storage is full');
    fresh.dispose();
  });

  it('wakes the sync while an account is signed in, and stops with sign-out', async () => {
    const { host, store } = await loadedFrame();
    store.set({ account: { email: 'a@b.c', devices: [] } });
    expect(host.names()).toEqual(['sync_now']);
    store.set({ account: null });
    store.set({ account: { email: 'a@b.c', devices: [] } });
    expect(host.names()).toEqual(['sync_now', 'sync_now']);
  });

  it('ends its subscriptions and ignores late answers once thrown away', async () => {
    const { host, store } = await loadedFrame();
    expect(host.listeners('sync')).toBe(1);
    expect(host.listeners('drag-drop')).toBe(1);
    store.dispose();
    expect(host.listeners('sync')).toBe(0);
    expect(host.listeners('drag-drop')).toBe(0);
    store.set({ statusText: 'late' });
    expect(store.getState().statusText).toBeNull();
  });

  it('reports a drop subscription that failed', async () => {
    const { host, store } = await loadedFrame();
    host.listenFailure = 'events are off';
    const fresh = new (store.constructor as typeof import('./frameStore').FrameStore)(store.deps);
    fresh.start(() => {});
    await settle();
    expect(fresh.getState().errorText).toBe('Dropping files is unavailable: events are off');
    fresh.dispose();
  });
});

describe('selection and views', () => {
  it('selects a range from the anchor in either direction, and a plain click opens', async () => {
    const { store } = await loadedFrame([record(1), record(2), record(3), record(4)]);
    store.setSort('title');
    store.check({ id: 3 }, false);
    store.check({ id: 1 }, true);
    expect([...store.getState().checked].sort()).toEqual([1, 2, 3]);
    store.clearSelection();
    store.open({ id: 2 }, { toggle: false, range: false }, null);
    expect(store.getState()).toMatchObject({ openBookId: 2, row: [1, 2, 3, 4] });
  });

  it('picks an unfinished book other than the open one', async () => {
    const { store } = await loadedFrame([record(1), record(2, {}, { status: 'finished' }), record(3)]);
    store.setSort('title');
    store.open({ id: 1 }, { toggle: false, range: false }, null);
    store.pickOne();
    expect(store.getState().openBookId).toBe(3);
  });

  it('clears search and selection when a view is chosen, and sorts a series in its order', async () => {
    const { store } = await loadedFrame();
    store.setQuery('dune');
    store.check({ id: 1 }, false);
    store.openSettings();
    store.selectView({ kind: 'series', name: 'Dune' });
    expect(store.getState()).toMatchObject({ query: '', sort: 'series', settingsOpen: false });
    expect(store.getState().checked.size).toBe(0);
  });
});

describe('sorting ahead', () => {
  it('keeps the sorted orders across an edit of one book rather than sorting again', async () => {
    const { store } = await loadedFrame([record(1), record(2, { title: 'Aa' }), record(3)]);
    for (const sort of sortKeys) store.shownBooks({ ...store.getState(), sort });
    const sorted = vi.spyOn(ShownList.prototype, 'sortedLibrary');
    store.setRating({ id: 3 }, 5);
    const shown = (store as unknown as { shownList: ShownList<BookRecord> }).shownList;
    const books = store.getState().books;
    expect(sortKeys.filter((sort) => !shown.isSorted(books, sort))).toEqual([]);
    expect(store.shownBooks({ ...store.getState(), sort: 'rating' }).map((b) => b.id)).toEqual([3, 2, 1]);
    expect(sorted.mock.calls.every(([list]) => list === books)).toBe(true);
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('sorts the loaded list by every other key, one at a time, and stops when told', async () => {
    const { store } = await loadedFrame();
    const books = store.getState().books;
    store.shownBooks();
    const sorted = vi.spyOn(ShownList.prototype, 'sortedLibrary');
    vi.useFakeTimers();
    const stop = store.prepareSorts();
    vi.advanceTimersByTime(999);
    expect(sorted).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(sorted).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(10_000);
    const keys = sorted.mock.calls.map(([list, key]) => {
      expect(list).toBe(books);
      return key;
    });
    // The shown sort was made already; each other key once.
    const shownSort = store.getState().sort;
    expect(new Set(keys)).toEqual(new Set(sortKeys.filter((k) => k !== shownSort)));
    expect(keys).toHaveLength(sortKeys.length - 1);

    // Everything sorted already: a second run sorts nothing. A run for a new list that is
    // stopped before its first turn sorts nothing either.
    sorted.mockClear();
    const again = store.prepareSorts();
    vi.advanceTimersByTime(1000);
    expect(sorted).not.toHaveBeenCalled();
    again();
    stop();
    store.star({ id: 2 });
    const cancelled = store.prepareSorts();
    cancelled();
    vi.advanceTimersByTime(10_000);
    expect(sorted).not.toHaveBeenCalled();
  });

  it('makes the search texts of the loaded list ahead of the first search, and stops when told', async () => {
    const { store } = await loadedFrame();
    const books = store.getState().books;
    const prepared = vi.spyOn(ShownList.prototype, 'prepareSearch');
    vi.useFakeTimers();
    const stop = store.prepareSearch();
    vi.advanceTimersByTime(1000);
    expect(prepared).not.toHaveBeenCalled();
    vi.advanceTimersByTime(10_000);
    expect(prepared.mock.calls).toEqual([[books, 0, 10_000]]);
    expect(prepared.mock.results[0]?.value).toBe(books.length);
    stop();

    // A new list before the first turn: nothing is made for the old one.
    prepared.mockClear();
    const old = store.prepareSearch();
    store.star({ id: 2 });
    vi.advanceTimersByTime(10_000);
    expect(prepared).not.toHaveBeenCalled();
    old();
  });
});
