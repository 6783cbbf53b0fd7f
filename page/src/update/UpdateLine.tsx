// The update part of the settings' version line: the offer of an update the frame
// knows of, or the check for one. A check's answer goes to the frame, which keeps it for
// the sidebar and this line; a failed check goes to the frame's error toast and the
// button can be used again.

import { useEffect, useRef, useState } from 'react';
import { commands } from '../commands';
import type { UpdateOffer } from '../commands/records';
import { failure, translate } from '../i18n';
import type { UpdateLineProps as SlotProps } from '../settings/slots';

export interface UpdateLineProps extends SlotProps {
  /** The check; the program's `check_update` unless a test gives another. */
  check?: () => Promise<UpdateOffer | null>;
}

type CheckState = 'idle' | 'now' | 'newest';

export function UpdateLine({
  update,
  busy,
  onUpdate,
  onFound,
  onError,
  check = commands.checkUpdate,
}: UpdateLineProps) {
  const [checking, setChecking] = useState<CheckState>('idle');
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const runCheck = async () => {
    setChecking('now');
    try {
      const found = await check();
      onFound(found);
      if (live.current) setChecking('newest');
    } catch (error) {
      if (live.current) setChecking('idle');
      onError(failure('Could not check for updates: {reason}', error));
    }
  };

  if (update) {
    return (
      <>
        <button type="button" className="btn" disabled={busy} onClick={onUpdate}>
          {translate('Update to {version}', { version: update.version })}
        </button>
        {update.by_itself && <span>{translate('Or just close Kesta: the next start is the new version.')}</span>}
      </>
    );
  }
  return (
    <>
      <button type="button" className="btn ghost" disabled={checking === 'now'} onClick={() => void runCheck()}>
        {checking === 'now' ? translate('Checking...') : translate('Check for updates')}
      </button>
      {checking === 'newest' && <span>{translate('Kesta is up to date.')}</span>}
    </>
  );
}
