// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi, type Mock } from 'vitest';
import { BookArea } from './BookArea';
import { BookCard, type CardActions } from './BookCard';
import { book } from './testBooks';

type MockActions = { [K in keyof CardActions]: Mock<CardActions[K]> };

function actions(): MockActions {
  return {
    open: vi.fn(),
    check: vi.fn(),
    star: vi.fn(),
    status: vi.fn(),
    edit: vi.fn(),
    editSeries: vi.fn(),
    saveSeries: vi.fn(),
    moveSeries: vi.fn(),
  };
}

const card = (extra: Partial<Parameters<typeof BookCard>[0]> = {}) => ({
  book: book({ id: 7, title: 'Dune', authors: ['Frank Herbert', 'Brian Herbert'] }),
  selected: false,
  checked: false,
  selecting: false,
  row: false,
  seriesField: null,
  busy: false,
  ...extra,
  actions: actions(),
});

afterEach(cleanup);

describe('BookCard', () => {
  it('names its controls after the book and passes the click modifiers on', () => {
    const props = card();
    const { container } = render(<BookCard {...props} />);
    const open = screen.getByRole('button', { name: 'Show details for Dune' });
    fireEvent.click(open, { ctrlKey: true });
    fireEvent.click(open, { shiftKey: true });
    expect(props.actions.open.mock.calls.map((call) => call[1])).toEqual([
      { toggle: true, range: false },
      { toggle: false, range: true },
    ]);
    expect(props.actions.open.mock.calls[0]?.[2]).toHaveProperty('className', 'art');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select Dune' }), { shiftKey: true });
    expect(props.actions.check).toHaveBeenCalledWith(props.book, true);
    fireEvent.click(screen.getByRole('button', { name: 'Star Dune' }));
    expect(props.actions.star).toHaveBeenCalledWith(props.book);
    fireEvent.change(screen.getByRole('combobox', { name: 'Reading status for Dune' }), {
      target: { value: 'finished' },
    });
    expect(props.actions.status).toHaveBeenCalledWith(props.book, 'finished');
    expect(container.querySelector('.card-author')?.textContent).toBe('Frank Herbert, Brian Herbert');
  });

  it('while selecting, is named by the title and reports itself pressed when checked', () => {
    render(<BookCard {...card({ selecting: true, checked: true })} />);
    const open = screen.getByRole('button', { name: 'Dune' });
    expect(open.getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('checkbox').getAttribute('aria-checked')).toBe('true');
  });

  it.each([
    [[{ ready: true }], 'Downloads when you need it'],
    [[{ ready: false }], 'The file of this book is on another of your devices.'],
    [[], 'The file of this book is on another of your devices.'],
  ])('without files shows the cloud badge: %j', (elsewhere, tooltip) => {
    const { container } = render(<BookCard {...card({ book: book({ id: 1, files: [], elsewhere }) })} />);
    expect(container.querySelector('.card')?.classList.contains('absent')).toBe(true);
    expect(container.querySelector('.lock')?.getAttribute('title')).toBe(tooltip);
  });

  it('shows the padlock for a protected file and Unknown author without authors', () => {
    const drm = book({ id: 2, authors: [], files: [{ format: 'azw3', protection: 'drm' }] });
    const { container } = render(<BookCard {...card({ book: drm, row: true })} />);
    expect(container.querySelector('.lock')?.getAttribute('title')).toBe('Protected by DRM');
    expect(container.querySelector('.card-author')?.textContent).toBe('Unknown author');
    expect(container.querySelector('.col-format')?.textContent).toBe('AZW3');
  });

  it('asks the host for the cover scaled to the card, the list row smaller than the grid', () => {
    const covered = book({ id: 12, cover: '/lib/covers/x.jpg' });
    const grid = render(<BookCard {...card({ book: covered })} />);
    expect(grid.container.querySelector('img')?.getAttribute('src')).toBe(
      'asset://localhost/%2Flib%2Fcovers%2Fx.jpg?width=192',
    );
    const row = render(<BookCard {...card({ book: covered, row: true })} />);
    expect(row.container.querySelector('img')?.getAttribute('src')).toBe(
      'asset://localhost/%2Flib%2Fcovers%2Fx.jpg?width=64',
    );
  });

  it('shows the typeset cover on the board of its tone when the image fails', () => {
    const { container } = render(<BookCard {...card({ book: book({ id: 11, cover: '/lib/covers/x.jpg' }) })} />);
    const art = container.querySelector('.art') as HTMLElement;
    expect(art.getAttribute('data-tone')).toBe('5');
    fireEvent.error(art.querySelector('img') as HTMLImageElement);
    expect(art.querySelector('img')).toBeNull();
    expect(art.querySelector('.typeset strong')?.textContent).toBe('Book 11');
  });

  it('disables its buttons while busy and shows rating and formats in the list', () => {
    const rated = book({
      id: 3,
      rating: 4,
      files: [
        { format: 'epub', protection: 'none' },
        { format: 'pdf', protection: 'none' },
      ],
    });
    const { container } = render(<BookCard {...card({ book: rated, row: true, busy: true })} />);
    expect(screen.getByRole('button', { name: 'Star Book 3' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: 'Edit Book 3' })).toHaveProperty('disabled', true);
    expect(container.querySelector('.col-rating')?.textContent).toBe('\u2605 4');
    expect(container.querySelector('.col-format')?.textContent).toBe('EPUB, PDF');
  });
});

describe('BookCard while the library loads', () => {
  // Each row: the state, and whether the marks (star, status) and the rest (select, edit)
  // take a change.
  const rows: [what: string, state: { busy: boolean; loading: boolean }, marks: boolean, rest: boolean][] = [
    ['loaded', { busy: false, loading: false }, true, true],
    ['loading', { busy: false, loading: true }, true, false],
    ['a busy run', { busy: true, loading: false }, false, false],
    ['a busy run while loading', { busy: true, loading: true }, false, false],
  ];
  it.each(rows)('%s', (_what, state, marks, rest) => {
    const props = card(state);
    render(<BookCard {...props} />);
    expect(screen.getByRole('button', { name: 'Star Dune' })).toHaveProperty('disabled', !marks);
    expect(screen.getByRole('combobox', { name: 'Reading status for Dune' })).toHaveProperty('disabled', !marks);
    expect(screen.getByRole('checkbox', { name: 'Select Dune' })).toHaveProperty('disabled', !rest);
    expect(screen.getByRole('button', { name: 'Edit Dune' })).toHaveProperty('disabled', !rest);
    fireEvent.click(screen.getByRole('button', { name: 'Star Dune' }));
    expect(props.actions.star).toHaveBeenCalledTimes(marks ? 1 : 0);
  });
});

describe('BookArea', () => {
  // jsdom lays nothing out: give the cards the tops of a grid three cards wide.
  function layOut(container: HTMLElement, columns: number) {
    container.querySelectorAll<HTMLElement>('.card-open').forEach((button, i) => {
      button.getBoundingClientRect = () => ({ top: Math.floor(i / columns) * 280 }) as DOMRect;
    });
  }

  it('moves the focus by rows and columns with the arrow keys', () => {
    const books = Array.from({ length: 8 }, (_, i) => book({ id: i + 1 }));
    const { container } = render(
      <BookArea
        books={books}
        layout="grid"
        checked={new Set()}
        openBookId={null}
        seriesEdit={null}
        busy={false}
        actions={actions()}
      />,
    );
    layOut(container, 3);
    const buttons = [...container.querySelectorAll<HTMLElement>('.card-open')];
    buttons[1]?.focus();
    fireEvent.keyDown(buttons[1] as HTMLElement, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(buttons[4]);
    fireEvent.keyDown(buttons[4] as HTMLElement, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(buttons[7]);
    fireEvent.keyDown(buttons[7] as HTMLElement, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(buttons[7]);
    fireEvent.keyDown(buttons[7] as HTMLElement, { key: 'ArrowLeft' });
    expect(document.activeElement).toBe(buttons[6]);
  });

  it('marks the area as selecting and the open and checked cards', () => {
    const books = [book({ id: 1 }), book({ id: 2 }), book({ id: 3 })];
    const { container } = render(
      <BookArea
        books={books}
        layout="list"
        checked={new Set([2, 99])}
        openBookId={3}
        seriesEdit={null}
        busy={false}
        actions={actions()}
      />,
    );
    expect(container.firstElementChild?.className).toBe('book-list selecting');
    const cards = [...container.querySelectorAll('.card')].map((c) => c.className);
    expect(cards).toEqual(['card', 'card checked', 'card selected']);
  });
});
