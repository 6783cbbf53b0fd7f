// The frame's long operations: adding, downloading, sending, copying, saving copies,
// backing up and restoring, importing from calibre, removing and restoring books,
// installing an update. Each reports its progress and outcome in the message area.
// Most run as busy runs; the ones a dialog starts return their failure to the dialog.
// Page thread only.

import type {
  BookDetails,
  BookRecord,
  CollectionDetails,
  CoverImage,
  FileRecord,
  KindleSettings,
  Progress,
  ReaderDrive,
  ReaderKind,
} from '../commands/records';
import { formatSize, messageText, plural, translate, translateMessage } from '../i18n';
import type { BulkEdit } from '../library/types';
import { recordBackup } from '../preferences/appearance';
import type { FrameStore } from './frameStore';

/** The book files the page accepts, in the order of the open dialog's filter. */
export const bookExtensions = ['epub', 'pdf', 'cbz', 'cbr', 'mobi', 'azw3', 'txt'];

export function isBookPath(path: string): boolean {
  const dot = path.lastIndexOf('.');
  return dot >= 0 && bookExtensions.includes(path.slice(dot + 1).toLowerCase());
}

/** A book whose file lives only in the account, ready to download. */
export function needsDownload(book: BookRecord): boolean {
  return book.files.length === 0 && (book.elsewhere ?? []).some((remote) => remote.ready);
}

/** The suggested name of a saved copy: title and first author, cleaned for file systems. */
export function suggestedFileName(book: BookRecord, extension: string): string {
  const author = book.metadata.authors[0];
  const base = author ? `${book.metadata.title} - ${author}` : book.metadata.title;
  const clean = Array.from(base.replace(/[/\\:<>"|?*]/g, '-'))
    .slice(0, 120)
    .join('');
  return `${clean}.${extension}`;
}

/** The extension of a stored file: after the last dot of its path, else its format. */
export function fileExtension(file: Pick<FileRecord, 'path' | 'format'>): string {
  const name = file.path.split(/[/\\]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  return extension === '' ? file.format : extension;
}

function lastComponent(path: string): string {
  const parts = path.split(/[/\\]/).filter((part) => part !== '');
  return parts[parts.length - 1] ?? path;
}

/** A drive for the e-reader kind: one that says it is that kind, else the remembered one. */
export function pickReaderDrive(
  drives: readonly ReaderDrive[],
  kind: ReaderKind,
  remembered: string | null,
): ReaderDrive | null {
  return (
    drives.find((drive) => drive.reader === kind) ??
    (remembered ? drives.find((d) => d.name === remembered) : undefined) ??
    null
  );
}

function today(): string {
  const now = new Date();
  const two = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
}

function onePath(answer: string | string[] | null): string | null {
  if (typeof answer === 'string') return answer;
  return Array.isArray(answer) && answer.length === 1 ? (answer[0] ?? null) : null;
}

function withHeading(heading: string, lines: readonly string[]): string | null {
  return lines.length === 0 ? null : `${heading}\n${lines.join('\n')}`;
}

export function createOperations(store: FrameStore) {
  const { commands, dialogs } = store.deps;
  const state = () => store.getState();

  /** Shows each progress event in the status while `run` runs; the subscription ends with it. */
  async function withProgress<T>(
    subscribe: (listener: (progress: Progress) => void) => Promise<() => void>,
    text: (progress: Progress) => string,
    run: () => Promise<T>,
  ): Promise<T> {
    const end = await subscribe((progress) => store.showProgress(text(progress)));
    try {
      return await run();
    } finally {
      end();
    }
  }

  async function importPaths(paths: readonly string[]): Promise<void> {
    let added = 0;
    let already = 0;
    const warnings: string[] = [];
    const errors: string[] = [];
    // The next file is sent while one is imported, so the program can read it while the
    // one before is written and recorded; it records them in this order all the same.
    const send = async (path: string) => {
      try {
        return { ok: true as const, answer: await commands.importBook(path) };
      } catch (error) {
        return { ok: false as const, error };
      }
    };
    const first = paths[0];
    let next = first === undefined ? null : send(first);
    for (const [index, path] of paths.entries()) {
      store.showProgress(translate('Adding {n} of {total}...', { n: index + 1, total: paths.length }));
      const current = next;
      const following = paths[index + 1];
      next = following === undefined ? null : send(following);
      const outcome = await current;
      if (outcome?.ok) {
        if (outcome.answer.created) added += 1;
        else already += 1;
        warnings.push(...outcome.answer.warnings);
      } else if (outcome) {
        errors.push(`${path}: ${translateMessage(outcome.error)}`);
      }
    }
    let status = plural('Added {added} of {n} file.|Added {added} of {n} files.', paths.length, { added });
    if (already > 0)
      status += ` ${plural('{n} was already in your library.|{n} were already in your library.', already)}`;
    store.report({
      statusText: status,
      warnings: [...state().warnings, ...warnings],
      errorText: errors.length > 0 ? errors.join('\n') : null,
    });
    await store.reload();
  }

  /** Downloads the books that live only in the account; answers the list with their new records. */
  async function downloadNeeded(books: readonly BookRecord[]): Promise<BookRecord[]> {
    const needed = books.filter(needsDownload);
    const fresh = new Map<number, BookRecord>();
    for (const [index, book] of needed.entries()) {
      store.showProgress(
        needed.length === 1
          ? translate('Downloading "{title}"...', { title: book.metadata.title })
          : translate('Downloading {n} of {total}...', { n: index + 1, total: needed.length }),
      );
      const record = await commands.downloadBook(book.id);
      fresh.set(book.id, record);
      store.replaceRecord(book.id, record);
    }
    if (needed.length > 0) store.showStatus(null);
    return books.map((book) => fresh.get(book.id) ?? book);
  }

  async function deliverOneByOne(books: readonly BookRecord[]): Promise<void> {
    let sent = 0;
    const warnings: string[] = [];
    const failures: string[] = [];
    for (const [index, book] of books.entries()) {
      store.showProgress(translate('Emailing {n} of {total} to your Kindle...', { n: index + 1, total: books.length }));
      try {
        const warning = await commands.emailToKindle(book.id);
        if (warning) warnings.push(warning);
        sent += 1;
      } catch (error) {
        failures.push(translateMessage(error));
      }
    }
    store.report({
      statusText:
        sent > 0
          ? plural(
              'Emailed {n} book to your Kindle. Amazon can take a few minutes to deliver.|Emailed {n} books to your Kindle. Amazon can take a few minutes to deliver.',
              sent,
            )
          : null,
      warnings,
      errorText: failures.length > 0 ? failures.join('\n') : null,
    });
  }

  async function copyToDrive(books: readonly BookRecord[], drive: ReaderDrive): Promise<void> {
    const ready = await downloadNeeded(books);
    store.showProgress(plural('Copying {n} book...|Copying {n} books...', ready.length));
    const answer = await commands.copyToReader(
      ready.map((b) => b.id),
      drive.path,
    );
    const parts: string[] = [];
    if (answer.copied > 0)
      parts.push(plural('Copied {n} book to your e-reader.|Copied {n} books to your e-reader.', answer.copied));
    if (answer.already > 0) parts.push(plural('{n} was already there.|{n} were already there.', answer.already));
    const any = answer.copied + answer.already > 0;
    parts.push(translate(any ? 'Eject it before you pull the cable.' : 'Nothing was copied.'));
    store.report({ statusText: parts.join(' '), warnings: answer.warnings, ejectOffer: any ? drive : null });
  }

  async function sendToReader(
    kind: ReaderKind,
    remembered: string | null,
    books: readonly BookRecord[],
  ): Promise<void> {
    const drive = pickReaderDrive(await commands.readerDrives(), kind, remembered);
    if (drive) await copyToDrive(books, drive);
    else store.requestReader({ reader: kind, known: remembered, books: [...books] });
  }

  /** Brings books back (Undo, or the settings' removed books) as a busy run. */
  function restoreBooks(uuids: readonly string[]): Promise<void> {
    return store.busyRun(async () => {
      await commands.restoreBooks([...uuids]);
      await store.reload();
      store.showStatus(plural('{n} book is back.|{n} books are back.', uuids.length));
    });
  }

  function settingsDialog(settings: KindleSettings, appMissing: boolean) {
    store.openKindleDialog({ dialog: 'settings', settings, appMissing });
  }

  return {
    importPaths,
    downloadNeeded,

    addBooksFromDialog(): Promise<void> {
      return store.busyRun(async () => {
        const answer = await dialogs.open({
          multiple: true,
          filters: [{ name: 'Ebooks', extensions: bookExtensions }],
        });
        const paths = answer === null ? [] : Array.isArray(answer) ? answer : [answer];
        if (paths.length > 0) await importPaths(paths);
      });
    },

    addDroppedFiles(paths: readonly string[]): Promise<void> {
      const books = paths.filter(isBookPath);
      const others = paths.length - books.length;
      const run = books.length > 0 ? store.busyRun(() => importPaths(books)) : Promise.resolve();
      if (others > 0) {
        const warning = plural(
          '{n} dropped item is not a supported ebook file.|{n} dropped items are not supported ebook files.',
          others,
        );
        store.addWarnings([warning]);
      }
      return run;
    },

    downloadBooks(books: readonly BookRecord[]): Promise<void> {
      return store.busyRun(async () => {
        await downloadNeeded(books);
      });
    },

    readBook(book: BookRecord): Promise<void> {
      if (!needsDownload(book)) {
        store.openReader(book);
        return Promise.resolve();
      }
      return store.busyRun(async () => {
        const [ready] = await downloadNeeded([book]);
        if (ready) store.openReader(ready);
      });
    },

    sendBooks(books: readonly BookRecord[]): Promise<void> {
      return store.busyRun(async () => {
        const settings = await commands.kindleSettings();
        if (settings.reader === null) return settingsDialog(settings, true);
        if (settings.reader !== 'kindle') return sendToReader(settings.reader, settings.drive, books);
        // E-mail without mail settings (only a hand-edited or restored kindle.json can hold
        // that): the setup dialog on those settings, since nothing could be sent.
        if (settings.method === 'email' && !settings.mail) return settingsDialog(settings, false);
        const ready = await downloadNeeded(books);
        if (settings.method === 'kesta') return deliverOneByOne(ready);
        if (settings.method === 'email') {
          store.openKindleDialog({ dialog: 'confirm', settings, books: ready });
          return;
        }
        const answer = await commands.sendToKindle(ready.map((b) => b.id));
        if (answer.app_missing) return settingsDialog(settings, true);
        store.report({
          statusText: plural(
            'Opened {n} book in Send to Kindle. Choose Send there to finish.|Opened {n} books in Send to Kindle. Choose Send there to finish.',
            answer.sent,
          ),
          warnings: answer.warnings,
        });
      });
    },

    /** The e-mail confirmation's Send: closes it and delivers the books one by one. */
    sendByEmail(books: readonly BookRecord[]): Promise<void> {
      store.closeKindleDialog();
      return store.busyRun(() => deliverOneByOne(books));
    },

    /** The e-mail confirmation's Change: the settings dialog on the same settings. */
    changeEmailSettings(settings: KindleSettings): void {
      settingsDialog(settings, false);
    },

    /** The connection dialog found or was given a drive. */
    copyToChosenDrive(drive: ReaderDrive, remember: boolean): Promise<void> {
      const request = state().connectRequest;
      store.closeConnectRequest();
      if (!request) return Promise.resolve();
      return store.busyRun(async () => {
        if (remember) await commands.rememberReaderDrive(drive.name);
        await copyToDrive(request.books, drive);
      });
    },

    eject(): Promise<void> {
      const drive = state().ejectOffer;
      if (!drive) return Promise.resolve();
      return store.busyRun(async () => {
        await commands.ejectReader(drive.path);
        store.showStatus(translate('You can pull the cable now.'));
      });
    },

    saveFileCopy(book: BookRecord, file: FileRecord): Promise<void> {
      return store.busyRun(async () => {
        const dest = await dialogs.save({
          title: translate('Save a copy'),
          defaultPath: suggestedFileName(book, fileExtension(file)),
        });
        if (dest === null || dest === '') return;
        const note = await commands.exportFile(book.id, file.id, dest);
        store.report({
          statusText: translate('Saved {name}.', { name: lastComponent(dest) }),
          warnings: note ? [note] : [],
        });
      });
    },

    saveCopies(books: readonly BookRecord[]): Promise<void> {
      return store.busyRun(async () => {
        const folder = onePath(await dialogs.open({ title: translate('Save copies to'), directory: true }));
        if (folder === null) return;
        const ready = await downloadNeeded(books);
        store.showProgress(plural('Copying {n} book...|Copying {n} books...', ready.length));
        const answer = await commands.exportBooks(
          ready.map((b) => b.id),
          folder,
        );
        store.report({
          statusText: plural('Saved {n} file to {folder}.|Saved {n} files to {folder}.', answer.files, {
            folder: lastComponent(folder),
          }),
          warnings: answer.notes,
          errorText: withHeading('Some files were not copied:', answer.problems),
        });
      });
    },

    backUp(): Promise<void> {
      return store.busyRun(async () => {
        const dest = await dialogs.save({
          title: translate('Save the backup'),
          defaultPath: `Kesta ${today()}.zip`,
          filters: [{ name: 'ZIP', extensions: ['zip'] }],
        });
        if (dest === null || dest === '') return;
        for (const book of state().books) {
          if (!needsDownload(book)) continue;
          try {
            await downloadNeeded([book]);
          } catch {
            // The backup notes the book whose file is not on this computer.
          }
        }
        store.showProgress(translate('Backing up...'));
        const answer = await withProgress(
          commands.onBackupProgress,
          ({ done, total }) => translate('Backing up: {done} of {total} files...', { done, total }),
          () => commands.backUp(dest),
        );
        recordBackup(Date.now(), store.deps.storage);
        store.report({
          statusText: plural('Backed up {n} book, {size}.|Backed up {n} books, {size}.', answer.books, {
            size: formatSize(answer.bytes),
          }),
          errorText: withHeading('Some files are not in the backup:', answer.problems.map(translateMessage)),
        });
      });
    },

    restoreBackup(): Promise<void> {
      return store.busyRun(async () => {
        const path = onePath(
          await dialogs.open({
            title: translate('Choose a backup'),
            filters: [{ name: 'Kesta', extensions: ['zip', 'json'] }],
          }),
        );
        if (path === null) return;
        store.showProgress(translate('Opening the backup...'));
        let answer;
        try {
          answer = await withProgress(
            commands.onBackupProgress,
            ({ done, total }) => translate('Restoring: {done} of {total} books...', { done, total }),
            () => commands.restoreLibrary(path),
          );
        } catch (error) {
          // A restore that stopped half-way may still have added books.
          await store.reload().catch(() => {});
          throw error;
        }
        await store.reload();
        commands.kindleSettings().then(
          (settings) => store.setReaderKind(settings?.reader ?? null),
          () => {},
        );
        let status = plural('{n} book restored.|{n} books restored.', answer.added);
        if (answer.existing > 0) {
          status += ` ${plural('{n} was already in your library.|{n} were already in your library.', answer.existing)}`;
        }
        store.report({
          statusText: status,
          errorText: withHeading('Some things could not be restored:', answer.problems.map(translateMessage)),
        });
      });
    },

    importCalibre(): Promise<void> {
      return store.busyRun(async () => {
        const folder = onePath(
          await dialogs.open({ title: translate('Select your Calibre library folder'), directory: true }),
        );
        if (folder === null) return;
        store.showProgress(translate('Reading your Calibre library...'));
        const answer = await withProgress(
          commands.onCalibreProgress,
          ({ done, total }) => translate('Importing from Calibre: {done} of {total} books...', { done, total }),
          () => commands.importCalibre(folder),
        );
        store.report({
          statusText: translate(
            'Calibre: {seen} books found, {created} added to your library, {files} files processed, {missing} books without files.',
            {
              seen: answer.books_seen,
              created: answer.books_created,
              files: answer.files_imported,
              missing: answer.skipped_missing,
            },
          ),
          warnings: answer.warnings,
          errorText: answer.errors.length > 0 ? answer.errors.join('\n') : null,
        });
        await store.reload();
      });
    },

    /** Removes books after the pending writes; a failure goes back to the dialog. */
    async removeBooks(ids: readonly number[], message: string): Promise<void> {
      await store.queue.drained();
      const gone = new Set(ids);
      const uuids = state()
        .books.filter((b) => gone.has(b.id))
        .map((b) => b.uuid);
      await commands.removeBooks([...ids]);
      store.booksRemoved(ids, uuids, message);
    },

    restoreBooks,

    undoRemoval(): Promise<void> {
      const uuids = state().undoUuids;
      return uuids ? restoreBooks(uuids) : Promise.resolve();
    },

    /** The tags dialog's edit of the checked books; a failure goes back to the dialog. */
    async saveTags(edit: Required<Pick<BulkEdit, 'add_tags' | 'remove_tags'>>): Promise<void> {
      await store.queue.drained();
      const ids = [...state().checked];
      await commands.editBooks(ids, { add_tags: [...edit.add_tags], remove_tags: [...edit.remove_tags] });
      store.booksEdited(ids, edit, plural('Updated tags on {n} book.|Updated tags on {n} books.', ids.length));
    },

    async saveCollection(details: CollectionDetails): Promise<void> {
      const editing = state().collectionEditor?.collection ?? null;
      const saved = await commands.saveCollection(editing?.id ?? null, details);
      store.collectionSaved(saved);
      store.selectView({ kind: 'collection', id: saved.id });
    },

    async deleteCollection(): Promise<void> {
      const editing = state().collectionEditor?.collection ?? null;
      if (!editing) throw 'No collection selected';
      await commands.deleteCollection(editing.id);
      store.collectionDeleted(editing.id);
      store.selectView({ kind: 'all' });
    },

    /** The book editor's save; a cover that fails after the details were saved says so. */
    async saveDetails(id: number, details: BookDetails, cover: CoverImage | null): Promise<void> {
      await store.queue.drained();
      const replace = (record: BookRecord) => store.replaceRecord(id, record);
      replace(await commands.updateDetails(id, details));
      if (!cover) return;
      try {
        replace(await commands.setCover(id, cover));
      } catch (error) {
        throw translate('Your details were saved, but the new cover was not: {reason}', {
          reason: translateMessage(error),
        });
      }
    },

    async saveKindleSettings(settings: KindleSettings, password: string | null): Promise<void> {
      await commands.saveKindleSettings(settings, password);
      let status: string;
      if (settings.reader !== 'kindle') status = 'Saved. Connect your e-reader by cable when you send a book.';
      else if (settings.method === 'kesta') status = 'Saved. Books now go straight to your Kindle.';
      else if (settings.method === 'email') status = 'Signed in. Books now go to your Kindle by email.';
      else status = "Books now open in Amazon's Send to Kindle app.";
      store.readerSettingsSaved(settings.reader, translate(status));
    },

    installUpdate(): Promise<void> {
      return store.busyRun(async () => {
        store.showProgress(translate('Updating Kesta. It will start again by itself...'));
        await commands.installUpdate();
      });
    },

    retryLoad(): Promise<void> {
      return store.busyRun(() => store.reload());
    },
  };
}

export type Operations = ReturnType<typeof createOperations>;

/** The text a dialog shows for a failure its operation returned. */
export function failureText(error: unknown): string {
  return translateMessage(messageText(error));
}
