import { describe, expect, it } from 'vitest';
import { pickBook, spineBooks } from './pick';
import { book, ids } from './testBooks';

describe('spineBooks', () => {
  it('puts the books being read first and keeps twelve', () => {
    const books = Array.from({ length: 20 }, (_, i) =>
      book({ id: i + 1, status: [5, 9, 17].includes(i + 1) ? 'reading' : 'none' }),
    );
    expect(ids(spineBooks(books))).toEqual([5, 9, 17, 1, 2, 3, 4, 6, 7, 8, 10, 11]);
  });

  it('fills the row with books being read when there are enough', () => {
    const books = Array.from({ length: 40 }, (_, i) => book({ id: i + 1, status: i % 3 === 2 ? 'reading' : 'none' }));
    expect(ids(spineBooks(books))).toEqual([3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36]);
    expect(ids(spineBooks(books.slice(0, 4)))).toEqual([3, 1, 2, 4]);
  });
});

describe('pickBook', () => {
  const cycle = (values: number[]) => {
    let i = 0;
    return () => values[i++ % values.length] as number;
  };

  it('picks among unfinished books, never the open one', () => {
    const books = [book({ id: 1, status: 'finished' }), book({ id: 2 }), book({ id: 3, status: 'reading' })];
    const picked = new Set<number>();
    const random = cycle([0, 0.34, 0.5, 0.67, 0.99]);
    for (let n = 0; n < 10; n += 1) picked.add(pickBook(books, 2, random)?.id ?? -1);
    expect([...picked]).toEqual([3]);
  });

  it('picks among all books when every one is finished', () => {
    const books = [book({ id: 1, status: 'finished' }), book({ id: 2, status: 'finished' })];
    expect(pickBook(books, null, () => 0)?.id).toBe(1);
    expect(pickBook(books, null, () => 0.99)?.id).toBe(2);
  });

  it('picks a finished book when the only unfinished one is open', () => {
    const books = [book({ id: 1, status: 'finished' }), book({ id: 2 }), book({ id: 3, status: 'finished' })];
    expect(pickBook(books, 2, () => 0.6)?.id).toBe(3);
  });

  it('gives null with nothing to pick', () => {
    expect(pickBook([], null)).toBeNull();
    expect(pickBook([book({ id: 4 })], 4)).toBeNull();
  });
});
