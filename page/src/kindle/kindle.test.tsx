// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { BookRecord, KindleSettings, MailSettings } from '../commands/records';
import { deferred } from '../frame/testFrame';
import { setLanguage } from '../i18n';
import { keyringMessageRows } from '../i18n/rows/keyring';
import { shimDialogs } from '../library/dialogShim';
import { amazonSettingsPage, firstAmazonSite, KestaDeliverySteps, type KestaDeliveryApi } from './KestaDeliverySteps';
import { KindleReaderSettingsPanel, KindleReaderSetupDialog } from './KindleSettingsHosts';
import { SendByEmailDialog } from './SendByEmailDialog';

beforeAll(shimDialogs);
afterEach(() => {
  cleanup();
  setLanguage('en');
});

function fakeApi(overrides: Partial<KestaDeliveryApi> = {}): KestaDeliveryApi & { sent: unknown[][] } {
  const sent: unknown[][] = [];
  return {
    sent,
    kindleDelivery: overrides.kindleDelivery ?? (async () => ({ sender: 'books-1@kesta.app' })),
    sendTestBook:
      overrides.sendTestBook ??
      (async (...args) => {
        sent.push(args);
        return null;
      }),
    openLink: overrides.openLink ?? (async () => null),
    copy: overrides.copy ?? (async () => undefined),
  };
}

function Steps({ api, initial = '' }: { api: KestaDeliveryApi; initial?: string }) {
  // The form owns the addresses text; a small host stands in for it.
  const [text, setText] = useState(initial);
  const addresses = text
    .split(/[\s,;]+/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
  return <KestaDeliverySteps text={text} addresses={addresses} onText={setText} api={api} />;
}

describe('KestaDeliverySteps', () => {
  it('keeps the test button disabled until the sender address has arrived, whatever is typed', async () => {
    const delivery = deferred<{ sender: string }>();
    const api = fakeApi({ kindleDelivery: () => delivery.promise });
    render(<Steps api={api} initial="kim@kindle.com" />);
    const button = screen.getByRole('button', { name: 'Send a test book' });
    expect(screen.getByText('Getting your address...')).toBeTruthy();
    expect(button).toHaveProperty('disabled', true);
    await act(async () => delivery.resolve({ sender: 'books-1@kesta.app' }));
    expect(screen.getByText('books-1@kesta.app')).toBeTruthy();
    expect(button).toHaveProperty('disabled', false);
    fireEvent.change(screen.getByRole('textbox'), { target: { value: ' , ;' } });
    expect(button).toHaveProperty('disabled', true);
  });

  it('says on its first look, in the page language, that no keyring is running', async () => {
    setLanguage('pl');
    const missing = keyringMessageRows.find(([english]) => english.includes('is not running'));
    if (!missing) throw new Error('the table has no sentence for a keyring that is not running');
    const api = fakeApi({
      kindleDelivery: async () => {
        throw missing[0];
      },
    });
    render(<Steps api={api} initial="kim@kindle.com" />);
    await act(async () => {});
    expect(screen.getByRole('alert').textContent).toBe(`${missing[1]} Spróbuj ponownie`);
    expect(screen.queryByRole('button', { name: 'Pokaż mój adres Kesta' })).toBeNull();
  });

  it('asks for the address quietly, and raises the keyring only when the user fetches it', async () => {
    const asked: boolean[] = [];
    const api = fakeApi({
      kindleDelivery: async (ask) => {
        asked.push(ask);
        if (!ask) return { sender: null };
        if (asked.length === 2) throw 'Your keyring is still locked. Unlock it when your desktop asks, then try again.';
        return { sender: 'books-3@kesta.app' };
      },
    });
    render(<Steps api={api} initial="kim@kindle.com" />);
    await act(async () => {});
    // No key without a prompt: the view says so and waits for the user.
    expect(asked).toEqual([false]);
    expect(screen.queryByText('Getting your address...')).toBeNull();
    expect(screen.getByText(/Your system may ask you to unlock the keyring or to create one\./)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Send a test book' })).toHaveProperty('disabled', true);

    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Show my Kesta address' })));
    expect(screen.getByRole('alert').textContent).toContain(
      'Your keyring is still locked. Unlock it when your desktop asks, then try again.',
    );
    // Trying again asks the same way the user chose.
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Try again' })));
    expect(asked).toEqual([false, true, true]);
    expect(screen.getByText('books-3@kesta.app')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Show my Kesta address' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Send a test book' })).toHaveProperty('disabled', false);
  });

  it('shows a failed address request with Try again, and the address after a later success', async () => {
    let calls = 0;
    const api = fakeApi({
      kindleDelivery: async () => {
        calls += 1;
        if (calls === 1) throw "Kesta's server did not answer in time. Check your internet connection and try again.";
        return { sender: 'books-2@kesta.app' };
      },
    });
    render(<Steps api={api} />);
    await act(async () => {});
    expect(screen.getByRole('alert').textContent).toContain(
      "Kesta's server did not answer in time. Check your internet connection and try again.",
    );
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Try again' })));
    expect(screen.getByText('books-2@kesta.app')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Try again' })).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('copies the address once and shows a clipboard failure without Try again', async () => {
    const copied: string[] = [];
    const api = fakeApi({ copy: async (text) => void copied.push(text) });
    render(<Steps api={api} />);
    await act(async () => {});
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy' })));
    expect(copied).toEqual(['books-1@kesta.app']);
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    cleanup();

    render(<Steps api={fakeApi({ copy: async () => Promise.reject('The clipboard is not available.') })} />);
    await act(async () => {});
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy' })));
    expect(screen.getByRole('alert').textContent).toContain('The clipboard is not available.');
    expect(screen.queryByRole('button', { name: 'Try again' })).toBeNull();
  });

  it('starts on the store of the interface language and opens its settings page', async () => {
    expect([firstAmazonSite('de'), firstAmazonSite('es'), firstAmazonSite('pl'), firstAmazonSite('pt')]).toEqual([
      'de',
      'es',
      'com',
      'com',
    ]);
    setLanguage('de');
    const opened: string[] = [];
    render(<Steps api={fakeApi({ openLink: async (url) => void opened.push(url) })} />);
    await act(async () => {});
    const select = screen.getByRole('combobox') as HTMLSelectElement;
    expect(select.value).toBe('de');
    fireEvent.change(select, { target: { value: 'co.uk' } });
    await act(async () => fireEvent.click(screen.getAllByRole('button')[1]!));
    expect(opened).toEqual(['https://www.amazon.co.uk/hz/mycd/myx#/home/settings/pdoc']);
    expect(amazonSettingsPage('com.br')).toBe('https://www.amazon.com.br/hz/mycd/myx#/home/settings/pdoc');
  });

  it('sends the test book with the typed addresses and shows the outcome; editing clears it', async () => {
    const answer = deferred<null>();
    const api = fakeApi({
      sendTestBook: (...args) => {
        api.sent.push(args);
        return answer.promise;
      },
    });
    render(<Steps api={api} initial="a@kindle.com; b@kindle.com, c@kindle.com  d@kindle.com" />);
    await act(async () => {});
    fireEvent.click(screen.getByRole('button', { name: 'Send a test book' }));
    expect(screen.getByRole('button', { name: 'Sending...' })).toHaveProperty('disabled', true);
    expect(api.sent).toEqual([
      [
        ['a@kindle.com', 'b@kindle.com', 'c@kindle.com', 'd@kindle.com'],
        'Kesta test',
        'It works. Books you send from Kesta will arrive here.',
        'en',
      ],
    ]);
    await act(async () => answer.reject('Kesta can send to three Kindles at most.'));
    expect(screen.getByRole('alert').textContent).toBe('Kesta can send to three Kindles at most.');
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'a@kindle.com' } });
    expect(screen.queryByRole('alert')).toBeNull();

    api.sendTestBook = async () => null;
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Send a test book' })));
    expect(screen.getByRole('status').textContent).toContain('Sent. It should be on your Kindle in a few minutes.');
  });
});

describe('SendByEmailDialog', () => {
  const mail: MailSettings = {
    kindle: ['kim@kindle.com', 'lee@kindle.com'],
    from: 'Kim <kim@example.com>',
    host: 'smtp.example.com',
    port: 587,
    username: 'kim',
  };
  const book = (id: number, title: string) => ({ id, metadata: { title } }) as unknown as BookRecord;

  it('lists the books and who sends to whom; Send, Change and Cancel do what they say', async () => {
    const onSend = vi.fn();
    const onSettings = vi.fn();
    const onClose = vi.fn();
    render(
      <SendByEmailDialog
        books={[book(1, 'First'), book(2, 'Second')]}
        mail={mail}
        onSend={onSend}
        onSettings={onSettings}
        onClose={onClose}
      />,
    );
    expect(screen.getByText('Email 2 books to your Kindle?')).toBeTruthy();
    expect(screen.getAllByRole('listitem').map((item) => item.textContent)).toEqual(['First', 'Second']);
    expect(screen.getByText(/From Kim <kim@example.com> to kim@kindle.com, lee@kindle.com\./)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Change' }));
    expect(onSettings).toHaveBeenCalledTimes(1);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Send' })));
    expect(onSend).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalled();
  });
});

describe('the settings form hosts', () => {
  const kesta: KindleSettings = {
    reader: 'kindle',
    drive: null,
    method: 'kesta',
    mail: null,
    kesta: ['kim@kindle.com'],
  };

  it("show the setup steps of Kesta's service in the dialog and in the settings section", async () => {
    render(<KindleReaderSettingsPanel settings={kesta} busy={false} onSave={async () => undefined} />);
    await act(async () => {});
    expect(screen.getByText('Approve your Kesta address at Amazon')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Send a test book' })).toBeTruthy();
    cleanup();
    render(
      <KindleReaderSetupDialog settings={kesta} appMissing={false} onSave={async () => undefined} onClose={() => {}} />,
    );
    await act(async () => {});
    expect(screen.getByText('Approve your Kesta address at Amazon')).toBeTruthy();
    expect((screen.getByPlaceholderText('name@kindle.com') as HTMLInputElement).value).toBe('kim@kindle.com');
  });
});
