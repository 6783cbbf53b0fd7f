import { describe, expect, it } from 'vitest';
import { loadedFrame, record } from './testFrame';

describe('Pick one for me', () => {
  it('brings the picked book’s card into view before the book opens from it', async () => {
    const { store } = await loadedFrame([record(1), record(2), record(3)]);
    const seen: [number, number | null][] = [];
    store.shelf.current = {
      revealBook: (id) => {
        seen.push([id, store.getState().openBookId]);
        return true;
      },
      cardRect: () => null,
    };
    store.pickOne();
    const opened = store.getState().openBookId;
    expect(opened).not.toBeNull();
    expect(seen).toEqual([[opened, null]]);
  });
});
