import { describe, expect, it } from 'vitest';
import { FakeHost } from '../bridge/fakeHost';
import { EventHub, rejectionText } from '../bridge/host';
import { bookEntryUrl, coverUrl, createCommandLayer, thumbnailUrl, type CommandLayer } from './commandLayer';
import type { BookDetails, KindleSettings, Metadata } from './records';

const metadata: Metadata = {
  title: 'Dune',
  authors: ['Frank Herbert'],
  language: null,
  publisher: null,
  description: null,
  identifiers: [],
  series: null,
  series_index: null,
  tags: [],
  published: null,
};
const details: BookDetails = { metadata, status: 'none', starred: false, rating: null };
const kindle: KindleSettings = { reader: 'kindle', drive: null, method: 'kesta', mail: null, kesta: ['a@kindle.com'] };
const cover = { source: 'x', format: 'jpeg', width: 1, height: 2, data_base64: 'AA==' };
const query = { title: 'Dune', authors: [], identifiers: {} };

// Each method call, the command it must name and the JSON object it must send.
const table: [string, (c: CommandLayer) => Promise<unknown>, string, Record<string, unknown>][] = [
  ['listBooks', (c) => c.listBooks(), 'list_books', {}],
  ['facets', (c) => c.facets(), 'facets', {}],
  ['seriesMarks', (c) => c.seriesMarks(), 'series_marks', {}],
  ['collections', (c) => c.collections(), 'list_collections', {}],
  [
    'saveCollection new',
    (c) => c.saveCollection(null, { name: 'A', book_ids: [1] }),
    'save_collection',
    { id: null, details: { name: 'A', book_ids: [1] } },
  ],
  ['deleteCollection', (c) => c.deleteCollection(4), 'delete_collection', { id: 4 }],
  [
    'editBooks',
    (c) => c.editBooks([1, 2], { starred: true, status: undefined }),
    'edit_books',
    { ids: [1, 2], edit: { starred: true } },
  ],
  ['removeBooks', (c) => c.removeBooks([3]), 'remove_books', { ids: [3] }],
  ['removedBooks', (c) => c.removedBooks(), 'removed_books', {}],
  ['restoreBooks', (c) => c.restoreBooks(['u']), 'restore_books', { uuids: ['u'] }],
  ['setStarred', (c) => c.setStarred(1, true), 'set_starred', { id: 1, starred: true }],
  ['setStatus', (c) => c.setStatus(1, 'reading'), 'set_status', { id: 1, status: 'reading' }],
  ['setRating', (c) => c.setRating(1, 4), 'set_rating', { id: 1, rating: 4 }],
  ['setRating cleared', (c) => c.setRating(1, null), 'set_rating', { id: 1, rating: null }],
  ['markSeries star only', (c) => c.markSeries('Dune', true), 'mark_series', { name: 'Dune', starred: true }],
  [
    'markSeries status only',
    (c) => c.markSeries('Dune', undefined, 'finished'),
    'mark_series',
    { name: 'Dune', status: 'finished' },
  ],
  ['updateDetails', (c) => c.updateDetails(2, details), 'update_book_details', { id: 2, details }],
  [
    'updateMetadata',
    (c) => c.updateMetadata(2, { description: '' }),
    'update_metadata',
    { id: 2, patch: { description: '' } },
  ],
  ['setSeries', (c) => c.setSeries(2, 'Dune', 2.5), 'set_series', { id: 2, series: 'Dune', position: 2.5 }],
  ['setSeries none', (c) => c.setSeries(2, null, null), 'set_series', { id: 2, series: null, position: null }],
  [
    'setPosition',
    (c) => c.setPosition(2, { chapter: 'a.xhtml', offset: 5, progress: 0.5 }),
    'set_position',
    { id: 2, position: { chapter: 'a.xhtml', offset: 5, progress: 0.5 } },
  ],
  ['openBook', (c) => c.openBook(2), 'open_book', { id: 2 }],
  ['openLink', (c) => c.openLink('https://x'), 'open_link', { url: 'https://x' }],
  ['metadataSourcesStatus', (c) => c.metadataSourcesStatus(), 'metadata_sources_status', {}],
  ['findMetadata', (c) => c.findMetadata(2), 'find_metadata', { bookId: 2 }],
  ['fetchCover', (c) => c.fetchCover(query), 'fetch_cover', { query }],
  ['setCover', (c) => c.setCover(2, cover), 'set_cover', { bookId: 2, cover }],
  ['importBook', (c) => c.importBook('/a.epub'), 'import_book', { path: '/a.epub' }],
  ['importCalibre', (c) => c.importCalibre('/cal'), 'import_calibre', { path: '/cal' }],
  ['exportFile', (c) => c.exportFile(1, 2, '/out.epub'), 'export_file', { bookId: 1, fileId: 2, dest: '/out.epub' }],
  ['exportBooks', (c) => c.exportBooks([1], '/out'), 'export_books', { ids: [1], folder: '/out' }],
  ['backUp', (c) => c.backUp('/b.zip'), 'back_up_library', { dest: '/b.zip' }],
  ['restoreLibrary', (c) => c.restoreLibrary('/b.zip'), 'restore_library', { path: '/b.zip' }],
  ['libraryInfo', (c) => c.libraryInfo(), 'library_info', {}],
  ['showLibraryFolder', (c) => c.showLibraryFolder(), 'show_library_folder', {}],
  ['readerDrives', (c) => c.readerDrives(), 'reader_drives', {}],
  ['rememberReaderDrive', (c) => c.rememberReaderDrive('KOBO'), 'remember_reader_drive', { name: 'KOBO' }],
  ['copyToReader', (c) => c.copyToReader([1], '/media/KOBO'), 'copy_to_reader', { ids: [1], drive: '/media/KOBO' }],
  ['ejectReader', (c) => c.ejectReader('/media/KOBO'), 'eject_reader', { drive: '/media/KOBO' }],
  ['kindleSettings', (c) => c.kindleSettings(), 'kindle_settings', {}],
  [
    'saveKindleSettings',
    (c) => c.saveKindleSettings(kindle, null),
    'save_kindle_settings',
    { settings: kindle, password: null },
  ],
  [
    'kindleMailPassword',
    (c) => c.kindleMailPassword('me@example.org', 'smtp.example.org'),
    'kindle_mail_password',
    { username: 'me@example.org', host: 'smtp.example.org' },
  ],
  ['kindleDelivery', (c) => c.kindleDelivery(false), 'kindle_delivery', { ask: false }],
  ['kindleDelivery', (c) => c.kindleDelivery(true), 'kindle_delivery', { ask: true }],
  ['emailToKindle', (c) => c.emailToKindle(1), 'email_to_kindle', { id: 1 }],
  ['sendToKindle', (c) => c.sendToKindle([1]), 'send_to_kindle', { ids: [1] }],
  [
    'sendTestBook',
    (c) => c.sendTestBook(['a@kindle.com'], 'T', 'x', 'pl'),
    'send_test_book',
    { kindles: ['a@kindle.com'], title: 'T', text: 'x', language: 'pl' },
  ],
  ['amazonsAppInstalled', (c) => c.amazonsAppInstalled(), 'amazons_app_installed', {}],
  ['openAmazonsApp', (c) => c.openAmazonsApp(), 'open_amazons_app', {}],
  ['account', (c) => c.account(), 'account', { unlock: false }],
  ['account, asking the keyring to open', (c) => c.account(true), 'account', { unlock: true }],
  ['sendCode', (c) => c.sendCode('a@b.c', 'de'), 'send_code', { email: 'a@b.c', language: 'de' }],
  ['signIn', (c) => c.signIn('a@b.c', '123456'), 'sign_in', { email: 'a@b.c', code: '123456' }],
  ['signOut', (c) => c.signOut(), 'sign_out', {}],
  ['removeDevice', (c) => c.removeDevice('d-1'), 'remove_device', { id: 'd-1' }],
  ['deleteAccount', (c) => c.deleteAccount(), 'delete_account', {}],
  ['syncStatus', (c) => c.syncStatus(), 'sync_status', {}],
  ['syncNow', (c) => c.syncNow(), 'sync_now', {}],
  ['setSync', (c) => c.setSync(false), 'set_sync', { on: false }],
  ['keepsAllBooks', (c) => c.keepsAllBooks(), 'keeps_all_books', {}],
  ['setKeepsAllBooks', (c) => c.setKeepsAllBooks(true), 'set_keeps_all_books', { keep: true }],
  ['downloadBook', (c) => c.downloadBook(5), 'download_book', { id: 5 }],
  ['syncWithThisAccount', (c) => c.syncWithThisAccount(), 'sync_with_this_account', {}],
  ['checkUpdate', (c) => c.checkUpdate(), 'check_update', {}],
  ['installUpdate', (c) => c.installUpdate(), 'install_update', {}],
  ['setTheme dark', (c) => c.setTheme('dark'), 'host:window.set_theme', { theme: 'dark' }],
  ['setTheme system', (c) => c.setTheme(null), 'host:window.set_theme', { theme: null }],
];

describe('command layer', () => {
  it.each(table)('%s sends its command and arguments', async (_name, call, cmd, args) => {
    const host = new FakeHost();
    await call(createCommandLayer(host));
    expect(host.calls).toEqual([{ cmd, args }]);
    // Absent keys are absent, not null: compare the JSON text too.
    expect(JSON.stringify(host.calls[0]?.args)).toBe(JSON.stringify(args));
  });

  it('answers with the decoded result and rejects with the sentence, line breaks kept', async () => {
    const host = new FakeHost()
      .answer('list_books', [{ id: 1 }])
      .fail('set_rating', 'Rating must be between 1 and 5\nsecond');
    const layer = createCommandLayer(host);
    await expect(layer.listBooks()).resolves.toEqual([{ id: 1 }]);
    await expect(layer.setRating(1, 9)).rejects.toBe('Rating must be between 1 and 5\nsecond');
  });

  it('hands read_book_file answers over as bytes', async () => {
    const bytes = new Uint8Array([0xff, 0xfe, 0x41, 0x00]);
    const host = new FakeHost();
    host.invoke = async (cmd, args) => {
      host.calls.push({ cmd, args });
      return bytes;
    };
    const answer = await createCommandLayer(host).readBookFile(7, 'OEBPS/ch1.xhtml');
    expect(host.calls).toEqual([{ cmd: 'read_book_file', args: { fileId: 7, path: 'OEBPS/ch1.xhtml' } }]);
    expect(answer).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(answer)]).toEqual([0xff, 0xfe, 0x41, 0x00]);
  });

  it('passes sync events on as status and changed, until unsubscribed', async () => {
    const host = new FakeHost();
    const seen: unknown[] = [];
    const end = await createCommandLayer(host).onSync((status, changed) => seen.push([status, changed]));
    host.emit('sync', { status: { state: 'off' }, changed: true });
    end();
    host.emit('sync', { status: { state: 'unavailable' }, changed: false });
    expect(seen).toEqual([[{ state: 'off' }, true]]);
  });

  it('passes progress events of backups and calibre imports on', async () => {
    const host = new FakeHost();
    const layer = createCommandLayer(host);
    const backup: unknown[] = [];
    const calibre: unknown[] = [];
    await layer.onBackupProgress((p) => backup.push(p));
    await layer.onCalibreProgress((p) => calibre.push(p));
    host.emit('backup-progress', { done: 1, total: 3 });
    host.emit('calibre-import-progress', { done: 2, total: 9 });
    expect(backup).toEqual([{ done: 1, total: 3 }]);
    expect(calibre).toEqual([{ done: 2, total: 9 }]);
  });

  it('maps file drags: enter and leave only hover, a drop hovers off then drops', async () => {
    const host = new FakeHost();
    const seen: unknown[] = [];
    const end = await createCommandLayer(host).onFileDrop(
      (over) => seen.push(['hover', over]),
      (paths) => seen.push(['drop', paths]),
    );
    host.emit('drag-enter', { paths: ['/a.epub'], position: { x: 1, y: 2 } });
    host.emit('drag-over', { position: { x: 3, y: 4 } });
    host.emit('drag-leave', {});
    expect(seen).toEqual([
      ['hover', true],
      ['hover', false],
    ]);
    host.emit('drag-enter', { paths: ['/a.epub'] });
    host.emit('drag-drop', { paths: ['/a.epub', '/b.txt'], position: { x: 0, y: 0 } });
    expect(seen.slice(2)).toEqual([
      ['hover', true],
      ['hover', false],
      ['drop', ['/a.epub', '/b.txt']],
    ]);
    end();
    for (const name of ['drag-enter', 'drag-over', 'drag-drop', 'drag-leave']) expect(host.listeners(name)).toBe(0);
  });

  it('rejects the drop subscription when events are unavailable', async () => {
    const host = new FakeHost();
    host.listenFailure = 'events are unavailable';
    await expect(
      createCommandLayer(host).onFileDrop(
        () => {},
        () => {},
      ),
    ).rejects.toBe('events are unavailable');
  });
});

describe('URL helpers', () => {
  it('encodes each entry segment and keeps the separators', () => {
    expect(bookEntryUrl(7, 'OEBPS/Text/chapter one.xhtml')).toBe('book://localhost/7/OEBPS/Text/chapter%20one.xhtml');
    expect(bookEntryUrl(7, 'a#b/c?.css')).toBe('book://localhost/7/a%23b/c%3F.css');
  });

  it('gives a cover address only for a path', () => {
    expect(coverUrl(null)).toBeUndefined();
    expect(coverUrl('')).toBeUndefined();
    expect(coverUrl('/home/a b/covers/x.jpg')).toBe('asset://localhost/%2Fhome%2Fa%20b%2Fcovers%2Fx.jpg');
  });

  it('asks for a scaled cover at the screen pixels of its width, rounded up to the host widths', () => {
    const cases: [width: number, ratio: number, asked: number][] = [
      [28, 1, 64],
      [28, 2, 64],
      [64, 1, 64],
      [65, 1, 128],
      [192, 1, 192],
      [192, 1.25, 256],
      [192, 2, 384],
      [192, 3, 512],
      [0, 1, 64],
    ];
    for (const [width, ratio, asked] of cases) {
      expect(thumbnailUrl('/l/covers/x.jpg', width, ratio), `${width} at ${ratio}`).toBe(
        `asset://localhost/%2Fl%2Fcovers%2Fx.jpg?width=${asked}`,
      );
    }
    expect(thumbnailUrl(null, 192)).toBeUndefined();
    expect(thumbnailUrl('', 192)).toBeUndefined();
  });
});

describe('host rejections', () => {
  it('become the plain sentence whatever form the host gives them', () => {
    expect(rejectionText('not found: book 3')).toBe('not found: book 3');
    expect(rejectionText(new Error('not found: book 3'))).toBe('not found: book 3');
    expect(rejectionText({ message: 'not found: book 3' })).toBe('not found: book 3');
    expect(rejectionText(new TypeError('bad'))).toBe('TypeError: bad');
  });

  it('reach every listener of an event, and a listener may leave while being called', () => {
    const hub = new EventHub();
    const seen: string[] = [];
    const endA = hub.add('sync', () => {
      seen.push('a');
      endA();
    });
    hub.add('sync', () => seen.push('b'));
    hub.dispatch('sync', null);
    hub.dispatch('sync', null);
    expect(seen).toEqual(['a', 'b', 'b']);
  });
});
