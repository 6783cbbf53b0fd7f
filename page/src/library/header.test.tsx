// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { EmptyState, type EmptyStateProps } from './EmptyState';
import { LibraryHeader } from './LibraryHeader';
import { book } from './testBooks';
import { SeriesActions } from './ViewActions';

afterEach(cleanup);

const spines = (container: HTMLElement) => [...container.querySelectorAll<HTMLElement>('.spine')];

describe('LibraryHeader', () => {
  it('shows one open spine and no pick for a single book, the pick for two', () => {
    const { container, rerender } = render(
      <LibraryHeader
        title="All books"
        books={[book({ id: 1 })]}
        compact={false}
        busy={false}
        onOpen={() => {}}
        onPick={() => {}}
      />,
    );
    expect(spines(container).map((s) => s.className)).toEqual(['spine open']);
    expect(screen.queryByRole('button', { name: 'Pick one for me' })).toBeNull();
    rerender(
      <LibraryHeader
        title="All books"
        books={[book({ id: 1 }), book({ id: 2 })]}
        compact={false}
        busy={false}
        onOpen={() => {}}
        onPick={() => {}}
      />,
    );
    expect(screen.getByRole('button', { name: 'Pick one for me' })).toBeTruthy();
    expect(screen.getByText('2 books')).toBeTruthy();
  });

  it('puts books being read first among twelve spines and opens the one under the pointer', () => {
    const books = Array.from({ length: 20 }, (_, i) => book({ id: i + 1, status: i >= 17 ? 'reading' : 'none' }));
    const onOpen = vi.fn();
    const { container } = render(
      <LibraryHeader title="All books" books={books} compact={false} busy={false} onOpen={onOpen} onPick={() => {}} />,
    );
    const row = spines(container);
    expect(row.map((s) => Number(s.dataset.book))).toEqual([18, 19, 20, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(row[0]?.className).toBe('spine open');
    expect((container.querySelector('.spine-row') as HTMLElement).style.width).toBe(`${11 * 34 + 209}px`);
    fireEvent.pointerEnter(row[4] as HTMLElement);
    expect(spines(container).map((s) => s.className.includes('open'))).toEqual([
      false,
      false,
      false,
      false,
      true,
      false,
      false,
      false,
      false,
      false,
      false,
      false,
    ]);
    fireEvent.click(row[4] as HTMLElement);
    expect(onOpen.mock.calls[0]?.[0].id).toBe(2);
    expect(onOpen.mock.calls[0]?.[1]).toHaveProperty('className', 'art');
  });

  it('asks the host for spine covers scaled to the open spine, not the whole cover', () => {
    const covered = book({ id: 4, cover: '/lib/covers/x.jpg' });
    const { container } = render(
      <LibraryHeader
        title="All books"
        books={[covered]}
        compact={false}
        busy={false}
        onOpen={() => {}}
        onPick={() => {}}
      />,
    );
    expect(container.querySelector('.spine img')?.getAttribute('src')).toBe(
      'asset://localhost/%2Flib%2Fcovers%2Fx.jpg?width=256',
    );
  });

  it('drops spines and the pick in a low header, and shows a blank summary while loading', () => {
    const { container, rerender } = render(
      <LibraryHeader
        title="All books"
        books={[book({ id: 1 }), book({ id: 2 })]}
        compact
        busy={false}
        onOpen={() => {}}
        onPick={() => {}}
      />,
    );
    expect(container.querySelector('.hero')?.className).toBe('hero compact');
    expect(spines(container)).toEqual([]);
    expect(screen.queryByRole('button', { name: 'Pick one for me' })).toBeNull();
    rerender(
      <LibraryHeader title="All books" books={undefined} compact={false} busy onOpen={() => {}} onPick={() => {}} />,
    );
    expect(container.querySelector('.hero-summary')?.textContent).toBe('\u00a0');
  });
});

describe('SeriesActions', () => {
  it('shows an unmarked series unstarred with no plan and writes one value at a time', () => {
    const onMark = vi.fn();
    render(
      <SeriesActions
        name="dune"
        marks={[{ name: 'Foundation', starred: true, status: 'reading' }]}
        busy={false}
        onMark={onMark}
      />,
    );
    const star = screen.getByRole('button', { name: 'Star series' });
    expect(star.getAttribute('aria-pressed')).toBe('false');
    const plan = screen.getByRole('combobox', { name: 'Series reading plan' }) as HTMLSelectElement;
    expect(plan.selectedOptions[0]?.textContent).toBe('No plan');
    fireEvent.click(star);
    expect(onMark).toHaveBeenLastCalledWith({ name: 'dune', starred: true, status: 'none' }, { starred: true });
    fireEvent.change(plan, { target: { value: 'want_to_read' } });
    expect(onMark).toHaveBeenLastCalledWith(
      { name: 'dune', starred: false, status: 'want_to_read' },
      { status: 'want_to_read' },
    );
  });

  it('finds the mark ignoring case', () => {
    render(
      <SeriesActions
        name="DUNE"
        marks={[{ name: 'Dune', starred: true, status: 'finished' }]}
        busy={false}
        onMark={() => {}}
      />,
    );
    expect(screen.getByRole('button', { name: 'Star series' }).getAttribute('aria-pressed')).toBe('true');
    expect((screen.getByRole('combobox') as HTMLSelectElement).value).toBe('finished');
  });
});

describe('EmptyState', () => {
  const base: EmptyStateProps = {
    failed: false,
    query: '',
    collection: false,
    libraryHasBooks: false,
    busy: false,
    onRetry: vi.fn(),
    onClearSearch: vi.fn(),
    onChooseBooks: vi.fn(),
    onShowAll: vi.fn(),
    onAddBooks: vi.fn(),
    onRestoreBackup: vi.fn(),
  };

  it.each<[string, Partial<EmptyStateProps>, string, string[]]>([
    ['a failed load', { failed: true, query: 'x' }, 'Your library could not be opened', ['Try again']],
    [
      'a search',
      { query: 'zebra', collection: true, libraryHasBooks: true },
      'No results for "zebra"',
      ['Clear search'],
    ],
    ['an empty collection', { collection: true, libraryHasBooks: true }, 'Nothing here yet', ['Choose books']],
    ['a collection in an empty library', { collection: true }, 'Add your first books', ['Choose books']],
    ['an empty view', { libraryHasBooks: true }, 'Nothing here yet', ['Show all books']],
    ['an empty library', {}, 'Add your first books', ['Choose files', 'Restore a backup...']],
  ])('%s', (_name, extra, heading, buttons) => {
    render(<EmptyState {...base} {...extra} />);
    expect(screen.getByRole('heading').textContent).toBe(heading);
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(buttons);
  });

  it('disables the busy-run buttons while busy but not Clear search', () => {
    const { rerender } = render(<EmptyState {...base} busy />);
    expect(screen.getAllByRole('button').every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    rerender(<EmptyState {...base} busy query="q" />);
    expect(screen.getByRole('button', { name: 'Clear search' })).toHaveProperty('disabled', false);
  });
});

describe('LibraryHeader of another view', () => {
  it('forgets the spine under the pointer when the title changes', () => {
    const books = [book({ id: 1 }), book({ id: 2 }), book({ id: 3 })];
    const header = (title: string) => (
      <LibraryHeader title={title} books={books} compact={false} busy={false} onOpen={() => {}} onPick={() => {}} />
    );
    const { container, rerender } = render(header('All books'));
    fireEvent.pointerEnter(spines(container)[2] as HTMLElement);
    expect(spines(container)[2]?.className).toBe('spine open');
    rerender(header('Starred'));
    expect(spines(container)[0]?.className).toBe('spine open');
  });
});
