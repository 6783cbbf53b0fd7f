// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { SyncStatus } from '../commands/records';
import { formatTime } from '../i18n';
import { shimDialogs } from '../library/dialogShim';
import { callLog } from './callLog';
import { SyncSettings, syncStatusLine, type SyncApi } from './SyncSettings';

beforeAll(shimDialogs);
afterEach(cleanup);

function fakeApi(overrides: Partial<SyncApi> = {}): SyncApi & { calls: string[] } {
  const { calls, track } = callLog();
  return {
    calls,
    keepsAllBooks: track('keepsAllBooks', overrides.keepsAllBooks ?? (async () => true)),
    setKeepsAllBooks: track('setKeepsAllBooks', overrides.setKeepsAllBooks ?? (async () => null)),
    setSync: track('setSync', overrides.setSync ?? (async () => null)),
    syncNow: track('syncNow', overrides.syncNow ?? (async () => null)),
    syncWithThisAccount: track('syncWithThisAccount', overrides.syncWithThisAccount ?? (async () => null)),
  };
}

async function show(sync: SyncStatus, api: SyncApi) {
  render(<SyncSettings sync={sync} busy={false} onError={() => {}} api={api} />);
  await act(async () => {});
}

describe('the status line', () => {
  const cases: [SyncStatus, string][] = [
    [{ state: 'working', file: 3, of: 10 }, 'Moving file 3 of 10...'],
    [{ state: 'working', file: 0, of: 7 }, 'Syncing...'],
    [{ state: 'done', at: 1_700_000_000, note: null }, `Up to date, ${formatTime(1_700_000_000)}.`],
    [{ state: 'off' }, 'Off. Changes on this device stay here.'],
    [
      { state: 'other_account' },
      'This library was synced with another Kesta Account. Switch on to sync it with this one.',
    ],
    [{ state: 'failed', error: 'x' }, ''],
    [{ state: 'unavailable' }, 'Starting...'],
    [{ state: 'keyring_locked' }, 'Waiting for your keyring to be unlocked.'],
  ];
  it.each(cases)('%o', (status, line) => expect(syncStatusLine(status)).toBe(line));
});

describe('SyncSettings', () => {
  it('shows the switch on while starting, and a note under a finished sync', async () => {
    await show(
      { state: 'done', at: 1_700_000_000, note: 'One file is larger than 95 MB and stays on this device.' },
      fakeApi(),
    );
    expect(screen.getByRole('switch').getAttribute('aria-checked')).toBe('true');
    expect(screen.getByText('One file is larger than 95 MB and stays on this device.')).toBeTruthy();
    expect((screen.getByRole('checkbox') as HTMLInputElement).checked).toBe(true);
  });

  it('switches off through the command and leaves the switch to the next status', async () => {
    const api = fakeApi();
    await show({ state: 'unavailable' }, api);
    await act(async () => fireEvent.click(screen.getByRole('switch')));
    expect(api.calls).toContain('setSync(false)');
    expect(screen.getByRole('switch').getAttribute('aria-checked')).toBe('true');
  });

  it('hides the keep-all-books choice while sync is off', async () => {
    await show({ state: 'off' }, fakeApi());
    expect(screen.queryByRole('checkbox')).toBeNull();
  });

  it('turns the checkbox back when the choice could not be stored', async () => {
    const api = fakeApi({
      setKeepsAllBooks: async () => {
        throw new Error('database error: disk full');
      },
    });
    await show({ state: 'done', at: 1, note: null }, api);
    const box = screen.getByRole('checkbox') as HTMLInputElement;
    await act(async () => fireEvent.click(box));
    expect(box.checked).toBe(true);
    expect(screen.getByRole('alert').textContent).toContain('Could not sync: database error: disk full');
    expect(api.calls).not.toContain('syncNow()');
  });

  it('shows a failed sync with a way to try again; a local error goes first', async () => {
    const api = fakeApi({
      syncNow: async () => {
        throw new Error("Kesta's server did not answer in time. Check your internet connection and try again.");
      },
    });
    await show({ state: 'failed', error: 'Your library is too large to sync.' }, api);
    expect(screen.getByRole('status').textContent).toBe('');
    expect(screen.getByRole('alert').textContent).toContain('Your library is too large to sync.');
    await act(async () => fireEvent.click(screen.getByText('Try again')));
    expect(screen.getByRole('alert').textContent).toContain(
      "Kesta's server did not answer in time. Check your internet connection and try again.",
    );
  });

  it('asks before joining a library of another account, and calls nothing when cancelled', async () => {
    const api = fakeApi();
    await show({ state: 'other_account' }, api);
    expect(screen.getByRole('switch').getAttribute('aria-checked')).toBe('false');
    await act(async () => fireEvent.click(screen.getByRole('switch')));
    expect(screen.getByText('Sync with this account?')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('Cancel')));
    expect(api.calls).toEqual(['keepsAllBooks()']);
    await act(async () => fireEvent.click(screen.getByRole('switch')));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Sync' })));
    expect(api.calls).toEqual(['keepsAllBooks()', 'syncWithThisAccount()', 'syncNow()']);
  });
});
