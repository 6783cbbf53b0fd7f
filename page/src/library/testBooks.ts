// Small book records for the library's tests.

import type { ReadingStatus, ShelfBook } from './types';

export interface BookSpec {
  id: number;
  title?: string;
  authors?: string[];
  series?: string | null;
  index?: number | null;
  tags?: string[];
  added?: string;
  starred?: boolean;
  status?: ReadingStatus;
  rating?: number | null;
  files?: ShelfBook['files'];
  elsewhere?: ShelfBook['elsewhere'];
  cover?: string | null;
}

export function book(spec: BookSpec): ShelfBook {
  return {
    id: spec.id,
    uuid: `uuid-${spec.id}`,
    added_at: spec.added ?? `2024-01-01 00:00:${String(spec.id % 60).padStart(2, '0')}`,
    starred: spec.starred ?? false,
    status: spec.status ?? 'none',
    rating: spec.rating ?? null,
    cover_path: spec.cover ?? null,
    files: spec.files ?? [{ id: spec.id, format: 'epub', protection: 'none', path: `books/${spec.id}.epub` }],
    elsewhere: spec.elsewhere ?? [],
    metadata: {
      title: spec.title ?? `Book ${spec.id}`,
      authors: spec.authors ?? [],
      series: spec.series ?? null,
      series_index: spec.index ?? null,
      tags: spec.tags ?? [],
    },
  };
}

export const ids = (books: readonly { id: number }[]): number[] => books.map((b) => b.id);
