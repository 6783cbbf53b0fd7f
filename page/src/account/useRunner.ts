// The account views' one runner: one action at a time (the mark is kept outside the
// drawn state too, so a second start in the same moment sees it), the error cleared
// when an action starts and its translated text kept when it fails, busy while it runs.
// After the view has gone, nothing of it is drawn any more, but the work itself (and
// what it hands to the frame) still finishes.

import { useEffect, useRef, useState } from 'react';
import { translateMessage } from '../i18n';

export function useRunner() {
  const running = useRef(false);
  const live = useRef(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  /** Runs `work`; `afterFailure` runs once its error is shown. */
  const run = async (work: () => Promise<void>, afterFailure?: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (failure) {
      if (live.current) setError(translateMessage(failure));
      await afterFailure?.();
    } finally {
      running.current = false;
      if (live.current) setBusy(false);
    }
  };

  return { busy, error, setError, run, live };
}
