import { afterEach, describe, expect, it } from 'vitest';
import { createNativeDialogs, createWebKitTransport, notACommandMessage } from './host';

type Message = { cmd: string; args: Record<string, unknown> };

function fakeWindow(postMessage: (message: Message) => Promise<unknown>) {
  const win = { webkit: { messageHandlers: { kesta: { postMessage } } } } as unknown as Window & typeof globalThis;
  (globalThis as { window?: unknown }).window = win;
  return win;
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe('the WebKit transport', () => {
  it('posts {cmd, args} to the kesta handler and resolves with its answer', async () => {
    const sent: Message[] = [];
    fakeWindow(async (message) => {
      sent.push(message);
      return [1, 2];
    });
    const transport = createWebKitTransport();
    await expect(transport.invoke('list_books', {})).resolves.toEqual([1, 2]);
    expect(sent).toEqual([{ cmd: 'list_books', args: {} }]);
  });

  it('turns the host rejection into the sentence, from an error or a text', async () => {
    fakeWindow(async (message) => {
      throw message.cmd === 'a' ? new Error('Title cannot be empty') : 'not found: book 2';
    });
    const transport = createWebKitTransport();
    await expect(transport.invoke('a', {})).rejects.toBe('Title cannot be empty');
    await expect(transport.invoke('b', {})).rejects.toBe('not found: book 2');
  });

  it('sends once more a message the host refused as no command message, and nothing else', async () => {
    // Each row: the host's refusals in turn (null: it answers), the outcome, the posts made.
    const rows: { name: string; refusals: (Error | string | null)[]; outcome: unknown; posts: number }[] = [
      {
        name: 'damaged on its way once (WebKit rejects with an Error)',
        refusals: [new Error(notACommandMessage), null],
        outcome: { ok: [7] },
        posts: 2,
      },
      {
        name: 'damaged on its way once (a text)',
        refusals: [notACommandMessage, null],
        outcome: { ok: [7] },
        posts: 2,
      },
      {
        name: 'refused so again',
        refusals: [notACommandMessage, notACommandMessage, null],
        outcome: { err: notACommandMessage },
        posts: 2,
      },
      {
        name: 'refused by the command',
        refusals: ['not found: book 2', null],
        outcome: { err: 'not found: book 2' },
        posts: 1,
      },
    ];
    for (const row of rows) {
      let posts = 0;
      fakeWindow(async () => {
        const refusal = row.refusals[posts++];
        if (refusal !== null) throw refusal;
        return [7];
      });
      const outcome = await createWebKitTransport()
        .invoke('list_books', {})
        .then(
          (ok) => ({ ok }),
          (err: unknown) => ({ err }),
        );
      expect({ row: row.name, outcome, posts }).toEqual({ row: row.name, outcome: row.outcome, posts: row.posts });
    }
  });

  it('delivers events of the global event function to the listeners of that name', async () => {
    const win = fakeWindow(async () => null);
    const transport = createWebKitTransport();
    const seen: unknown[] = [];
    const end = await transport.listen('backup-progress', (payload) => seen.push(payload));
    win.__kestaEvent?.('backup-progress', { done: 1, total: 2 });
    win.__kestaEvent?.('sync', { changed: false });
    end();
    win.__kestaEvent?.('backup-progress', { done: 2, total: 2 });
    expect(seen).toEqual([{ done: 1, total: 2 }]);
  });

  it('calls the native dialogs as host operations, leaving unset options out', async () => {
    const sent: Message[] = [];
    fakeWindow(async (message) => {
      sent.push(message);
      return message.cmd === 'host:dialog.open' ? ['/a.epub'] : '/b.zip';
    });
    const dialogs = createNativeDialogs(createWebKitTransport());
    await expect(
      dialogs.open({ multiple: true, filters: [{ name: 'Ebooks', extensions: ['epub'] }] }),
    ).resolves.toEqual(['/a.epub']);
    await expect(dialogs.save({ title: 'Save the backup', defaultPath: undefined })).resolves.toBe('/b.zip');
    expect(sent).toEqual([
      { cmd: 'host:dialog.open', args: { multiple: true, filters: [{ name: 'Ebooks', extensions: ['epub'] }] } },
      { cmd: 'host:dialog.save', args: { title: 'Save the backup' } },
    ]);
  });

  it('rejects commands when the page runs outside the window host', async () => {
    (globalThis as { window?: unknown }).window = {};
    await expect(createWebKitTransport().invoke('list_books', {})).rejects.toBe('The window host is unavailable.');
  });
});
