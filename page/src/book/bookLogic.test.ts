import { describe, expect, it } from 'vitest';
import { record } from '../frame/testFrame';
import {
  addFromText,
  canRead,
  descriptionPatch,
  editorEscape,
  flipStart,
  formOf,
  imprint,
  metadataOfForm,
  readButtonText,
  rowPlace,
  takeFromLookup,
  titlePatch,
  usableSource,
  type EditorForm,
} from './bookLogic';

describe('the flip', () => {
  const volume = { left: 100, top: 50, width: 800, height: 600 };

  it('starts with the front cover (the right half) lying exactly over the source', () => {
    const source = { left: 20, top: 300, width: 80, height: 120 };
    const start = flipStart(source, volume);
    const sx = 80 / 400;
    const sy = 120 / 600;
    expect(start).toEqual({ transform: `translate(${20 - 100 - 400 * sx}px, 250px) scale(${sx}, ${sy})`, opacity: 1 });
    // The right half's left edge, moved by the transform about the top-left corner, lands on the source.
    expect(100 + (20 - 100 - 400 * sx) + 400 * sx).toBe(source.left);
  });

  it('without a source grows in place from a smaller, transparent volume', () => {
    expect(flipStart(null, volume)).toEqual({ transform: 'translate(-200px, 24px) scale(0.92)', opacity: 0 });
  });

  it('uses a source only when drawn and its middle lies strictly inside the library area', () => {
    const area = { left: 0, top: 100, width: 500, height: 400 };
    const cases: [string, Parameters<typeof usableSource>[0], boolean][] = [
      ['inside', { left: 10, top: 200, width: 80, height: 120 }, true],
      ['middle just inside the top', { left: 10, top: 50, width: 80, height: 102 }, true],
      ['middle on the top edge', { left: 10, top: 40, width: 80, height: 120 }, false],
      ['scrolled out below', { left: 10, top: 480, width: 80, height: 120 }, false],
      ['not drawn', { left: 10, top: 200, width: 0, height: 120 }, false],
      ['no element', null, false],
    ];
    for (const [shows, source, usable] of cases) expect(usableSource(source, area), shows).toBe(usable);
  });
});

describe('the read button', () => {
  it('says how far the book was read', () => {
    const cases: [number | null | undefined, string][] = [
      [undefined, 'Read'],
      [null, 'Read'],
      [0, 'Read'],
      [0.004, 'Continue reading, 0%'],
      [0.5, 'Continue reading, 50%'],
      [0.994, 'Continue reading, 99%'],
      [0.995, 'Read again'],
      [1, 'Read again'],
      [Number.NaN, 'Read'],
    ];
    for (const [progress, text] of cases) {
      const { text: shown, values } = readButtonText(progress);
      expect(shown.replace('{percent}', String(values?.percent)), String(progress)).toBe(text);
    }
  });

  it('shows only for an EPUB without DRM, local or ready in the account', () => {
    const drm = { id: 1, format: 'epub', protection: 'drm', path: 'a', size: 1, sha256: 'a' } as const;
    const pdf = { ...drm, protection: 'none', format: 'pdf' } as const;
    const remote = { sha256: 'b', format: 'epub', protection: 'none', size: 1, ready: true } as const;
    const cases: [string, Parameters<typeof canRead>[0], boolean][] = [
      ['a plain EPUB', record(1), true],
      ['only an EPUB with DRM', { files: [drm], elsewhere: [] }, false],
      ['only a PDF', { files: [pdf], elsewhere: [] }, false],
      ['a ready account EPUB', { files: [], elsewhere: [remote] }, true],
      ['an account EPUB not ready', { files: [], elsewhere: [{ ...remote, ready: false }] }, false],
      ['account files count only without local ones', { files: [pdf], elsewhere: [remote] }, false],
    ];
    for (const [shows, book, readable] of cases) expect(canRead(book), shows).toBe(readable);
  });
});

describe('token fields', () => {
  it('add typed text piece by piece, once each ignoring case', () => {
    const cases: [string, string[], string, boolean, string[] | null][] = [
      ['a tag at a comma', [], 'fantasy,', true, ['fantasy']],
      ['the same tag in other case', ['fantasy'], 'Fantasy,', true, null],
      ['a pasted line with two commas', ['x'], 'a, b ,c', true, ['x', 'a', 'b', 'c']],
      ['an author written surname first stays one', [], 'Herbert, Frank', false, ['Herbert, Frank']],
      ['three pasted lines', [], 'A\nB\r\nC', false, ['A', 'B', 'C']],
      ['duplicates within one text', [], 'a,A, a', true, ['a']],
      ['blank pieces', ['a'], ' , \n', true, null],
    ];
    for (const [shows, values, text, commas, list] of cases)
      expect(addFromText(values, text, commas), shows).toEqual(list);
  });
});

describe('inline edits', () => {
  it('save only a title that changed, with blanks folded', () => {
    expect(titlePatch('Dune', 'Dune  Messiah\n')).toEqual({ title: 'Dune Messiah' });
    expect(titlePatch('Dune', ' Dune ')).toBeNull();
    expect(titlePatch('Dune', ' \n ')).toBeNull();
  });

  it('save a description that changed, and none for an emptied one', () => {
    expect(descriptionPatch(null, '  New. ')).toEqual({ description: 'New.' });
    expect(descriptionPatch('Old', '  ')).toEqual({ description: null });
    expect(descriptionPatch(' Same ', 'Same')).toBeNull();
    expect(descriptionPatch(null, '')).toBeNull();
  });
});

describe('the book editor', () => {
  const stored = record(1, {
    title: 'Dune',
    authors: ['Frank Herbert'],
    series: 'Dune',
    series_index: 1,
    identifiers: ['isbn:1'],
    language: 'en',
  }).metadata;
  const form = (change: Partial<EditorForm>): EditorForm => ({ ...formOf(stored), ...change });

  it('builds the metadata from the form', () => {
    const cases: [string, Partial<EditorForm>, Partial<typeof stored> | string][] = [
      ['untouched', {}, {}],
      [
        'texts trimmed, empty ones null',
        { title: ' Dune ', publisher: '  ', language: ' ' },
        { publisher: null, language: null },
      ],
      ['a decimal comma', { position: '2,5' }, { series_index: 2.5 }],
      ['position 0 is a position', { position: '0' }, { series_index: 0 }],
      ['an empty position', { position: '' }, { series_index: null }],
      [
        'no series: no position, whatever it holds',
        { series: ' ', position: 'abc' },
        { series: null, series_index: null },
      ],
      ['a negative position', { position: '-1' }, '"-1" is not a position in a series. Use a number such as 2 or 2.5.'],
      ['a word', { position: 'two' }, '"two" is not a position in a series. Use a number such as 2 or 2.5.'],
      ['a date as typed, for the program to judge', { published: ' 1965-8 ' }, { published: '1965-8' }],
      ['a blank title is left for the editor to refuse', { title: '   ' }, { title: '' }],
    ];
    for (const [shows, change, expected] of cases) {
      if (typeof expected === 'string') {
        expect(() => metadataOfForm(stored, form(change)), shows).toThrow(expected);
      } else {
        expect(metadataOfForm(stored, form(change)), shows).toEqual({ ...stored, ...expected });
      }
    }
  });

  it('takes only the fields the lookup handed over', () => {
    const typed = form({ title: 'Typed', publisher: 'Mine' });
    const next = takeFromLookup(stored, typed, { publisher: 'Ace', series_index: 3, tags: ['sf'] });
    expect(next).toEqual({ ...typed, publisher: 'Ace', position: '3', tags: ['sf'] });
  });

  it('ends the innermost thing first on Escape', () => {
    const cases: [boolean, boolean, boolean, string][] = [
      [true, true, true, 'nothing'],
      [false, true, true, 'hide-confirmation'],
      [false, false, true, 'close-lookup'],
      [false, false, false, 'close'],
    ];
    for (const [saving, confirming, lookupOpen, step] of cases)
      expect(editorEscape({ saving, confirming, lookupOpen })).toBe(step);
  });
});

describe('the panel lists', () => {
  it('walks the row without wrapping around', () => {
    const row = [record(1), record(2), record(3)];
    expect(rowPlace(row, 1)).toMatchObject({ index: 0, previous: null, next: { id: 2 } });
    expect(rowPlace(row, 3)).toMatchObject({ index: 2, previous: { id: 2 }, next: null });
    expect(rowPlace(row, 9)).toEqual({ index: -1, previous: null, next: null });
  });

  it('writes the imprint from the publisher and the year', () => {
    expect(imprint({ publisher: 'Ace', published: '1965-08-01' })).toBe('Ace, 1965');
    expect(imprint({ publisher: null, published: '1965' })).toBe('1965');
    expect(imprint({ publisher: null, published: null })).toBe('');
  });
});
