// The confirmation before books are e-mailed from the user's own mail account: the
// books' titles, who sends to whom, and a way to change the mail settings. "Send" closes
// the dialog at once; the frame then delivers the books one by one and shows progress in
// its status toast.

import type { SendByEmailDialogProps } from '../frame/views';
import { plural, translate } from '../i18n';
import { SmallDialog } from '../library/SmallDialog';

export function SendByEmailDialog({ books, mail, onSend, onSettings, onClose }: SendByEmailDialogProps) {
  return (
    <SmallDialog
      title={plural('Email {n} book to your Kindle?|Email {n} books to your Kindle?', books.length)}
      action={translate('Send')}
      working={translate('Sending...')}
      onClose={onClose}
      onSubmit={onSend}
    >
      <ul className="removal-list">
        {books.map((book) => (
          <li key={book.id}>{book.metadata.title}</li>
        ))}
      </ul>
      <p className="hint">
        {translate('From {from} to {to}.', { from: mail.from, to: mail.kindle.join(', ') })}{' '}
        <button type="button" className="link" onClick={onSettings}>
          {translate('Change')}
        </button>
      </p>
    </SmallDialog>
  );
}
