// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { RemovalDialog, tagCompletions, TagsDialog, typedTags } from './BulkDialogs';
import { BulkBar, type BulkBarProps } from './BulkBar';
import { SmallDialog } from './SmallDialog';
import { shimDialogs } from './dialogShim';
import { book } from './testBooks';

beforeAll(shimDialogs);
afterEach(cleanup);

function bar(extra: Partial<BulkBarProps> = {}): BulkBarProps {
  return {
    books: [book({ id: 1, starred: true }), book({ id: 2 }), book({ id: 3 })],
    hidden: 0,
    collections: [],
    shelf: null,
    busy: false,
    onEdit: vi.fn(),
    onNewCollection: vi.fn(),
    onTags: vi.fn(),
    sendLabel: { long: 'Send to Kindle', short: 'Kindle' },
    onKindle: vi.fn(),
    onExport: vi.fn(),
    onRemove: vi.fn(),
    onClear: vi.fn(),
    ...extra,
  };
}

describe('BulkBar', () => {
  it('stars all when some are unstarred, unstars all when all are starred', () => {
    const props = bar();
    const { rerender } = render(<BulkBar {...props} />);
    expect(screen.getByText('3 selected')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Star selected books' }));
    expect(props.onEdit).toHaveBeenLastCalledWith({ starred: true });
    rerender(<BulkBar {...props} books={[book({ id: 1, starred: true }), book({ id: 2, starred: true })]} />);
    fireEvent.click(screen.getByRole('button', { name: 'Unstar selected books' }));
    expect(props.onEdit).toHaveBeenLastCalledWith({ starred: false });
  });

  it('shows the Status placeholder when statuses differ, the common status otherwise', () => {
    const { rerender } = render(<BulkBar {...bar({ books: [book({ id: 1, status: 'reading' }), book({ id: 2 })] })} />);
    const status = () =>
      screen.getByRole('combobox', { name: 'Reading status for selected books' }) as HTMLSelectElement;
    expect(status().selectedOptions[0]?.textContent).toBe('Status');
    rerender(<BulkBar {...bar({ books: [book({ id: 1, status: 'reading' }), book({ id: 2, status: 'reading' })] })} />);
    expect(status().value).toBe('reading');
  });

  it('in a collection view offers take-out first and disables collections that hold every book', () => {
    const props = bar({
      hidden: 2,
      shelf: { id: 1, name: 'Weekend', book_ids: [1, 2, 3] },
      collections: [
        { id: 1, name: 'Weekend', book_ids: [1, 2, 3] },
        { id: 2, name: 'Full', book_ids: [3, 2, 1, 9] },
        { id: 3, name: 'Partial', book_ids: [1] },
      ],
    });
    render(<BulkBar {...props} />);
    expect(screen.getByText('2 not shown here')).toBeTruthy();
    const menu = screen.getByRole('combobox', { name: 'Collection for selected books' }) as HTMLSelectElement;
    const options = [...menu.options].map((o) => [o.textContent, o.disabled]);
    expect(options).toEqual([
      ['Collection', true],
      ['Take out of "Weekend"', false],
      ['Add to "Full"', true],
      ['Add to "Partial"', false],
      ['New collection...', false],
    ]);
    fireEvent.change(menu, { target: { value: 'out' } });
    expect(props.onEdit).toHaveBeenLastCalledWith({ remove_from_collection: 1 }, 'Took 3 books out of "Weekend".');
    const again = screen.getByRole('combobox', { name: 'Collection for selected books' }) as HTMLSelectElement;
    expect(again.value).toBe('');
    fireEvent.change(again, { target: { value: '3' } });
    expect(props.onEdit).toHaveBeenLastCalledWith({ add_to_collection: 3 }, 'Added 3 books to "Partial".');
    fireEvent.change(screen.getByRole('combobox', { name: 'Collection for selected books' }), {
      target: { value: 'new' },
    });
    expect(props.onNewCollection).toHaveBeenCalled();
  });

  it('disables everything but Clear selection while busy', () => {
    render(<BulkBar {...bar({ busy: true })} />);
    const enabled = screen.getAllByRole('button').filter((b) => !(b as HTMLButtonElement).disabled);
    expect(enabled.map((b) => b.getAttribute('aria-label'))).toEqual(['Clear selection']);
    expect(screen.getByRole('button', { name: 'Send to Kindle' })).toBeTruthy();
  });
});

describe('SmallDialog', () => {
  it('runs its action once at a time, shows a failure and stays open', async () => {
    let fail: (reason: unknown) => void = () => {};
    const onSubmit = vi.fn(() => new Promise((_, reject) => (fail = reject)));
    const onClose = vi.fn();
    render(
      <SmallDialog title="T" action="Go" working="Going..." onClose={onClose} onSubmit={onSubmit}>
        <input aria-label="field" />
      </SmallDialog>,
    );
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'field' }));
    const form = screen.getByRole('button', { name: 'Go' }).closest('form') as HTMLFormElement;
    fireEvent.submit(form);
    fireEvent.submit(form);
    expect(onSubmit).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: 'Going...' })).toHaveProperty('disabled', true);
    // Escape while the action runs does not close the dialog.
    fireEvent(form.parentElement as HTMLElement, new Event('cancel', { cancelable: true }));
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => fail('poisoned lock: another task failed inside'));
    expect(screen.getByRole('alert').textContent).toBe('poisoned lock: another task failed inside');
    expect(onClose).not.toHaveBeenCalled();
    fireEvent(form.parentElement as HTMLElement, new Event('cancel', { cancelable: true }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('closes when the action finishes and focuses Cancel when there is no field', async () => {
    const onClose = vi.fn();
    render(<SmallDialog title="T" action="Go" working="..." onClose={onClose} onSubmit={() => Promise.resolve()} />);
    expect(document.activeElement?.textContent).toBe('Cancel');
    await act(async () => {
      fireEvent.submit(screen.getByRole('button', { name: 'Go' }).closest('form') as HTMLFormElement);
    });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('TagsDialog', () => {
  it('completes the last tag, counts tags of the books and saves additions and removals', async () => {
    const onSave = vi.fn();
    const books = [book({ id: 1, tags: ['Fiction', 'Old'] }), book({ id: 2, tags: ['Fiction'] })];
    const { container } = render(
      <TagsDialog books={books} suggestions={['Favorites', 'Fiction']} onClose={() => {}} onSave={onSave} />,
    );
    expect(screen.getByRole('heading').textContent).toBe('Tags on 2 books');
    const save = screen.getByRole('button', { name: 'Save tags' });
    const field = screen.getByRole('combobox');
    fireEvent.change(field, { target: { value: ' , ,' } });
    expect(save).toHaveProperty('disabled', true);
    fireEvent.change(field, { target: { value: 'Fiction, Fav' } });
    const completions = [...container.querySelectorAll('#all-tags option')].map((o) => o.getAttribute('value'));
    expect(completions).toEqual(['Fiction, Favorites', 'Fiction, Fiction']);
    fireEvent.change(field, { target: { value: 'Fiction, Favorites' } });
    fireEvent.click(screen.getByRole('button', { name: 'Remove tag Old' }));
    expect(screen.getByRole('button', { name: 'Remove tag Fiction' }).textContent).toBe('Fiction 2');
    await act(async () => {
      fireEvent.submit(save.closest('form') as HTMLFormElement);
    });
    expect(onSave).toHaveBeenCalledWith({ add_tags: ['Fiction', 'Favorites'], remove_tags: ['Old'] });
  });

  it('splits typed tags and offers plain suggestions before any comma', () => {
    expect(typedTags(' a, ,b ,, c d ')).toEqual(['a', 'b', 'c d']);
    expect(tagCompletions('Fa', ['Favorites'])).toEqual(['Favorites']);
  });
});

describe('RemovalDialog', () => {
  it('lists every selected book and says how many the view hides', () => {
    const books = Array.from({ length: 5 }, (_, i) => book({ id: i + 1, title: `T${i + 1}` }));
    render(<RemovalDialog books={books} hidden={3} onClose={() => {}} onRemove={() => {}} />);
    expect(screen.getByRole('heading').textContent).toBe('Remove 5 books from Kesta?');
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual(['T1', 'T2', 'T3', 'T4', 'T5']);
    expect(screen.getByText('3 of these are not shown in the current view.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Remove from library only' }).className).toBe('btn danger');
  });
});
