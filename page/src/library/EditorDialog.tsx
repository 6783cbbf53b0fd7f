// The frame the page's editor dialogs share (a book's details, a collection): a modal
// dialog holding one form, a header with the title and a close button, the editor's own
// fields, the error of the last save or removal, and the editor's footer. The standard
// footer (a removal button that asks first, Cancel, Save) and the two buttons of the
// removal's confirmation are shared too. Every button is disabled while an action runs;
// Escape is the editor's own handler, since each editor ends its inner steps first.

import { useRef, type FormEvent, type ReactNode, type Ref, type SyntheticEvent } from 'react';
import { Icon } from './icons';
import { useModal } from './SmallDialog';
import { translate } from './text';

export interface EditorDialogProps {
  /** The editor's own class, beside the class all book dialogs share. */
  className: string;
  /** The heading's id, which names the dialog. */
  titleId: string;
  title: string;
  /** An action runs: the close button is disabled. */
  running: boolean;
  error: string | null;
  onClose: () => void;
  /** Escape. */
  onCancel: (event: SyntheticEvent) => void;
  onSubmit: (event: FormEvent) => void;
  /** The editor's fields (and whatever it shows in their place). */
  children: ReactNode;
  /** The buttons below the error: an `EditorFooter`, or a confirmation. */
  footer: ReactNode;
}

export function EditorDialog({
  className,
  titleId,
  title,
  running,
  error,
  onClose,
  onCancel,
  onSubmit,
  children,
  footer,
}: EditorDialogProps) {
  const dialogRef = useRef<HTMLDialogElement>(null);
  useModal(dialogRef);
  return (
    <dialog ref={dialogRef} className={`book-dialog ${className}`} aria-labelledby={titleId} onCancel={onCancel}>
      <form onSubmit={onSubmit}>
        <div className="dialog-header">
          <h2 id={titleId}>{title}</h2>
          <button
            type="button"
            className="icon-btn"
            aria-label={translate('Close editor')}
            disabled={running}
            onClick={onClose}
          >
            <Icon name="close" size={16} />
          </button>
        </div>
        {children}
        {error !== null && (
          <p className="notice error" role="alert">
            {error}
          </p>
        )}
        {footer}
      </form>
    </dialog>
  );
}

export interface EditorFooterProps {
  running: boolean;
  /** The save button's label. */
  save: string;
  onClose: () => void;
  /** The button that asks to remove the edited thing; none for a new one. */
  removal: {
    label: string;
    className: string;
    buttonRef?: Ref<HTMLButtonElement>;
    onClick: () => void;
  } | null;
}

/** The editor's footer: the removal button, Cancel and Save. */
export function EditorFooter({ running, save, onClose, removal }: EditorFooterProps) {
  return (
    <div className="dialog-footer">
      {removal && (
        <button
          ref={removal.buttonRef}
          type="button"
          className={`btn ghost ${removal.className}`}
          disabled={running}
          onClick={removal.onClick}
        >
          {removal.label}
        </button>
      )}
      <button type="button" className="btn ghost" disabled={running} onClick={onClose}>
        {translate('Cancel')}
      </button>
      <button type="submit" className="btn" disabled={running}>
        {running ? translate('Saving...') : save}
      </button>
    </div>
  );
}

export interface ConfirmButtonsProps {
  running: boolean;
  /** The button that keeps the thing, and its handler. */
  keep: string;
  keepRef?: Ref<HTMLButtonElement>;
  onKeep: () => void;
  /** The removal's button, its label while it runs, and the removal. */
  confirm: string;
  working: string;
  onConfirm: () => void;
}

/** The two buttons of a removal's confirmation: keep it, or remove it. */
export function ConfirmButtons({ running, keep, keepRef, onKeep, confirm, working, onConfirm }: ConfirmButtonsProps) {
  return (
    <>
      <button ref={keepRef} type="button" className="btn ghost" disabled={running} onClick={onKeep}>
        {keep}
      </button>
      <button type="button" className="btn danger" disabled={running} onClick={onConfirm}>
        {running ? working : confirm}
      </button>
    </>
  );
}
