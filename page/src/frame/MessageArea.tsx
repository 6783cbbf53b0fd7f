// The message area at the bottom of the window: the toast about the stored layout, the
// error toast, the status toast with Undo, Eject and its fold-out of warnings, and below
// them whatever the frame adds (the bulk bar). Page thread only.

import type { ReactNode } from 'react';
import { plural, translate, translateMessage } from '../i18n';
import { Icon } from '../library/icons';

export interface MessageAreaProps {
  preferenceError: string | null;
  errorText: string | null;
  statusText: string | null;
  warnings: readonly string[];
  busy: boolean;
  undo: boolean;
  eject: boolean;
  onDismissPreference: () => void;
  onDismissError: () => void;
  onDismissStatus: () => void;
  onUndo: () => void;
  onEject: () => void;
  children?: ReactNode;
}

function CloseButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" className="icon-btn small toast-close" aria-label={label} title={label} onClick={onClick}>
      <Icon name="close" size={14} />
    </button>
  );
}

export function MessageArea(props: MessageAreaProps) {
  const { preferenceError, errorText, statusText, warnings, busy } = props;
  const status = statusText !== null || warnings.length > 0;
  return (
    <div className="toasts">
      {preferenceError !== null && (
        <div className="toast" role="alert">
          <p className="toast-text">{preferenceError}</p>
          <CloseButton label={translate('Dismiss')} onClick={props.onDismissPreference} />
        </div>
      )}
      {errorText !== null && (
        <div className="toast error" role="alert">
          <p className="toast-text">{translateMessage(errorText)}</p>
          <CloseButton label={translate('Dismiss error')} onClick={props.onDismissError} />
        </div>
      )}
      {status && (
        <div className="toast" role="status">
          <div className="toast-body">
            <div className="toast-line">
              {busy && <span className="spinner" aria-hidden="true" />}
              {statusText !== null && <p className="toast-text">{statusText}</p>}
              {props.undo && !busy && (
                <button type="button" className="link" onClick={props.onUndo}>
                  {translate('Undo')}
                </button>
              )}
              {props.eject && !busy && (
                <button type="button" className="link" onClick={props.onEject}>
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
          {!busy && <CloseButton label={translate('Dismiss message')} onClick={props.onDismissStatus} />}
        </div>
      )}
      {props.children}
    </div>
  );
}
