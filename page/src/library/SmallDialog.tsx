// The page's generic small modal dialog: a title, fields, an error notice, Cancel and
// one action. The action runs once at a time (a second Enter while it runs starts
// nothing); when it finishes the dialog closes, when it fails the error shows and the
// dialog stays. Used by the bulk dialogs and by other views' confirmations.

import { useEffect, useRef, useState, type FormEvent, type ReactNode, type SyntheticEvent } from 'react';
import { translate, translateMessage } from './text';
import './dialogs.css';

export interface SmallDialogProps {
  title: string;
  /** The action button's label, and its label while the action runs. */
  action: string;
  working: string;
  danger?: boolean;
  /** The action button is enabled. */
  ready?: boolean;
  /** A wider dialog for a set of choice cards. */
  wide?: boolean;
  onClose: () => void;
  /**
   * The form's own check of its fields, run before the action: false stops it (and the
   * check has marked what is wrong). Given one, the engine's own check (whose bubble is
   * not in the user's language) is off.
   */
  check?: (form: HTMLFormElement) => boolean;
  /** Resolves when the action has finished; rejects with the error to show. */
  onSubmit: () => Promise<unknown> | unknown;
  children?: ReactNode;
}

/** Opens a dialog element as a modal one where the engine can, and closes it on the way out. */
export function useModal(ref: React.RefObject<HTMLDialogElement>): void {
  useEffect(() => {
    const dialog = ref.current;
    if (dialog && typeof dialog.showModal === 'function' && !dialog.open) dialog.showModal();
    return () => {
      if (dialog && typeof dialog.close === 'function' && dialog.open) dialog.close();
    };
  }, [ref]);
}

/** The first input that is checked or is not a radio button, else the given fallback. */
export function firstFocus(root: HTMLElement, fallback: HTMLElement | null): HTMLElement | null {
  const inputs = root.querySelectorAll<HTMLInputElement>('input, select, textarea');
  for (const input of Array.from(inputs)) {
    if (input.disabled) continue;
    if (input.type !== 'radio' || input.checked) return input;
  }
  return fallback;
}

/**
 * An action a dialog runs once at a time (a second start while it runs starts nothing):
 * when it finishes the dialog closes, when it fails its translated error shows and the
 * dialog stays. `cancel` is the dialog's Escape handler, ignored while the action runs.
 */
export function useDialogAction(onClose: () => void) {
  // Kept outside the drawn state too, so that two starts in one moment start one run.
  const runningRef = useRef(false);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const run = async (work: () => Promise<unknown> | unknown) => {
    if (runningRef.current) return;
    runningRef.current = true;
    setRunning(true);
    setError(null);
    try {
      await work();
      if (live.current) onClose();
    } catch (failure) {
      if (live.current) setError(translateMessage(failure));
    } finally {
      runningRef.current = false;
      if (live.current) setRunning(false);
    }
  };

  const cancel = (event: SyntheticEvent) => {
    // Escape: the browser's own closing is replaced by ours, and ignored mid-action.
    event.preventDefault();
    if (!runningRef.current) onClose();
  };

  return { running, isRunning: () => runningRef.current, error, setError, run, cancel };
}

export function SmallDialog(props: SmallDialogProps) {
  const {
    title,
    action,
    working,
    danger = false,
    ready = true,
    wide = false,
    onClose,
    onSubmit,
    check,
    children,
  } = props;
  const dialogRef = useRef<HTMLDialogElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const { running, error, run, cancel } = useDialogAction(onClose);

  useModal(dialogRef);
  useEffect(() => {
    const dialog = dialogRef.current;
    if (dialog) firstFocus(dialog, cancelRef.current)?.focus();
  }, []);

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (!ready || (check && !check(event.currentTarget))) return;
    void run(onSubmit);
  };

  return (
    <dialog
      ref={dialogRef}
      className={wide ? 'book-dialog small-dialog wide' : 'book-dialog small-dialog'}
      aria-labelledby="bulk-title"
      onCancel={cancel}
    >
      <form noValidate={check !== undefined} onSubmit={submit}>
        <div className="dialog-header">
          <h2 id="bulk-title">{title}</h2>
        </div>
        <fieldset className="dialog-fields" disabled={running}>
          {children}
        </fieldset>
        {error !== null && (
          <p className="notice error" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-footer">
          <button type="button" className="btn ghost" ref={cancelRef} disabled={running} onClick={onClose}>
            {translate('Cancel')}
          </button>
          <button type="submit" className={danger ? 'btn danger' : 'btn'} disabled={running || !ready}>
            {running ? working : action}
          </button>
        </div>
      </form>
    </dialog>
  );
}
