// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { CollectionEditor } from './CollectionEditor';
import { shimDialogs } from './dialogShim';
import { RemovedBooks } from './RemovedBooks';
import { book } from './testBooks';
import type { RemovedBook } from './types';

beforeAll(shimDialogs);
afterEach(cleanup);

const noop = () => {};

const library = [
  book({
    id: 1,
    title: 'Dune',
    authors: ['Frank Herbert'],
    files: [
      { format: 'epub', protection: 'none' },
      { format: 'pdf', protection: 'none' },
    ],
  }),
  book({ id: 2, title: 'Emma', authors: ['Jane Austen'] }),
  book({ id: 3, title: 'Dune Messiah', authors: ['Frank Herbert'] }),
];

const submit = async () => {
  await act(async () => {
    fireEvent.submit(screen.getByRole('button', { name: 'Save collection' }).closest('form') as HTMLFormElement);
  });
};

describe('CollectionEditor', () => {
  it('keeps books ticked outside the current search, in the order they were ticked', async () => {
    const onSave = vi.fn();
    const onClose = vi.fn();
    render(
      <CollectionEditor
        collection={null}
        initialBooks={[3]}
        books={library}
        onClose={onClose}
        onSave={onSave}
        onDelete={() => {}}
      />,
    );
    expect(screen.getByRole('heading').textContent).toBe('New collection');
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Collection name' }));
    expect(screen.getByText('1 selected · 3 shown')).toBeTruthy();
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'emma' } });
    expect(screen.getByText('1 selected · 1 shown')).toBeTruthy();
    fireEvent.click(screen.getByRole('checkbox', { name: /Emma/ }));
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'zzz' } });
    expect(screen.getByText('No matches. Books selected outside this search stay in the collection.')).toBeTruthy();
    fireEvent.change(screen.getByRole('textbox', { name: 'Collection name' }), { target: { value: '  Weekend  ' } });
    await submit();
    expect(onSave).toHaveBeenCalledWith({ name: 'Weekend', book_ids: [3, 2] });
    expect(onClose).toHaveBeenCalled();
  });

  it('refuses a name of only spaces without sending anything', async () => {
    const onSave = vi.fn();
    render(
      <CollectionEditor collection={null} books={library} onClose={() => {}} onSave={onSave} onDelete={() => {}} />,
    );
    fireEvent.change(screen.getByRole('textbox', { name: 'Collection name' }), { target: { value: '   ' } });
    await submit();
    expect(onSave).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toBe('Give this collection a name before saving.');
  });

  it('shows a refusal of the command and stays open with everything as typed', async () => {
    const onClose = vi.fn();
    const onSave = vi.fn(() => Promise.reject("A collection named 'Emma' already exists"));
    render(
      <CollectionEditor
        collection={{ id: 4, name: 'Old', book_ids: [1] }}
        books={library}
        onClose={onClose}
        onSave={onSave}
        onDelete={() => {}}
      />,
    );
    fireEvent.change(screen.getByRole('textbox', { name: 'Collection name' }), { target: { value: 'emma' } });
    await submit();
    expect(screen.getByRole('alert').textContent).toBe("A collection named 'Emma' already exists");
    expect(onClose).not.toHaveBeenCalled();
    expect((screen.getByRole('textbox', { name: 'Collection name' }) as HTMLInputElement).value).toBe('emma');
  });

  it('asks before deleting; Keep goes back, Delete collection only deletes', async () => {
    const onDelete = vi.fn();
    render(
      <CollectionEditor
        collection={{ id: 4, name: 'Old', book_ids: [1] }}
        books={library}
        onClose={() => {}}
        onSave={() => {}}
        onDelete={onDelete}
      />,
    );
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Edit collection');
    fireEvent.click(screen.getByRole('button', { name: 'Delete collection' }));
    expect(screen.getByRole('heading', { level: 3 }).textContent).toBe('Delete "Old"?');
    fireEvent.click(screen.getByRole('button', { name: 'Keep collection' }));
    expect(screen.queryByRole('region', { name: 'Confirm collection deletion' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Delete collection' }));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Delete collection only' }));
    });
    expect(onDelete).toHaveBeenCalledTimes(1);
  });

  it('says so when the library has no books, and lists formats joined by slashes', () => {
    const { unmount } = render(
      <CollectionEditor collection={null} books={[]} onClose={() => {}} onSave={() => {}} onDelete={() => {}} />,
    );
    expect(screen.getByText('No books yet. You can save an empty collection and add books later.')).toBeTruthy();
    unmount();
    const { container } = render(
      <CollectionEditor collection={null} books={library} onClose={() => {}} onSave={() => {}} onDelete={() => {}} />,
    );
    expect(container.querySelector('.member-format')?.textContent).toBe('EPUB / PDF');
  });
});

describe('RemovedBooks', () => {
  const entries = (count: number): RemovedBook[] =>
    Array.from({ length: count }, (_, i) => ({
      uuid: `u${i}`,
      title: `T${i}`,
      authors: i === 0 ? [] : ['Ann', 'Bo'],
      removed_at: 1_700_000_000,
    }));

  it('shows eight entries and a link for the rest', async () => {
    const load = vi.fn(() => Promise.resolve(entries(12)));
    await act(async () => {
      render(<RemovedBooks books={[]} busy={false} load={load} onRestore={() => {}} onError={() => {}} />);
    });
    expect(screen.getAllByRole('listitem')).toHaveLength(8);
    expect(screen.getAllByRole('listitem')[0]?.querySelector('small')?.textContent).toMatch(/^removed on /);
    expect(screen.getAllByRole('listitem')[1]?.querySelector('small')?.textContent).toMatch(/^Ann, Bo · removed on /);
    fireEvent.click(screen.getByRole('button', { name: 'Show 4 more' }));
    expect(screen.getAllByRole('listitem')).toHaveLength(12);
  });

  it('settles when its list is below the view and as narrow as its rows', async () => {
    // Laid out as on the settings page: the page scrolls, the list starts 1247 px down, out
    // of an 800 px view, and shrinks to its rows (no width while none is drawn).
    const page = () => document.querySelector<HTMLElement>('.scroller');
    const list = () => document.querySelector<HTMLElement>('ul.removed');
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this === page() ? 800 : 0;
    });
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
      return this === list() && this.querySelector('li:not([data-spacer])') ? 600 : 0;
    });
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      if (this === list()) return new DOMRect(0, 1247, 600, 0);
      if (this.tagName === 'LI') return new DOMRect(0, 1247, 600, 35);
      return new DOMRect(0, 0, 0, 0);
    });
    const failures = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      await act(async () => {
        render(
          <div className="scroller" style={{ overflowY: 'auto' }}>
            <RemovedBooks books={[]} busy={false} load={async () => entries(1)} onRestore={noop} onError={noop} />
          </div>,
        );
      });
      expect(failures).not.toHaveBeenCalled();
      expect(document.querySelector('ul.removed')).not.toBeNull();
    } finally {
      vi.restoreAllMocks();
    }
  });

  it('loads again after a restore and uses only the latest answer', async () => {
    const answers: ((list: RemovedBook[]) => void)[] = [];
    const load = vi.fn(() => new Promise<RemovedBook[]>((resolve) => answers.push(resolve)));
    const onRestore = vi.fn(() => Promise.resolve());
    const { rerender } = render(
      <RemovedBooks books={[1]} busy={false} load={load} onRestore={onRestore} onError={() => {}} />,
    );
    rerender(<RemovedBooks books={[2]} busy={false} load={load} onRestore={onRestore} onError={() => {}} />);
    await act(async () => {
      answers[1]?.(entries(1));
      answers[0]?.(entries(3));
    });
    expect(screen.getAllByRole('listitem')).toHaveLength(1);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Restore T0' }));
    });
    expect(onRestore).toHaveBeenCalledWith(['u0']);
    expect(load).toHaveBeenCalledTimes(3);
    await act(async () => answers[2]?.([]));
    expect(screen.getByText('Nothing has been removed.')).toBeTruthy();
  });

  it('reports a failed load through onError', async () => {
    const onError = vi.fn();
    await act(async () => {
      render(
        <RemovedBooks
          books={[]}
          busy={false}
          load={() => Promise.reject('database error: locked')}
          onRestore={() => {}}
          onError={onError}
        />,
      );
    });
    expect(onError).toHaveBeenCalledWith('database error: locked');
  });
});
