import { describe, expect, it } from 'vitest';
import { parseSeriesPosition } from './seriesPosition';
import { viewSummary } from './viewSummary';
import { book } from './testBooks';

describe('parseSeriesPosition', () => {
  it.each([
    ['', null],
    ['   ', null],
    ['0', 0],
    ['2', 2],
    [' 2.5 ', 2.5],
    ['2,5', 2.5],
    ['.5', 0.5],
    ['3.', 3],
    ['1e1', 10],
  ] as const)('%j reads as %s', (text, value) => {
    expect(parseSeriesPosition(text)).toBe(value);
  });

  it.each(['1,000.5', '-1', 'abc', 'Infinity', '1e400', '0x10', '2,5,1', '1 2', 'NaN', '-0'])(
    '%j is refused with the message',
    (text) => {
      expect(() => parseSeriesPosition(text)).toThrowError(
        `"${text.trim()}" is not a position in a series. Use a number such as 2 or 2.5.`,
      );
    },
  );

  it('quotes the trimmed text', () => {
    expect(() => parseSeriesPosition('  abc  ')).toThrowError('"abc" is not a position');
  });
});

describe('viewSummary', () => {
  const of = (...statuses: ('none' | 'reading' | 'finished' | 'want_to_read')[]) =>
    statuses.map((status, i) => book({ id: i + 1, status }));

  it.each([
    [of(), 'No books'],
    [of('none'), '1 book'],
    [of('reading', 'reading', 'reading'), '3 books'],
    [of('reading', 'finished', 'none'), '3 books, 1 in progress, 1 finished'],
    [of('finished', 'finished'), '2 books'],
    [of('reading', 'want_to_read'), '2 books, 1 in progress'],
    [of('finished', 'none', 'none'), '3 books, 1 finished'],
  ])('%#: %s', (books, summary) => {
    expect(viewSummary(books)).toBe(summary);
  });

  it('writes large counts in the number format of the language', () => {
    const many = Array.from({ length: 1200 }, (_, i) => book({ id: i + 1 }));
    expect(viewSummary(many)).toBe('1,200 books');
  });
});
