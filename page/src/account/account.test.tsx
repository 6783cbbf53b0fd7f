// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { Account, AccountAnswer } from '../commands/records';
import { setLanguage } from '../i18n';
import { keyringMessageRows } from '../i18n/rows/keyring';
import { shimDialogs } from '../library/dialogShim';
import { callLog } from './callLog';
import { codeToSubmit, legalAddress, type AccountApi } from './accountApi';
import { AccountView } from './AccountView';
import { SignInDialog } from './SignInDialog';

beforeAll(shimDialogs);
afterEach(() => {
  cleanup();
  setLanguage('en');
});

const account: Account = {
  email: 'reader@example.com',
  devices: [
    { id: 'd1', name: 'Laptop', seen: 1_700_000_000, current: true },
    { id: 'd2', name: 'Phone', seen: 1_600_000_000, current: false },
  ],
};

function fakeApi(overrides: Partial<AccountApi> = {}): AccountApi & { calls: string[] } {
  const { calls, track } = callLog();
  return {
    calls,
    account: track('account', overrides.account ?? (async () => account)),
    sendCode: track('sendCode', overrides.sendCode ?? (async () => null)),
    signIn: track('signIn', overrides.signIn ?? (async () => account)),
    signOut: track('signOut', overrides.signOut ?? (async () => null)),
    removeDevice: track('removeDevice', overrides.removeDevice ?? (async () => null)),
    deleteAccount: track('deleteAccount', overrides.deleteAccount ?? (async () => null)),
    openLink: track('openLink', overrides.openLink ?? (async () => null)),
  };
}

// Lets every pending answer arrive.
const settle = () => act(async () => {});

describe('codeToSubmit', () => {
  it.each([
    ['', '123 456', '123456', 'six digits typed with a blank sign in at once'],
    ['12345', '123456', '123456', 'the sixth digit'],
    ['1234', '12345', null, 'five digits wait'],
    ['1234567', '123456', '123456', 'seven back to the same six: the digits before were seven'],
    ['123456', '123456x', null, 'the same six digits again'],
    ['', '123456789', null, 'nine pasted digits never sign in by themselves'],
  ] as [string, string, string | null, string][])('%s -> %s', (before, after, expected) => {
    expect(codeToSubmit(before, after)).toBe(expected);
  });
});

describe('legalAddress', () => {
  it('has a language part except in English', () => {
    expect(legalAddress('terms', 'en')).toBe('https://kesta.app/terms');
    expect(legalAddress('privacy', 'pl')).toBe('https://kesta.app/pl/privacy');
  });
});

describe('SignInDialog', () => {
  const open = (
    api: AccountApi,
    purpose: 'create' | 'log-in',
    props: Partial<Parameters<typeof SignInDialog>[0]> = {},
  ) =>
    render(
      <SignInDialog
        purpose={purpose}
        account={null}
        onAccount={props.onAccount ?? (() => {})}
        onKindle={props.onKindle ?? (() => {})}
        onClose={props.onClose ?? (() => {})}
        api={api}
      />,
    );

  const submitEmail = async (email: string) => {
    fireEvent.change(screen.getByRole('textbox'), { target: { value: email } });
    await act(async () => {
      fireEvent.submit(screen.getByRole('button', { name: 'Continue' }).closest('form') as HTMLFormElement);
    });
  };

  it('signs in the moment the sixth digit is typed, once, and closes when logging in', async () => {
    let finish: (value: Account) => void = () => {};
    const api = fakeApi({ signIn: () => new Promise<Account>((resolve) => (finish = resolve)) });
    const onAccount = vi.fn();
    const onClose = vi.fn();
    open(api, 'log-in', { onAccount, onClose });
    await submitEmail('  reader@example.com ');
    expect(api.calls).toEqual(['sendCode(reader@example.com,en)']);
    const code = screen.getByPlaceholderText('000000');
    fireEvent.change(code, { target: { value: '12345' } });
    expect(api.calls).toHaveLength(1);
    fireEvent.change(code, { target: { value: '123 456' } });
    // Enter during the check, and a second automatic submission, are dropped.
    fireEvent.submit(code.closest('form') as HTMLFormElement);
    fireEvent.change(code, { target: { value: '1234567' } });
    fireEvent.change(code, { target: { value: '123456' } });
    expect(api.calls).toEqual(['sendCode(reader@example.com,en)', 'signIn(reader@example.com,123456)']);
    expect((screen.getByRole('button', { name: 'Checking...' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => finish(account));
    expect(onAccount).toHaveBeenCalledWith(account);
    expect(onClose).toHaveBeenCalled();
  });

  it('creating ends on the thank-you step; a failure keeps the typed code', async () => {
    let fail = true;
    const api = fakeApi({
      signIn: async () => {
        if (fail) throw 'That is not the code. Check the newest email from Kesta.';
        return account;
      },
    });
    const onKindle = vi.fn();
    const onClose = vi.fn();
    open(api, 'create', { onKindle, onClose });
    expect(screen.getByText('By creating an account, you agree to the terms.')).toBeTruthy();
    await submitEmail('reader@example.com');
    fireEvent.change(screen.getByPlaceholderText('000000'), { target: { value: '11111' } });
    await act(async () => {
      fireEvent.submit(screen.getByPlaceholderText('000000').closest('form') as HTMLFormElement);
    });
    expect(api.calls.at(-1)).toBe('signIn(reader@example.com,11111)');
    expect(screen.getByRole('alert').textContent).toBe('That is not the code. Check the newest email from Kesta.');
    expect((screen.getByPlaceholderText('000000') as HTMLInputElement).value).toBe('11111');

    fail = false;
    fireEvent.change(screen.getByPlaceholderText('000000'), { target: { value: '111111' } });
    await settle();
    expect(screen.getByRole('heading').textContent).toBe('Your Kesta Account is active');
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Set up Send to Kindle' }));
    expect(onClose).toHaveBeenCalled();
    expect(onKindle).toHaveBeenCalled();
  });

  it('a new code empties the field; another address keeps the one typed', async () => {
    const api = fakeApi();
    open(api, 'log-in');
    await submitEmail('reader@example.com');
    fireEvent.change(screen.getByPlaceholderText('000000'), { target: { value: '12' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Send a new code' })));
    expect((screen.getByPlaceholderText('000000') as HTMLInputElement).value).toBe('');
    fireEvent.click(screen.getByRole('button', { name: 'Use another address' }));
    expect((screen.getByRole('textbox') as HTMLInputElement).value).toBe('reader@example.com');
  });

  it('hands the account to the frame even when closed while signing in', async () => {
    let finish: (value: Account) => void = () => {};
    const api = fakeApi({ signIn: () => new Promise<Account>((resolve) => (finish = resolve)) });
    const onAccount = vi.fn();
    const view = open(api, 'log-in', { onAccount });
    await submitEmail('reader@example.com');
    fireEvent.change(screen.getByPlaceholderText('000000'), { target: { value: '654321' } });
    view.unmount();
    await act(async () => finish(account));
    expect(onAccount).toHaveBeenCalledWith(account);
  });

  it('a legal link that cannot open shows its address instead', async () => {
    const api = fakeApi({ openLink: async () => Promise.reject('no browser') });
    open(api, 'create');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Privacy policy' })));
    expect(api.calls).toContain('openLink(https://kesta.app/privacy)');
    expect(screen.getByText('kesta.app/privacy')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Privacy policy' })).toBeNull();
  });
});

describe('AccountView', () => {
  const show = (api: AccountApi, onAccount: (a: AccountAnswer) => void, current: AccountAnswer | undefined) =>
    render(
      <AccountView
        sync={{ state: 'unavailable' }}
        account={current}
        onAccount={onAccount}
        onKindle={() => {}}
        api={api}
      />,
    );

  it('asks for the account when shown and lists the devices', async () => {
    const api = fakeApi();
    const onAccount = vi.fn();
    show(api, onAccount, account);
    await settle();
    expect(api.calls).toEqual(['account()']);
    expect(onAccount).toHaveBeenCalledWith(account);
    expect(screen.getByText('This device')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: /^Log out/ }).map((b) => b.getAttribute('aria-label'))).toEqual([
      null,
      'Log out Phone',
    ]);
  });

  it('logging out needs no further request; removing a device asks the account again', async () => {
    const api = fakeApi();
    const onAccount = vi.fn();
    show(api, onAccount, account);
    await settle();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Log out Phone' })));
    expect(api.calls).toEqual(['account()', 'removeDevice(d2)', 'account()']);
    await act(async () => fireEvent.click(screen.getByText('Log out', { selector: '.setting button' })));
    expect(api.calls.slice(3)).toEqual(['signOut()']);
    expect(onAccount).toHaveBeenLastCalledWith(null);
  });

  it('a failed action shows its error and refreshes the account', async () => {
    const logged = 'You have been logged out. Log in again in the settings.';
    let signedIn = true;
    const api = fakeApi({
      account: async () => (signedIn ? account : null),
      removeDevice: async () => {
        signedIn = false;
        throw logged;
      },
    });
    const onAccount = vi.fn();
    show(api, onAccount, account);
    await settle();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Log out Phone' })));
    expect(screen.getByRole('alert').textContent).toBe(logged);
    expect(onAccount).toHaveBeenLastCalledWith(null);
  });

  it('a failed deletion is shown once, in its dialog, which stays open', async () => {
    const api = fakeApi({
      deleteAccount: async () =>
        Promise.reject("Kesta's server could not be reached. Check your internet connection and try again."),
    });
    const onAccount = vi.fn();
    show(api, onAccount, account);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Delete account...' }));
    await act(async () => {
      fireEvent.submit(screen.getByRole('button', { name: 'Delete account' }).closest('form') as HTMLFormElement);
    });
    expect(screen.getAllByRole('alert')).toHaveLength(1);
    expect(screen.getByRole('alert').closest('dialog')).not.toBeNull();
    expect(screen.getByText('Delete your Kesta Account?')).toBeTruthy();
    expect(onAccount).not.toHaveBeenCalledWith(null);
  });

  it('signed out, it offers to create an account or log in', async () => {
    const api = fakeApi({ account: async () => null });
    show(api, () => {}, null);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Log in' }));
    expect(screen.getByRole('heading', { name: 'Log in to Kesta' })).toBeTruthy();
  });

  it('while the account is not known, a failure offers to try again', async () => {
    const api = fakeApi({ account: async () => Promise.reject('The keychain is unavailable: locked') });
    show(api, () => {}, undefined);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('The keychain is unavailable: locked');
    expect(screen.getByRole('button', { name: 'Try again' })).toBeTruthy();
  });

  // The program's sentences for a keyring it cannot use, shown whole in the page's
  // language: no system text, and no prefix said twice.
  it.each([
    ['en', 0],
    ['pl', 1],
    ['de', 2],
  ] as const)('says in %s what to do about the keyring', async (language, column) => {
    setLanguage(language);
    for (const row of keyringMessageRows) {
      cleanup();
      const api = fakeApi({ account: async () => Promise.reject(row[0]) });
      show(api, () => {}, undefined);
      await settle();
      const said = screen.getByRole('alert').textContent ?? '';
      expect(said).toBe(row[column]);
      const opening = said.split(' ').slice(0, 3).join(' ');
      expect(said.indexOf(opening, 1), `${language}: ${said}`).toBe(-1);
    }
  });

  describe('with the session in a locked keyring', () => {
    const locked: AccountAnswer = { keyring: 'locked' };

    it('says the keyring must be unlocked, never that nobody is signed in', async () => {
      const api = fakeApi({ account: async () => locked });
      show(api, () => {}, locked);
      await settle();
      expect(api.calls).toEqual(['account()']);
      expect(screen.getByText(/your keyring is locked/)).toBeTruthy();
      expect(screen.getAllByRole('button').map((button) => button.textContent)).toEqual(['Unlock keyring']);
      expect(screen.queryByText('Looking for your account...')).toBeNull();
      expect(screen.queryByRole('alert')).toBeNull();
    });

    it.each([
      ['the user unlocks it: the account', account, 'reader@example.com'],
      ['the user refuses the prompt: still locked', locked, 'Unlock keyring'],
    ] as const)('asks once per click; %s', async (_, answer, shown) => {
      let asked: AccountAnswer = locked;
      const api = fakeApi({ account: async (unlock) => (unlock ? answer : locked) });
      const onAccount = vi.fn((a: AccountAnswer) => {
        asked = a;
      });
      const { rerender } = show(api, onAccount, locked);
      await settle();
      const button = screen.getByRole('button', { name: 'Unlock keyring' });
      fireEvent.click(button);
      // A second click while the first is asked makes no second prompt.
      fireEvent.click(button);
      await settle();
      expect(api.calls).toEqual(['account()', 'account(true)']);
      rerender(
        <AccountView
          sync={{ state: 'unavailable' }}
          account={asked}
          onAccount={onAccount}
          onKindle={() => {}}
          api={api}
        />,
      );
      expect(screen.getByText(shown)).toBeTruthy();
      expect(screen.queryByRole('alert')).toBeNull();
    });
  });
});
