// The message area at the bottom of the window: the toast about the stored layout, the
// error toast, the status toast with Undo, Eject and its fold-out of warnings, and below
// them whatever the frame adds (the bulk bar); and the drop target. Drawn from what
// messagesAbove derives of the frame's state, by the library's page and by the reader's
// alike. Page thread only.

import type { ReactNode } from 'react';
import { plural, translate, translateMessage } from '../i18n';
import { Icon } from '../library/icons';
import { dropTargetText, offeredActions, type MessageAction, type MessagesAbove } from './messagesAbove';

export interface MessageAreaProps {
  /** What to draw: the library's message area as messagesAbove derives it. */
  shown: MessagesAbove;
  /** A button pressed. */
  onAction: (action: MessageAction) => void;
  children?: ReactNode;
}

function CloseButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" className="icon-btn small toast-close" aria-label={label} title={label} onClick={onClick}>
      <Icon name="close" size={14} />
    </button>
  );
}

export function MessageArea({ shown, onAction, children }: MessageAreaProps) {
  const { preferenceError, errorText, statusText, warnings, busy } = shown;
  const offered = offeredActions(shown);
  const status = statusText !== null || warnings.length > 0;
  return (
    <div className="toasts">
      {preferenceError !== null && (
        <div className="toast" role="alert">
          <p className="toast-text">{preferenceError}</p>
          <CloseButton label={translate('Dismiss')} onClick={() => onAction('dismissPreference')} />
        </div>
      )}
      {errorText !== null && (
        <div className="toast error" role="alert">
          <p className="toast-text">{translateMessage(errorText)}</p>
          <CloseButton label={translate('Dismiss error')} onClick={() => onAction('dismissError')} />
        </div>
      )}
      {status && (
        <div className="toast" role="status">
          <div className="toast-body">
            <div className="toast-line">
              {busy && <span className="spinner" aria-hidden="true" />}
              {statusText !== null && <p className="toast-text">{statusText}</p>}
              {offered.undo && (
                <button type="button" className="link" onClick={() => onAction('undo')}>
                  {translate('Undo')}
                </button>
              )}
              {offered.eject && (
                <button type="button" className="link" onClick={() => onAction('eject')}>
                  {translate('Eject')}
                </button>
              )}
            </div>
            {warnings.length > 0 && (
              <details className="warnings">
                <summary>{plural('{n} warning|{n} warnings', warnings.length)}</summary>
                <ul>
                  {warnings.map((warning, index) => (
                    <li key={index}>{translateMessage(warning)}</li>
                  ))}
                </ul>
              </details>
            )}
          </div>
          {offered.dismissStatus && (
            <CloseButton label={translate('Dismiss message')} onClick={() => onAction('dismissStatus')} />
          )}
        </div>
      )}
      {children}
    </div>
  );
}

/** The drop target while files are dragged over the window. */
export function DropTarget({ drop }: { drop: MessagesAbove['drop'] }) {
  if (drop === null) return null;
  return (
    <div className="drop-target" aria-hidden="true">
      <p>{dropTargetText(drop)}</p>
    </div>
  );
}
