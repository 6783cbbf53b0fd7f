// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { countFacets } from './countFacets';
import { Sidebar, sidebarOpenKey, type SidebarProps } from './Sidebar';
import { book } from './testBooks';
import type { ListBook } from './types';

function props(books: ListBook[], extra: Partial<SidebarProps> = {}): SidebarProps {
  return {
    books,
    facets: countFacets(books),
    marks: [],
    collections: [],
    disabled: false,
    active: { kind: 'all' },
    onSelect: vi.fn(),
    onCreateCollection: vi.fn(),
    onSettings: vi.fn(),
    account: undefined,
    onAccountDialog: vi.fn(),
    update: null,
    onUpdate: vi.fn(),
    ...extra,
  };
}

const item = (name: string) => screen.getByRole('button', { name: new RegExp(`^${name}`) });

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('Sidebar', () => {
  it('shows zero counts at half strength and disables empty Browse groups', () => {
    render(<Sidebar {...props([])} />);
    expect(item('All books').querySelector('.count')).toHaveProperty('className', 'count zero');
    for (const group of ['Authors', 'Series', 'Tags']) {
      const button = item(group);
      expect(button).toHaveProperty('disabled', true);
      expect(button.textContent).toContain('0');
    }
  });

  it('counts the fixed views and marks the current one', () => {
    const books = [
      book({ id: 1, starred: true, status: 'reading' }),
      book({ id: 2, status: 'reading' }),
      book({ id: 3 }),
    ];
    render(<Sidebar {...props(books, { active: { kind: 'status', status: 'reading' } })} />);
    expect(item('All books').textContent).toContain('3');
    expect(item('Starred').textContent).toContain('1');
    expect(item('Reading').textContent).toContain('2');
    expect(item('Reading').getAttribute('aria-current')).toBe('page');
    expect(item('Reading').getAttribute('data-cloth')).toBe('rust');
    expect(item('All books').getAttribute('aria-current')).toBeNull();
  });

  it('lists 50 of 51 tags until Show all is pressed, and remembers open groups', () => {
    const books = Array.from({ length: 51 }, (_, i) => book({ id: i + 1, tags: [`tag ${i + 1}`], authors: ['Ann'] }));
    const { unmount } = render(<Sidebar {...props(books)} />);
    fireEvent.click(item('Tags'));
    fireEvent.click(item('Authors'));
    expect(localStorage.getItem(sidebarOpenKey)).toBe('tag,author');
    const tagList = item('Tags').nextElementSibling as HTMLElement;
    expect(
      within(tagList)
        .getAllByRole('button')
        .filter((b) => b.classList.contains('navitem')),
    ).toHaveLength(50);
    fireEvent.click(screen.getByRole('button', { name: 'Show all 51 tags' }));
    expect(within(tagList).getAllByRole('button')).toHaveLength(51);
    unmount();
    // A new sidebar opens the stored groups again, but not expanded.
    render(<Sidebar {...props(books)} />);
    expect(item('Tags').getAttribute('aria-expanded')).toBe('true');
    expect(item('Authors').getAttribute('aria-expanded')).toBe('true');
    expect(screen.getByRole('button', { name: 'Show all 51 tags' })).toBeTruthy();
  });

  it('opens no group when the stored value is unreadable', () => {
    localStorage.setItem(sidebarOpenKey, ',bogus,,');
    render(<Sidebar {...props([book({ id: 1, tags: ['x'] })])} />);
    expect(item('Tags').getAttribute('aria-expanded')).toBe('false');
  });

  it('lists saved series and marks the Browse item of the same series as current', () => {
    localStorage.setItem(sidebarOpenKey, 'series');
    const books = [book({ id: 1, series: 'Dune' })];
    const marks = [
      { name: 'Dune', starred: true, status: 'none' as const },
      { name: 'Foundation', starred: false, status: 'want_to_read' as const },
      { name: 'Culture', starred: false, status: 'finished' as const },
    ];
    render(<Sidebar {...props(books, { marks, active: { kind: 'series', name: 'Dune' } })} />);
    const dunes = screen.getAllByRole('button', { name: /^Dune/ });
    expect(dunes).toHaveLength(2);
    for (const dune of dunes) expect(dune.getAttribute('aria-current')).toBe('page');
    expect(screen.getByRole('button', { name: 'Foundation' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Culture' })).toBeNull();
  });

  it('sorts collections by name with digit runs as text and selects them', () => {
    const onSelect = vi.fn();
    const collections = [
      { id: 7, name: 'Book 2', book_ids: [1] },
      { id: 3, name: 'book 10', book_ids: [] },
    ];
    render(<Sidebar {...props([book({ id: 1 })], { collections, onSelect })} />);
    const nav = screen.getByRole('navigation');
    const names = within(nav)
      .getAllByRole('button')
      .map((b) => b.getAttribute('title'));
    expect(names.indexOf('book 10')).toBeLessThan(names.indexOf('Book 2'));
    fireEvent.click(item('Book 2'));
    expect(onSelect).toHaveBeenCalledWith({ kind: 'collection', id: 7 });
    expect(item('Book 2').getAttribute('data-cloth')).toBe('blue');
  });

  it('keeps view items usable while busy; only New collection and the update are disabled', () => {
    render(<Sidebar {...props([book({ id: 1 })], { disabled: true, update: { version: '2.0', by_itself: true } })} />);
    expect(screen.getByRole('button', { name: 'New collection' })).toHaveProperty('disabled', true);
    const update = screen.getByRole('button', { name: 'Update to 2.0' });
    expect(update).toHaveProperty('disabled', true);
    expect(update.getAttribute('title')).toBe('Or just close Kesta: the next start is the new version.');
    expect(item('All books')).toHaveProperty('disabled', false);
  });

  it('invites to an account only once the lookup found none', () => {
    const onAccountDialog = vi.fn();
    const { rerender } = render(<Sidebar {...props([], { account: undefined, onAccountDialog })} />);
    expect(screen.queryByRole('button', { name: 'Create Kesta Account' })).toBeNull();
    rerender(<Sidebar {...props([], { account: null, onAccountDialog })} />);
    fireEvent.click(screen.getByRole('button', { name: 'Log in to Kesta' }));
    expect(onAccountDialog).toHaveBeenCalledWith('log-in');
    rerender(<Sidebar {...props([], { account: { email: 'a@b.c', devices: [] }, onAccountDialog })} />);
    expect(screen.queryByRole('button', { name: 'Create Kesta Account' })).toBeNull();
  });

  it('marks Settings current while the settings page is open', () => {
    render(<Sidebar {...props([], { active: null })} />);
    expect(item('Settings').getAttribute('aria-current')).toBe('page');
    expect(item('All books').getAttribute('aria-current')).toBeNull();
  });
});
