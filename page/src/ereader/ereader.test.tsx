// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { KindleSettings, ReaderDrive } from '../commands/records';
import { setLanguage } from '../i18n';
import { shimDialogs } from '../library/dialogShim';
import { ConnectReaderDialog, pollInterval } from './ConnectReaderDialog';
import { useKeptPassword } from './ReaderSettingsForm';
import { ReaderSettingsPanel } from './ReaderSettingsPanel';
import { ReaderSetupDialog } from './ReaderSetupDialog';
import {
  formRecord,
  initialForm,
  mailInEffect,
  mailPreset,
  parseAddresses,
  passwordMayStayEmpty,
  savedPasswordApplies,
  serverBlockWanted,
  withSender,
  type KeptPassword,
} from './readerSetup';

beforeAll(shimDialogs);
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const none: KindleSettings = { reader: null, drive: null, method: 'app', mail: null, kesta: [] };
const withMail: KindleSettings = {
  reader: 'kindle',
  drive: null,
  method: 'email',
  mail: {
    kindle: ['me@kindle.com'],
    from: 'me@gmail.com',
    host: 'smtp.gmail.com',
    port: 465,
    username: 'me@gmail.com',
  },
  kesta: [],
};

const kobo: ReaderDrive = { path: '/media/me/KOBOeReader', name: 'KOBOeReader', reader: 'kobo' };
const stick: ReaderDrive = { path: '/media/me/STICK', name: 'STICK', reader: null };

describe('the form model', () => {
  it('splits addresses at commas, semicolons and blanks', () => {
    expect(parseAddresses('a@kindle.com; b@kindle.com,c@kindle.com  d@kindle.com')).toHaveLength(4);
    expect(parseAddresses(' , ,  ;')).toEqual([]);
  });

  it.each([
    [' John@GMAIL.com ', 'Gmail'],
    ['a@gmail.com@other.org', 'Gmail'],
    ['a@other.org@gmail.com', null],
    ['me@icloud.com', 'iCloud'],
    ['me@proton.me', 'Proton'],
    ['no at sign', null],
  ])('finds the provider of %s', (address, provider) => {
    expect(mailPreset(address)?.provider ?? null).toBe(provider);
  });

  it('follows the preset until the user overrides, and a new sender resets the overrides', () => {
    const form = initialForm(withMail, false);
    expect(form.method).toBe('email');
    const sameAfterTrim = withSender({ ...form, host: 'other' }, withMail, ' me@gmail.com ');
    expect(sameAfterTrim.host).toBe('other');
    const moved = withSender({ ...form, host: 'other' }, withMail, 'me@unknown.org');
    expect([moved.host, moved.port, moved.username]).toEqual([null, null, null]);
    expect(mailInEffect(moved)).toMatchObject({ host: '', port: 465, username: 'me@unknown.org' });
    expect(serverBlockWanted('me@unknown.org')).toBe(true);
    expect(serverBlockWanted('me@gmail.com')).toBe(false);
    expect(savedPasswordApplies(form, withMail)).toBe(true);
    expect(savedPasswordApplies({ ...form, host: 'smtp.other.org' }, withMail)).toBe(false);
  });

  it.each([
    ['the keyring keeps it', 'kept', true],
    ['the keyring is locked or cannot say', 'unknown', true],
    ['the keyring has lost it', 'absent', false],
  ] as const)('lets the password stay empty for the saved account when %s', (_what, kept, empty) => {
    const form = initialForm(withMail, false);
    expect(passwordMayStayEmpty(form, withMail, kept)).toBe(empty);
    // Another account always needs its password.
    expect(passwordMayStayEmpty({ ...form, host: 'smtp.other.org' }, withMail, kept)).toBe(false);
  });

  it('asks the keyring about the saved account once, and says unknown until and unless it answers', async () => {
    const asked: string[] = [];
    // Each answer is made when asked: a rejection made ahead would count as unhandled.
    const answers = new Map<string, () => Promise<KeptPassword>>([
      ['me@gmail.com smtp.gmail.com', () => Promise.resolve('absent')],
      ['me@other.org smtp.other.org', () => Promise.reject(new Error('no keyring'))],
    ]);
    const lookup = (username: string, host: string) => {
      asked.push(`${username} ${host}`);
      return answers.get(`${username} ${host}`)?.() ?? Promise.resolve('kept' as const);
    };
    const { result, rerender } = renderHook(
      ({ mail }: { mail: { username: string; host: string } | null }) => useKeptPassword(mail, lookup),
      { initialProps: { mail: null as { username: string; host: string } | null } },
    );
    expect(result.current).toBe('unknown');
    expect(asked).toEqual([]);
    rerender({ mail: { username: 'me@gmail.com', host: 'smtp.gmail.com' } });
    expect(result.current).toBe('unknown');
    await act(async () => {});
    expect(result.current).toBe('absent');
    // The same account in a new record is not asked again.
    rerender({ mail: { username: 'me@gmail.com', host: 'smtp.gmail.com' } });
    rerender({ mail: { username: 'me@other.org', host: 'smtp.other.org' } });
    await act(async () => {});
    expect(result.current).toBe('unknown');
    expect(asked).toEqual(['me@gmail.com smtp.gmail.com', 'me@other.org smtp.other.org']);
  });

  it('keeps the remembered drive only for the same kind and saves the chosen method whatever the kind', () => {
    const saved: KindleSettings = { ...withMail, reader: 'kobo', drive: 'KOBOeReader' };
    const form = initialForm(saved, false);
    expect(formRecord(form, saved).drive).toBe('KOBOeReader');
    expect(formRecord({ ...form, kind: 'tolino' }, saved).drive).toBeNull();
    expect(formRecord(form, saved)).toMatchObject({ method: 'email', mail: mailInEffect(form) });
    expect(initialForm({ ...none, reader: 'kindle' }, false).method).toBe('kesta');
  });
});

describe('ReaderSettingsPanel', () => {
  it('follows settings handed to it later, keeping what the user typed', async () => {
    const onSave = vi.fn(async () => undefined);
    const { rerender } = render(<ReaderSettingsPanel settings={withMail} busy={false} onSave={onSave} />);
    const sender = screen.getByPlaceholderText('you@example.com') as HTMLInputElement;
    fireEvent.change(sender, { target: { value: 'typed@gmail.com' } });
    const moved: KindleSettings = {
      ...withMail,
      kesta: ['new@kindle.com'],
      mail: { ...withMail.mail!, from: 'x@y.org' },
    };
    rerender(<ReaderSettingsPanel settings={moved} busy={false} onSave={onSave} />);
    expect((screen.getByPlaceholderText('you@example.com') as HTMLInputElement).value).toBe('typed@gmail.com');
    expect((screen.getByPlaceholderText('name@kindle.com') as HTMLInputElement).value).toBe('new@kindle.com');
    rerender(<ReaderSettingsPanel settings={{ ...moved, reader: 'kobo' }} busy={false} onSave={onSave} />);
    expect((screen.getByRole('combobox') as HTMLSelectElement).value).toBe('kobo');
  });
});

describe('ReaderSetupDialog', () => {
  it('asks how books get to a Kindle, with Kesta chosen, and saves what was chosen', async () => {
    const onSave = vi.fn(async () => undefined);
    const onClose = vi.fn();
    render(<ReaderSetupDialog settings={none} appMissing onSave={onSave} onClose={onClose} />);
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'kindle' } });
    expect(screen.getByText(/How should your books get to your Kindle/)).toBeTruthy();
    expect((screen.getByRole('radio', { name: /^Kesta/ }) as HTMLInputElement).checked).toBe(true);
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'a@kindle.com, b@kindle.com' } });
    await act(async () => {
      fireEvent.submit(screen.getByRole('combobox').closest('form')!);
    });
    expect(onSave).toHaveBeenCalledWith(
      { reader: 'kindle', drive: null, method: 'kesta', mail: null, kesta: ['a@kindle.com', 'b@kindle.com'] },
      '',
    );
    expect(onClose).toHaveBeenCalled();
  });

  it('shows the cable steps for a Kobo and stays open on a failed save', async () => {
    const onClose = vi.fn();
    const onSave = vi.fn(async () => {
      throw 'The Kindle settings could not be saved: Permission denied (os error 13)';
    });
    render(<ReaderSetupDialog settings={none} appMissing={false} onSave={onSave} onClose={onClose} />);
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'kobo' } });
    expect(screen.getByText('Then tap Connect on the Kobo.')).toBeTruthy();
    await act(async () => {
      fireEvent.submit(screen.getByRole('combobox').closest('form')!);
    });
    expect(screen.getByRole('alert').textContent).toContain('could not be saved');
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('ReaderSettingsPanel', () => {
  it('ignores a second submit while saving and empties the password after', async () => {
    let finish: () => void = () => undefined;
    const onSave = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    render(<ReaderSettingsPanel settings={{ ...withMail, method: 'kesta' }} busy={false} onSave={onSave} />);
    fireEvent.click(screen.getByRole('radio', { name: /Your email/ }));
    const password = document.querySelector('input[type=password]') as HTMLInputElement;
    fireEvent.change(password, { target: { value: 'secret' } });
    const form = password.closest('form')!;
    fireEvent.submit(form);
    fireEvent.submit(form);
    expect(onSave).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: 'Signing in...' })).toBeTruthy();
    await act(async () => finish());
    expect(password.value).toBe('');
  });
});

// The two forms that hold the mail settings, each drawn with the given save; every field
// case runs in both: [form, field label, draw, placeholder].
const forms = [
  [
    'the settings page',
    (onSave: () => Promise<void>) => <ReaderSettingsPanel settings={withMail} busy={false} onSave={onSave} />,
  ],
  [
    'the setup dialog',
    (onSave: () => Promise<void>) => (
      <ReaderSetupDialog settings={withMail} appMissing={false} onSave={onSave} onClose={() => undefined} />
    ),
  ],
] as const;

function inEachForm<P>(fields: readonly (readonly [string, P])[]) {
  return forms.flatMap(([form, draw]) =>
    fields.map(([label, placeholder]) => [form, label, draw, placeholder] as const),
  );
}

describe('a required field inside the closed mail server section', () => {
  const fields = [
    ['Server', 'smtp.example.com'],
    ['User name', null],
  ] as const;

  it.each(inEachForm(fields))(
    '%s: Check and save opens the section and marks an empty %s',
    async (_host, label, draw, placeholder) => {
      const onSave = vi.fn(async () => undefined);
      render(draw(onSave));
      fireEvent.change(document.querySelector('input[type=password]')!, { target: { value: 'secret' } });
      const section = document.querySelector('details.mail-server') as HTMLDetailsElement;
      expect(section.open).toBe(false);
      const field = (
        placeholder === null
          ? section.querySelectorAll('input')[2]
          : section.querySelector(`input[placeholder="${placeholder}"]`)
      ) as HTMLInputElement;
      expect(field.closest('label')!.textContent).toContain(label);
      fireEvent.change(field, { target: { value: '' } });
      await act(async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Check and save' }));
      });
      expect(onSave).not.toHaveBeenCalled();
      expect(section.open).toBe(true);
      expect(document.activeElement).toBe(field);
      expect(field.getAttribute('aria-invalid')).toBe('true');
      expect(field.closest('label')!.textContent).toContain('Fill in this field.');
      // Filled in, the mark goes and the form is sent.
      fireEvent.change(field, { target: { value: 'smtp.gmail.com' } });
      expect(field.getAttribute('aria-invalid')).toBeNull();
      expect(section.textContent).not.toContain('Fill in this field.');
      await act(async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Check and save' }));
      });
      expect(onSave).toHaveBeenCalledTimes(1);
    },
  );

  it('takes the mark away when another sender fills the server in', async () => {
    render(<ReaderSettingsPanel settings={withMail} busy={false} onSave={vi.fn(async () => undefined)} />);
    fireEvent.change(document.querySelector('input[type=password]')!, { target: { value: 'secret' } });
    const server = screen.getByPlaceholderText('smtp.example.com') as HTMLInputElement;
    fireEvent.change(server, { target: { value: '' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Check and save' }));
    });
    expect(server.getAttribute('aria-invalid')).toBe('true');
    fireEvent.change(screen.getByPlaceholderText('you@example.com'), { target: { value: 'other@gmail.com' } });
    expect(server.value).toBe('smtp.gmail.com');
    expect(server.getAttribute('aria-invalid')).toBeNull();
    expect(screen.queryByText('Fill in this field.')).toBeNull();
  });
});

describe("the form's own check of its required fields", () => {
  afterEach(() => setLanguage('en'));
  const fields = [
    ['Kindle email address', 'name@kindle.com'],
    ['Your email address', 'ty@example.com'],
  ] as const;

  // The engine's own check is off (its bubble speaks English whatever the page's
  // language), so an empty field is told only by the form's own, translated mark.
  it.each(inEachForm(fields))(
    '%s: Check and save marks an empty %s in the page language, without the engine bubble',
    async (_host, _label, draw, placeholder) => {
      setLanguage('pl');
      const onSave = vi.fn(async () => undefined);
      render(draw(onSave));
      const form = document.querySelector('form') as HTMLFormElement;
      expect(form.noValidate).toBe(true);
      const password = document.querySelector('input[type=password]') as HTMLInputElement;
      fireEvent.change(password, { target: { value: 'secret' } });
      const field = document.querySelector(`input[placeholder="${placeholder}"]`) as HTMLInputElement;
      fireEvent.change(field, { target: { value: '' } });
      const reported = vi.spyOn(HTMLInputElement.prototype, 'reportValidity');
      await act(async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Sprawdź i zapisz' }));
      });
      expect(onSave).not.toHaveBeenCalled();
      expect(reported).not.toHaveBeenCalled();
      reported.mockRestore();
      expect(document.activeElement).toBe(field);
      expect(field.getAttribute('aria-invalid')).toBe('true');
      expect(field.closest('label')!.textContent).toContain('Uzupełnij to pole.');
      expect(document.body.textContent).not.toContain('Fill in this field.');
      fireEvent.change(field, { target: { value: 'me@gmail.com' } });
      expect(field.getAttribute('aria-invalid')).toBeNull();
      await act(async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Sprawdź i zapisz' }));
      });
      expect(onSave).toHaveBeenCalledTimes(1);
    },
  );
});

describe('ConnectReaderDialog', () => {
  it('finds the reader by itself within one poll and hands it back once', async () => {
    vi.useFakeTimers();
    const answers: ReaderDrive[][] = [[], [stick], [stick, kobo], [kobo]];
    const listDrives = vi.fn(async () => answers.shift() ?? []);
    const onDrive = vi.fn();
    render(
      <ConnectReaderDialog
        reader="kobo"
        known={null}
        onDrive={onDrive}
        onClose={() => undefined}
        listDrives={listDrives}
      />,
    );
    await act(async () => {});
    expect(listDrives).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(pollInterval));
    expect(screen.getByRole('button', { name: 'STICK' })).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(pollInterval));
    expect(onDrive).toHaveBeenCalledWith(kobo, false);
    await act(async () => vi.advanceTimersByTime(5 * pollInterval));
    expect(listDrives).toHaveBeenCalledTimes(3);
    expect(onDrive).toHaveBeenCalledTimes(1);
  });

  it('copies once when a slow poll and a quicker one both find the drive', async () => {
    vi.useFakeTimers();
    const pending: Array<(drives: ReaderDrive[]) => void> = [];
    const listDrives = vi.fn(() => new Promise<ReaderDrive[]>((resolve) => pending.push(resolve)));
    const onDrive = vi.fn();
    render(
      <ConnectReaderDialog
        reader="kobo"
        known={null}
        onDrive={onDrive}
        onClose={() => undefined}
        listDrives={listDrives}
      />,
    );
    await act(async () => vi.advanceTimersByTime(pollInterval));
    expect(pending).toHaveLength(2);
    await act(async () => pending[1]!([kobo]));
    await act(async () => pending[0]!([kobo]));
    expect(onDrive).toHaveBeenCalledTimes(1);
  });

  it('shows a failed poll until the next one works; a picked drive is remembered and ends the polling', async () => {
    vi.useFakeTimers();
    let fail = true;
    const listDrives = vi.fn(async () => {
      if (fail) throw 'Something went wrong';
      return [stick];
    });
    const onDrive = vi.fn();
    const onClose = vi.fn();
    render(
      <ConnectReaderDialog reader="other" known="STICK2" onDrive={onDrive} onClose={onClose} listDrives={listDrives} />,
    );
    await act(async () => {});
    expect(screen.getByRole('alert').textContent).toBe('Something went wrong');
    fail = false;
    await act(async () => vi.advanceTimersByTime(pollInterval));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(onDrive).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'STICK' }));
    expect(onDrive).toHaveBeenCalledWith(stick, true);
    await act(async () => vi.advanceTimersByTime(3 * pollInterval));
    expect(listDrives).toHaveBeenCalledTimes(2);
  });

  it('drops an answer that arrives after the dialog was closed', async () => {
    vi.useFakeTimers();
    const pending: Array<(drives: ReaderDrive[]) => void> = [];
    const onDrive = vi.fn();
    const onClose = vi.fn();
    render(
      <ConnectReaderDialog
        reader="kobo"
        known={null}
        onDrive={onDrive}
        onClose={onClose}
        listDrives={() => new Promise((resolve) => pending.push(resolve))}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onClose).toHaveBeenCalled();
    await act(async () => pending[0]!([kobo]));
    await act(async () => vi.advanceTimersByTime(3 * pollInterval));
    expect(onDrive).not.toHaveBeenCalled();
    expect(pending).toHaveLength(1);
  });

  it('finds another kind only by the remembered name, compared exactly', async () => {
    vi.useFakeTimers();
    const onDrive = vi.fn();
    const { unmount } = render(
      <ConnectReaderDialog
        reader="other"
        known="stick"
        onDrive={onDrive}
        onClose={() => undefined}
        listDrives={async () => [stick]}
      />,
    );
    await act(async () => {});
    expect(onDrive).not.toHaveBeenCalled();
    unmount();
    render(
      <ConnectReaderDialog
        reader="other"
        known="STICK"
        onDrive={onDrive}
        onClose={() => undefined}
        listDrives={async () => [stick]}
      />,
    );
    await act(async () => {});
    expect(onDrive).toHaveBeenCalledWith(stick, false);
  });
});
