import { describe, expect, it } from 'vitest';
import type { BookRecord, KindleSettings } from '../commands/records';
import { fileExtension, isBookPath, pickReaderDrive, suggestedFileName } from './operations';
import { loadedFrame, record, settle } from './testFrame';

const kindle = (method: KindleSettings['method']): KindleSettings => ({
  reader: 'kindle',
  drive: null,
  method,
  mail: null,
  kesta: ['me@kindle.com'],
});

const mailSettings = {
  kindle: ['me@kindle.com'],
  from: 'me@example.com',
  host: 'smtp.example.com',
  port: 587,
  username: 'me',
};

describe('adding books', () => {
  it('imports dropped book files and warns about the others with the plural form', async () => {
    const { host, ops, store } = await loadedFrame();
    host.answer('import_book', (args) => ({
      book: record(9),
      drm_protected: false,
      created: true,
      warnings: [`w ${String(args.path)}`],
    }));
    await ops.addDroppedFiles(['/a/One.EPUB', '/a/notes.docx', '/a/photo']);
    expect(host.callsOf('import_book')).toEqual([{ path: '/a/One.EPUB' }]);
    expect(store.getState().warnings).toEqual(['2 dropped items are not supported ebook files.', 'w /a/One.EPUB']);
    expect(store.getState().statusText).toBe('Added 1 of 1 file.');
  });

  it('shows only the warning when nothing dropped is a book', async () => {
    const { host, ops, store } = await loadedFrame();
    await ops.addDroppedFiles(['/a/notes.docx']);
    expect(host.callsOf('import_book')).toEqual([]);
    expect(store.getState()).toMatchObject({
      statusText: null,
      warnings: ['1 dropped item is not a supported ebook file.'],
    });
  });

  it('counts new, present and failed files and names the failing path', async () => {
    const { host, dialogs, ops, store } = await loadedFrame();
    dialogs.openAnswer = ['/b/new.epub', '/b/old.pdf', '/b/bad.txt'];
    host.answer('import_book', (args) => {
      if (args.path === '/b/bad.txt') throw 'io error: Permission denied (os error 13)';
      return { book: record(9), drm_protected: false, created: args.path === '/b/new.epub', warnings: [] };
    });
    await ops.addBooksFromDialog();
    expect(dialogs.opened[0]).toEqual({
      multiple: true,
      filters: [{ name: 'Ebooks', extensions: ['epub', 'pdf', 'cbz', 'cbr', 'mobi', 'azw3', 'txt'] }],
    });
    expect(store.getState()).toMatchObject({
      statusText: 'Added 1 of 3 files. 1 was already in your library.',
      errorText: '/b/bad.txt: io error: Permission denied (os error 13)',
    });
    expect(host.names().slice(-3)).toEqual(['list_books', 'series_marks', 'list_collections']);
  });

  it('does nothing when the dialog is cancelled, and a second add while one runs is dropped', async () => {
    const { host, dialogs, ops } = await loadedFrame();
    dialogs.openAnswer = null;
    await ops.addBooksFromDialog();
    expect(host.calls).toEqual([]);
    dialogs.openAnswer = ['/x.epub'];
    let release!: () => void;
    host.answer(
      'import_book',
      () =>
        new Promise(
          (resolve) =>
            (release = () => resolve({ book: record(9), drm_protected: false, created: true, warnings: [] })),
        ),
    );
    const first = ops.addBooksFromDialog();
    await ops.addBooksFromDialog();
    await settle();
    release();
    await first;
    expect(dialogs.opened).toHaveLength(2);
    expect(host.callsOf('import_book')).toHaveLength(1);
  });

  it('sends the next file while one is imported, never more, and reports the files in their order', async () => {
    const { host, dialogs, ops, store } = await loadedFrame();
    dialogs.openAnswer = ['/c/1.epub', '/c/2.epub', '/c/3.epub'];
    const pending = new Map<string, { resolve: (value: unknown) => void; reject: (error: unknown) => void }>();
    host.answer(
      'import_book',
      (args) =>
        new Promise((resolve, reject) => {
          pending.set(String(args.path), { resolve, reject });
        }),
    );
    const answer = (path: string) => ({ book: record(9), drm_protected: false, created: true, warnings: [path] });
    const adding = ops.addBooksFromDialog();
    await settle();
    expect(host.callsOf('import_book')).toEqual([{ path: '/c/1.epub' }, { path: '/c/2.epub' }]);
    expect(store.getState().statusText).toBe('Adding 1 of 3...');
    // The second answers first: nothing more is sent until the first has answered.
    pending.get('/c/2.epub')?.reject('io error: Permission denied (os error 13)');
    await settle();
    expect(host.callsOf('import_book')).toHaveLength(2);
    pending.get('/c/1.epub')?.resolve(answer('/c/1.epub'));
    await settle();
    expect(host.callsOf('import_book')).toHaveLength(3);
    pending.get('/c/3.epub')?.resolve(answer('/c/3.epub'));
    await adding;
    expect(store.getState()).toMatchObject({
      statusText: 'Added 2 of 3 files.',
      warnings: ['/c/1.epub', '/c/3.epub'],
      errorText: '/c/2.epub: io error: Permission denied (os error 13)',
    });
  });
});

describe('sending books', () => {
  it('delivers through the service one by one, collecting a failure in the middle', async () => {
    const { host, ops, store } = await loadedFrame();
    host.answer('kindle_settings', kindle('kesta'));
    host.answer('email_to_kindle', (args) => {
      if (args.id === 2)
        throw '"Book 2": is larger than 28 MB, the most Kesta can deliver. Amazon\'s app takes larger books.';
      return null;
    });
    await ops.sendBooks(store.getState().books);
    expect(host.callsOf('email_to_kindle')).toEqual([{ id: 1 }, { id: 2 }, { id: 3 }]);
    expect(store.getState()).toMatchObject({
      statusText: 'Emailed 2 books to your Kindle. Amazon can take a few minutes to deliver.',
      errorText: '"Book 2": is larger than 28 MB, the most Kesta can deliver. Amazon\'s app takes larger books.',
    });
  });

  it('asks for an e-reader first when none is set up, and confirms e-mail sending', async () => {
    const { host, ops, store } = await loadedFrame();
    await ops.sendBooks([store.getState().books[0]!]);
    expect(store.getState().kindleDialog).toMatchObject({ dialog: 'settings', appMissing: true });
    host.answer('kindle_settings', { ...kindle('email'), mail: mailSettings });
    await ops.sendBooks([store.getState().books[0]!]);
    expect(store.getState().kindleDialog).toMatchObject({ dialog: 'confirm' });
    expect(host.callsOf('email_to_kindle')).toEqual([]);
  });

  it('opens the setup dialog, not an unseen confirmation, for e-mail without mail settings', async () => {
    const { host, ops, store } = await loadedFrame();
    host.answer('kindle_settings', kindle('email'));
    await ops.sendBooks([store.getState().books[0]!]);
    expect(store.getState().kindleDialog).toMatchObject({
      dialog: 'settings',
      appMissing: false,
      settings: { method: 'email', mail: null },
    });
    expect(host.callsOf('email_to_kindle')).toEqual([]);
  });

  it('copies to the e-reader drive it finds, and offers Eject when all were already there', async () => {
    const { host, ops, store } = await loadedFrame();
    host.answer('kindle_settings', { ...kindle('app'), reader: 'kobo' });
    host.answer('reader_drives', [
      { path: '/media/USB', name: 'USB', reader: null },
      { path: '/media/KOBOeReader', name: 'KOBOeReader', reader: 'kobo' },
    ]);
    host.answer('copy_to_reader', { copied: 0, already: 2, warnings: [] });
    await ops.sendBooks(store.getState().books.slice(0, 2));
    expect(host.callsOf('copy_to_reader')).toEqual([{ ids: [1, 2], drive: '/media/KOBOeReader' }]);
    expect(store.getState().statusText).toBe('2 were already there. Eject it before you pull the cable.');
    expect(store.getState().ejectOffer?.path).toBe('/media/KOBOeReader');
    await ops.eject();
    expect(host.callsOf('eject_reader')).toEqual([{ drive: '/media/KOBOeReader' }]);
    expect(store.getState()).toMatchObject({ statusText: 'You can pull the cable now.', ejectOffer: null });
  });

  it('opens the connection dialog when no drive fits, and remembers a drive picked there', async () => {
    const { host, ops, store } = await loadedFrame();
    host.answer('kindle_settings', { ...kindle('app'), reader: 'pocketbook', drive: 'PB' });
    host.answer('reader_drives', []);
    await ops.sendBooks([store.getState().books[0]!]);
    expect(store.getState().connectRequest).toMatchObject({ reader: 'pocketbook', known: 'PB' });
    host.answer('copy_to_reader', { copied: 1, already: 0, warnings: ['"Book 1" is protected by DRM.'] });
    await ops.copyToChosenDrive({ path: '/media/PB2', name: 'PB2', reader: null }, true);
    expect(host.names().slice(-2)).toEqual(['remember_reader_drive', 'copy_to_reader']);
    expect(store.getState()).toMatchObject({
      connectRequest: null,
      statusText: 'Copied 1 book to your e-reader. Eject it before you pull the cable.',
      warnings: ['"Book 1" is protected by DRM.'],
    });
  });

  it('downloads a book that lives only in the account before it is sent', async () => {
    const remote = record(
      4,
      {},
      { files: [], elsewhere: [{ sha256: 'a', format: 'epub', protection: 'none', size: 1, ready: true }] },
    );
    const { host, ops, store } = await loadedFrame([remote]);
    host.answer('kindle_settings', kindle('kesta'));
    host.answer('download_book', record(4));
    await ops.sendBooks(store.getState().books);
    expect(host.names()).toEqual(['kindle_settings', 'download_book', 'email_to_kindle']);
    expect(store.getState().books[0]?.files).toHaveLength(1);
  });
});

describe('copies, backups and imports', () => {
  it('suggests a clean file name and saves one copy', async () => {
    const { host, dialogs, ops, store } = await loadedFrame([
      record(1, { title: 'Why: a "study"?', authors: ['A/B'] }),
    ]);
    dialogs.saveAnswer = '/home/me/Why.epub';
    host.answer('export_file', 'note');
    const book = store.getState().books[0]!;
    await ops.saveFileCopy(book, book.files[0]!);
    expect(dialogs.saved[0]).toEqual({ title: 'Save a copy', defaultPath: 'Why- a -study-- - A-B.epub' });
    expect(host.callsOf('export_file')).toEqual([{ bookId: 1, fileId: 10, dest: '/home/me/Why.epub' }]);
    expect(store.getState()).toMatchObject({ statusText: 'Saved Why.epub.', warnings: ['note'] });
  });

  it('backs up with progress, records the time, and lists the problems under their heading', async () => {
    const { host, dialogs, ops, store, storage } = await loadedFrame();
    dialogs.saveAnswer = '/b/Kesta.zip';
    const seen: (string | null)[] = [];
    store.subscribe(() => seen.push(store.getState().statusText));
    host.answer('back_up_library', () => {
      host.emit('backup-progress', { done: 1, total: 2 });
      return { books: 3, bytes: 1.5 * 1024 * 1024, problems: ['"Book 2": its file is not on this computer'] };
    });
    await ops.backUp();
    expect(dialogs.saved[0]?.defaultPath).toMatch(/^Kesta \d{4}-\d{2}-\d{2}\.zip$/);
    expect(seen).toContain('Backing up: 1 of 2 files...');
    expect(host.listeners('backup-progress')).toBe(0);
    expect(store.getState()).toMatchObject({
      statusText: 'Backed up 3 books, 1.5 MB.',
      errorText: 'Some files are not in the backup:\n"Book 2": its file is not on this computer',
    });
    expect(Number(storage.values.get('kesta.last-backup'))).toBeGreaterThan(0);
  });

  it('leaves the last backup alone and ends the progress when a backup fails', async () => {
    const { host, dialogs, ops, store, storage } = await loadedFrame();
    dialogs.saveAnswer = '/b/Kesta.zip';
    host.fail('back_up_library', 'No space left on device (os error 28)');
    await ops.backUp();
    expect(storage.values.has('kesta.last-backup')).toBe(false);
    expect(host.listeners('backup-progress')).toBe(0);
    expect(store.getState().errorText).toBe('No space left on device (os error 28)');
  });

  it('imports a calibre library and reports its counts', async () => {
    const { host, dialogs, ops, store } = await loadedFrame();
    dialogs.openAnswer = '/cal';
    host.answer('import_calibre', {
      books_seen: 5,
      books_created: 4,
      files_imported: 6,
      skipped_missing: 1,
      errors: ['e1', 'e2'],
      warnings: ['w'],
    });
    await ops.importCalibre();
    expect(store.getState()).toMatchObject({
      statusText: 'Calibre: 5 books found, 4 added to your library, 6 files processed, 1 books without files.',
      warnings: ['w'],
      errorText: 'e1\ne2',
    });
    expect(host.listeners('calibre-import-progress')).toBe(0);
  });
});

describe('a job that fails', () => {
  type Frame = Awaited<ReturnType<typeof loadedFrame>>;
  const remote = record(
    4,
    {},
    { files: [], elsewhere: [{ sha256: 'a', format: 'epub', protection: 'none', size: 1, ready: true }] },
  );
  const failure = 'No space left on device (os error 28)';
  // Each job, the way it is made to fail, and the progress line it showed before.
  const jobs: { job: string; books?: BookRecord[]; run: (frame: Frame) => Promise<void>; line: string }[] = [
    {
      job: 'a backup, before its first file',
      run: ({ host, dialogs, ops }) => {
        dialogs.saveAnswer = '/b/Kesta.zip';
        host.fail('back_up_library', failure);
        return ops.backUp();
      },
      line: 'Backing up...',
    },
    {
      job: 'a backup, after a file',
      run: ({ host, dialogs, ops }) => {
        dialogs.saveAnswer = '/b/Kesta.zip';
        host.answer('back_up_library', () => {
          host.emit('backup-progress', { done: 1, total: 2 });
          throw failure;
        });
        return ops.backUp();
      },
      line: 'Backing up: 1 of 2 files...',
    },
    {
      job: 'a restore',
      run: ({ host, dialogs, ops }) => {
        dialogs.openAnswer = '/b/Kesta.zip';
        host.fail('restore_library', failure);
        return ops.restoreBackup();
      },
      line: 'Opening the backup...',
    },
    {
      job: 'an import from calibre',
      run: ({ host, dialogs, ops }) => {
        dialogs.openAnswer = '/cal';
        host.fail('import_calibre', failure);
        return ops.importCalibre();
      },
      line: 'Reading your Calibre library...',
    },
    {
      job: 'copies saved to a folder',
      run: ({ host, dialogs, ops, store }) => {
        dialogs.openAnswer = '/out';
        host.fail('export_books', failure);
        return ops.saveCopies(store.getState().books);
      },
      line: 'Copying 3 books...',
    },
    {
      job: 'the download of a book to read',
      books: [remote],
      run: ({ host, ops, store }) => {
        host.fail('download_book', failure);
        return ops.readBook(store.getState().books[0] as BookRecord);
      },
      line: 'Downloading "Book 4"...',
    },
    {
      job: 'an update',
      run: ({ host, ops }) => {
        host.fail('install_update', failure);
        return ops.installUpdate();
      },
      line: 'Updating Kesta. It will start again by itself...',
    },
  ];

  it.each(jobs)('ends its progress line with its failure: $job', async ({ books, run, line }) => {
    const frame = await loadedFrame(books);
    const seen: (string | null)[] = [];
    frame.store.subscribe(() => seen.push(frame.store.getState().statusText));
    await run(frame);
    expect(seen).toContain(line);
    expect(frame.store.getState()).toMatchObject({ errorText: failure, statusText: null, busy: false });
  });

  it('keeps an outcome it showed before it failed', async () => {
    const { host, dialogs, ops, store } = await loadedFrame();
    dialogs.openAnswer = '/cal';
    host.answer('import_calibre', {
      books_seen: 1,
      books_created: 1,
      files_imported: 1,
      skipped_missing: 0,
      errors: [],
      warnings: [],
    });
    host.fail('list_books', 'database error: disk I/O error');
    await ops.importCalibre();
    expect(store.getState()).toMatchObject({
      statusText: 'Calibre: 1 books found, 1 added to your library, 1 files processed, 0 books without files.',
      errorText: 'database error: disk I/O error',
    });
  });
});

describe('removing and restoring', () => {
  it('removes after the pending writes, drops the books everywhere, and offers Undo', async () => {
    const { host, ops, store } = await loadedFrame();
    host.answer('list_collections', [{ id: 1, name: 'C', book_ids: [1, 2] }]);
    await store.reload();
    store.star({ id: 2 });
    await ops.removeBooks([2], 'Removed "Book 2" from the library. No files were deleted.');
    expect(host.names().filter((n) => n !== 'list_books' && n !== 'series_marks' && n !== 'list_collections')).toEqual([
      'set_starred',
      'remove_books',
    ]);
    expect(store.getState()).toMatchObject({
      undoUuids: ['uuid-2'],
      statusText: 'Removed "Book 2" from the library. No files were deleted.',
    });
    expect(store.getState().books.map((b) => b.id)).toEqual([1, 3]);
    expect(store.getState().collections[0]?.book_ids).toEqual([1]);
    await ops.undoRemoval();
    expect(host.callsOf('restore_books')).toEqual([{ uuids: ['uuid-2'] }]);
    expect(store.getState().statusText).toBe('1 book is back.');
  });

  it('hands a failed removal back to the dialog', async () => {
    const { host, ops, store } = await loadedFrame();
    host.fail('remove_books', 'database error: locked');
    await expect(ops.removeBooks([1], 'x')).rejects.toBe('database error: locked');
    expect(store.getState().books).toHaveLength(3);
  });

  it('tells the editor when the details were saved but the cover was not', async () => {
    const { host, ops } = await loadedFrame();
    host.answer('update_book_details', record(1, { title: 'New' }));
    host.fail('set_cover', 'EPUB covers must be JPEG, PNG or GIF');
    await expect(
      ops.saveDetails(
        1,
        { metadata: record(1).metadata, status: 'none', starred: false, rating: null },
        {
          source: 's',
          format: 'webp',
          width: 1,
          height: 1,
          data_base64: '',
        },
      ),
    ).rejects.toBe('Your details were saved, but the new cover was not: EPUB covers must be JPEG, PNG or GIF');
  });

  it('switches to a saved collection and back to all books when it is deleted', async () => {
    const { host, ops, store } = await loadedFrame();
    host.answer('save_collection', { id: 7, name: 'Beach', book_ids: [1] });
    store.set({ collectionEditor: { collection: null, initialBooks: [1] } });
    await ops.saveCollection({ name: 'Beach', book_ids: [1] });
    expect(store.getState().view).toEqual({ kind: 'collection', id: 7 });
    store.set({ collectionEditor: { collection: store.getState().collections[0]!, initialBooks: [] } });
    await ops.deleteCollection();
    expect(store.getState().view).toEqual({ kind: 'all' });
    expect(store.getState().collections).toEqual([]);
  });
});

describe('small helpers', () => {
  it('knows book files by extension, whatever their case', () => {
    expect(['a.EPUB', 'b.azw3', 'c.Txt', 'd.docx', 'epub', '/x.y/z'].map(isBookPath)).toEqual([
      true,
      true,
      true,
      false,
      false,
      false,
    ]);
  });

  it('takes the extension from the stored path, else the format', () => {
    expect(fileExtension({ path: 'books/ab/x.EPUB', format: 'epub' })).toBe('epub');
    expect(fileExtension({ path: 'books/ab/x', format: 'pdf' })).toBe('pdf');
  });

  it('cuts suggested names to 120 characters', () => {
    expect(suggestedFileName(record(1, { title: 'x'.repeat(200) }), 'epub')).toBe(`${'x'.repeat(120)}.epub`);
  });

  it('picks a drive of the kind first, then the remembered name', () => {
    const drives = [
      { path: '/a', name: 'A', reader: null },
      { path: '/b', name: 'B', reader: 'tolino' as const },
    ];
    expect(pickReaderDrive(drives, 'tolino', 'A')?.path).toBe('/b');
    expect(pickReaderDrive(drives, 'kobo', 'A')?.path).toBe('/a');
    expect(pickReaderDrive(drives, 'kobo', null)).toBeNull();
  });
});
