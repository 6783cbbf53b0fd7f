// "Connect your e-reader": waits for the reader's drive, asking for the attached drives at
// once and then every 1500 ms, and hands back the first drive of the reader's kind (or with
// the remembered name) by itself; the listed drives can be picked by hand instead. Polls
// overlap when one is slow, but the first that finds the drive stops them all, so a drive
// is handed back once: answers after that, or after the dialog went away, are dropped.

import { useEffect, useRef, useState, type SyntheticEvent } from 'react';
import type { ReaderDrive } from '../commands/records';
import { commands } from '../commands';
import type { ConnectReaderDialogProps } from '../frame/views';
import { pickReaderDrive } from '../frame/operations';
import { readerName } from '../frame/readerLabels';
import { translate, translateMessage } from '../i18n';
import { Icon } from '../library/icons';
import { useModal } from '../library/SmallDialog';
import { TolinoHint } from './ReaderSettingsForm';
import { connectHint } from './readerSetup';
import './ereader.css';

export const pollInterval = 1500;

export function ConnectReaderDialog({
  reader,
  known,
  onDrive,
  onClose,
  listDrives = () => commands.readerDrives(),
}: ConnectReaderDialogProps & { listDrives?: () => Promise<ReaderDrive[]> }) {
  const dialogRef = useRef<HTMLDialogElement>(null);
  const [drives, setDrives] = useState<ReaderDrive[]>([]);
  const [error, setError] = useState<string | null>(null);
  // The newest callbacks, so that a restart is caused only by a new kind or name.
  const handlers = useRef({ onDrive, listDrives });
  handlers.current = { onDrive, listDrives };
  const stopRef = useRef<() => void>(() => undefined);

  useModal(dialogRef);

  useEffect(() => {
    let stopped = false;
    const poll = () => {
      handlers.current.listDrives().then(
        (answer) => {
          if (stopped) return;
          const found = pickReaderDrive(answer, reader, known);
          if (found) {
            stop();
            handlers.current.onDrive(found, false);
            return;
          }
          setDrives(answer);
          setError(null);
        },
        (failure: unknown) => {
          if (!stopped) setError(translateMessage(failure));
        },
      );
    };
    const timer = window.setInterval(poll, pollInterval);
    const stop = () => {
      stopped = true;
      window.clearInterval(timer);
    };
    stopRef.current = stop;
    poll();
    return stop;
  }, [reader, known]);

  const pick = (drive: ReaderDrive) => {
    stopRef.current();
    onDrive(drive, true);
  };
  const close = () => {
    stopRef.current();
    onClose();
  };
  const cancel = (event: SyntheticEvent) => {
    event.preventDefault();
    close();
  };

  const name = readerName(reader);
  return (
    <dialog ref={dialogRef} className="book-dialog small-dialog" aria-labelledby="connect-title" onCancel={cancel}>
      <form onSubmit={(event) => event.preventDefault()}>
        <div className="dialog-header">
          <h2 id="connect-title">
            {name === '' ? translate('Connect your e-reader') : translate('Connect your {reader}', { reader: name })}
          </h2>
          <button type="button" className="icon-btn round" aria-label={translate('Close')} onClick={close}>
            <Icon name="close" />
          </button>
        </div>
        <p>
          {translate('Use its USB cable.')} {translate(connectHint(reader))}
        </p>
        <p className="waiting" role="status">
          <span className="spinner" aria-hidden="true" />
          {translate('Waiting for it. The books are copied as soon as it is there.')}
        </p>
        {drives.length > 0 && (
          <div className="drives">
            <p>{translate('Or is it one of these drives?')}</p>
            {drives.map((drive) => (
              <button key={drive.path} type="button" className="btn ghost" onClick={() => pick(drive)}>
                {drive.name}
              </button>
            ))}
          </div>
        )}
        {reader === 'tolino' && <TolinoHint />}
        {error !== null && (
          <p className="notice error" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-footer">
          <button type="button" className="btn ghost" onClick={close}>
            {translate('Cancel')}
          </button>
        </div>
      </form>
    </dialog>
  );
}
