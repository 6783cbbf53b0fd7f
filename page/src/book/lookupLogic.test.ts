import { describe, expect, it } from 'vitest';
import type { Metadata, MetadataCandidate } from '../commands/records';
import { record } from '../frame/testFrame';
import {
  candidateDetails,
  compareRows,
  coverDataUrl,
  defaultChoice,
  handedValues,
  newIdentifiers,
  shownValue,
  type LookupKey,
} from './lookupLogic';

const meta = (fields: Partial<Metadata>): Metadata => record(0, { title: '', ...fields }).metadata;

describe('comparing a match with the form', () => {
  const book = meta({ title: 'Emma', authors: ['Jane Austen'], identifiers: ['ISBN:0141439580'] });
  const found = meta({
    title: 'Emma',
    authors: ['Jane Austen', 'Fiona Stafford'],
    publisher: 'Penguin',
    series: 'Classics',
    identifiers: ['isbn:0141439580', 'google:abc'],
    tags: ['Fiction'],
  });

  it('shows each field it has, marks equal ones the same, and ticks only what fills a gap', () => {
    expect(compareRows(found, book)).toEqual([
      { key: 'title', label: 'Title', now: 'Emma', found: 'Emma', same: true },
      { key: 'authors', label: 'Authors', now: 'Jane Austen', found: 'Jane Austen, Fiona Stafford', same: false },
      { key: 'series', label: 'Series', now: '', found: 'Classics', same: false },
      { key: 'publisher', label: 'Publisher', now: '', found: 'Penguin', same: false },
      { key: 'tags', label: 'Tags', now: '', found: 'Fiction', same: false },
      // Identifiers compare without letter case: only google:abc is new.
      { key: 'identifiers', label: 'Identifiers', now: 'ISBN:0141439580', found: 'google:abc', same: false },
    ]);
    expect([...defaultChoice(found, book)].sort()).toEqual(['identifiers', 'publisher', 'series', 'tags']);
  });

  it('has no new identifiers when they differ only in letter case', () => {
    const same = meta({ title: 'Emma', identifiers: ['isbn:0141439580'] });
    expect(newIdentifiers(same, book)).toEqual([]);
    expect(compareRows(same, book).find((r) => r.key === 'identifiers')?.same).toBe(true);
    expect(defaultChoice(same, book).has('identifiers')).toBe(false);
  });

  it.each([
    [meta({ series: 'Dune', series_index: 2 }), 'Dune #2'],
    [meta({ series: 'Dune', series_index: 1.5 }), 'Dune #1.5'],
    [meta({ series: 'Dune' }), 'Dune'],
    [meta({ series_index: 3 }), ''],
  ])('shows a series with its position: %j', (metadata, shown) => {
    expect(shownValue(metadata, 'series')).toBe(shown);
  });
});

describe('the values handed to the form', () => {
  const current = meta({ title: 'Dune', identifiers: ['isbn:1'], series: 'Old', series_index: 4, tags: ['a'] });
  const found = meta({
    title: 'Dune!',
    series: 'Dune',
    identifiers: ['ISBN:1', 'amazon:B'],
    tags: ['b', 'c'],
    language: 'en',
  });
  const cases: [LookupKey[], Partial<Metadata>][] = [
    // A series without a position clears the form's position.
    [['series'], { series: 'Dune', series_index: null }],
    // Identifiers are only added.
    [['identifiers'], { identifiers: ['isbn:1', 'amazon:B'] }],
    // A list replaces the form's list.
    [['tags', 'title'], { tags: ['b', 'c'], title: 'Dune!' }],
    [['language'], { language: 'en' }],
    [[], {}],
  ];
  it.each(cases)('for %j', (keys, handed) => {
    expect(handedValues(found, current, new Set(keys))).toEqual(handed);
  });
});

describe('a match in the list', () => {
  const candidate = (metadata: Partial<Metadata>, source = 'Google'): MetadataCandidate => ({
    source,
    metadata: meta({ title: 'T', ...metadata }),
    cover_query: { title: 'T', authors: [], identifiers: {} },
  });
  it.each([
    [
      candidate({ publisher: 'Ace', published: '1990-04-01', identifiers: ['amazon:x', 'isbn:123', 'isbn:456'] }),
      'Google · Ace · 1990 · ISBN 123',
    ],
    [candidate({}), 'Google'],
    [candidate({ published: '2001' }, ''), '2001'],
  ])('shows its details: %#', (c, text) => {
    expect(candidateDetails(c)).toBe(text);
  });
});

describe('the data address of a cover', () => {
  it.each([
    ['jpeg', 'data:image/jpeg;base64,QQ=='],
    ['JPEG', 'data:image/jpeg;base64,QQ=='],
    ['png', 'data:image/png;base64,QQ=='],
    ['gif', null],
    ['webp', null],
    ['svg+xml', null],
    ['html', null],
    ['png;charset=x', null],
    ['', null],
  ])('shows the picture the host made, format %s', (format, url) => {
    expect(coverDataUrl({ preview: { format, data_base64: 'QQ==' } })).toBe(url);
  });

  it('shows nothing without a picture the host made', () => {
    expect(coverDataUrl({ preview: null })).toBeNull();
    expect(coverDataUrl({})).toBeNull();
  });
});
