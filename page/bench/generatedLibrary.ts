// A large made-up library for the list benchmarks: the same 50,000 books on every run
// (a seeded generator), with mixed-case names, accents, digits, series and tags.

import type { ReadingStatus, ShelfBook } from '../src/library/types';

function seeded(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    // mulberry32
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const words = [
  'night',
  'river',
  'Stone',
  'garden',
  'winter',
  'Ächter',
  'glass',
  'empire',
  'ship',
  'dream',
  'salt',
  'crown',
  'forest',
  'letter',
  'Éclair',
  'mirror',
  'harbour',
  'silence',
  'fire',
  'wind',
  'storm',
  'house',
  'city',
  'road',
  'island',
  'song',
  'shadow',
  'moon',
  'bridge',
  'tower',
];
const given = ['Ursula', 'Iain', 'Jorge', 'Zoë', 'Olga', 'Haruki', 'Chimamanda', 'Stanisław', 'Ann', 'Kazuo'];
const family = [
  'Le Guin',
  'Banks',
  'Borges',
  'Tokarczuk',
  'Murakami',
  'Adichie',
  'Lem',
  'Leckie',
  'Ishiguro',
  'Jemisin',
];
const tagNames = [
  'Fiction',
  'fantasy',
  'SF',
  'Classic',
  'Poetry',
  'History',
  'Favorites',
  'To lend',
  'Book club',
  'Essays',
];
const statuses: ReadingStatus[] = ['none', 'none', 'none', 'want_to_read', 'reading', 'finished'];

export function generatedLibrary(count: number, seed = 7): ShelfBook[] {
  const random = seeded(seed);
  const pick = <T>(list: readonly T[]): T => list[Math.floor(random() * list.length)] as T;
  const books: ShelfBook[] = [];
  for (let id = 1; id <= count; id += 1) {
    const titleWords = 1 + Math.floor(random() * 4);
    const title =
      Array.from({ length: titleWords }, () => pick(words)).join(' ') +
      (random() < 0.2 ? ` ${1 + Math.floor(random() * 30)}` : '');
    const authors = Array.from(
      { length: random() < 0.1 ? 2 : random() < 0.03 ? 0 : 1 },
      () => `${pick(given)} ${pick(family)}`,
    );
    const inSeries = random() < 0.3;
    const day = 1 + Math.floor(random() * 28);
    const second = Math.floor(random() * 60);
    books.push({
      id,
      uuid: `uuid-${id}`,
      added_at: `2024-${String(1 + (id % 12)).padStart(2, '0')}-${String(day).padStart(2, '0')} 12:00:${String(second).padStart(2, '0')}`,
      starred: random() < 0.1,
      status: pick(statuses),
      rating: random() < 0.4 ? 1 + Math.floor(random() * 5) : null,
      cover_path: null,
      files: [{ id, format: 'epub', protection: 'none', path: `books/${id}.epub` }],
      elsewhere: [],
      metadata: {
        title,
        authors,
        series: inSeries ? `${pick(words)} ${pick(['Saga', 'Cycle', 'Chronicles'])}` : null,
        series_index: inSeries && random() < 0.9 ? 1 + Math.floor(random() * 12) : null,
        tags: Array.from({ length: Math.floor(random() * 4) }, () => pick(tagNames)),
      },
    });
  }
  return books;
}
