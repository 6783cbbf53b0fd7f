// The dialogs over the library window: the book editor, the account, e-reader and
// Kindle dialogs, the bulk tags and removal dialogs and the collection editor. Each
// draws while its state names it (and, for a slot, while its view is built). Page
// thread only.

import type { BookRecord } from '../commands/records';
import { plural, translate } from '../i18n';
import { RemovalDialog, TagsDialog } from '../library/BulkDialogs';
import { CollectionEditor } from '../library/CollectionEditor';
import { drawnDialogs, editingBook, type FrameState } from './frameState';
import type { FrameStore } from './frameStore';
import type { Operations } from './operations';
import type { FrameViews } from './views';

export interface FrameDialogsProps {
  store: FrameStore;
  ops: Operations;
  state: FrameState;
  views: FrameViews;
  /** The library's author and tag names, for the editors' suggestions. */
  authorNames: string[];
  tagNames: string[];
  /** The selected books, and how many of them the current view hides. */
  checkedBooks: BookRecord[];
  hidden: number;
}

export function FrameDialogs({
  store,
  ops,
  state,
  views,
  authorNames,
  tagNames,
  checkedBooks,
  hidden,
}: FrameDialogsProps) {
  const { BookEditor, SignInDialog, ConnectReaderDialog, ReaderSetupDialog, SendByEmailDialog } = views;
  const { commands } = store;
  const { books } = state;
  const drawn = drawnDialogs(state, views);
  const editing = editingBook(state);
  const kindle = state.kindleDialog;
  return (
    <>
      {drawn.editor && editing && BookEditor && (
        <BookEditor
          book={editing}
          suggestions={{ authors: authorNames, tags: tagNames }}
          lookup={
            state.sources?.available
              ? {
                  find: () => commands.findMetadata(editing.id),
                  fetchCover: (query) => commands.fetchCover(query),
                }
              : null
          }
          lookupUnavailable={state.sources?.available === false ? state.sources.message : null}
          onClose={() => store.closeBookEditor()}
          onSave={(details, cover) => ops.saveDetails(editing.id, details, cover)}
          onRemove={() =>
            ops.removeBooks(
              [editing.id],
              translate('Removed "{title}" from the library. No files were deleted.', {
                title: editing.metadata.title,
              }),
            )
          }
        />
      )}
      {drawn.signIn && state.accountDialog && SignInDialog && (
        <SignInDialog
          purpose={state.accountDialog}
          account={state.account}
          onAccount={(account) => store.setAccount(account)}
          onKindle={() => store.accountToKindleSettings()}
          onClose={() => store.closeAccountDialog()}
        />
      )}
      {drawn.connect && state.connectRequest && ConnectReaderDialog && (
        <ConnectReaderDialog
          reader={state.connectRequest.reader}
          known={state.connectRequest.known}
          onDrive={(drive, remember) => void ops.copyToChosenDrive(drive, remember)}
          onClose={() => store.closeConnectRequest()}
        />
      )}
      {drawn.readerSetup && kindle?.dialog === 'settings' && ReaderSetupDialog && (
        <ReaderSetupDialog
          settings={kindle.settings}
          appMissing={kindle.appMissing}
          onSave={(settings, password) => ops.saveKindleSettings(settings, password)}
          onClose={() => store.closeKindleDialog()}
        />
      )}
      {drawn.sendByEmail && kindle?.dialog === 'confirm' && kindle.settings.mail && SendByEmailDialog && (
        <SendByEmailDialog
          books={kindle.books}
          mail={kindle.settings.mail}
          onSend={() => void ops.sendByEmail(kindle.books)}
          onSettings={() => ops.changeEmailSettings(kindle.settings)}
          onClose={() => store.closeKindleDialog()}
        />
      )}
      {drawn.tags && (
        <TagsDialog
          books={checkedBooks}
          suggestions={tagNames}
          onClose={() => store.closeBulkDialog()}
          onSave={(edit) => ops.saveTags(edit)}
        />
      )}
      {drawn.remove && (
        <RemovalDialog
          books={checkedBooks}
          hidden={hidden}
          onClose={() => store.closeBulkDialog()}
          onRemove={() =>
            ops.removeBooks(
              checkedBooks.map((b) => b.id),
              plural(
                'Removed {n} book from the library. No files were deleted.|Removed {n} books from the library. No files were deleted.',
                checkedBooks.length,
              ),
            )
          }
        />
      )}
      {drawn.collection && state.collectionEditor && (
        <CollectionEditor
          collection={state.collectionEditor.collection}
          initialBooks={state.collectionEditor.initialBooks}
          books={books}
          onClose={() => store.closeCollectionEditor()}
          onSave={(details) => ops.saveCollection(details)}
          onDelete={() => ops.deleteCollection()}
        />
      )}
    </>
  );
}
