// The rules of the metadata lookup panel, as pure functions: the fields it compares and
// how each is shown, which identifiers a match adds, which fields start ticked, the
// values "Use selected" hands to the form, a match's summary line, and the data address
// of a found cover.

import type { CoverImage, MetadataCandidate, Metadata } from '../commands/records';

export type LookupKey =
  'title' | 'authors' | 'series' | 'publisher' | 'published' | 'language' | 'tags' | 'description' | 'identifiers';

/** The compared fields in display order, with their (translatable) labels. */
export const LOOKUP_FIELDS: readonly { key: LookupKey; label: string }[] = [
  { key: 'title', label: 'Title' },
  { key: 'authors', label: 'Authors' },
  { key: 'series', label: 'Series' },
  { key: 'publisher', label: 'Publisher' },
  { key: 'published', label: 'Published' },
  { key: 'language', label: 'Language' },
  { key: 'tags', label: 'Tags' },
  { key: 'description', label: 'Description' },
  { key: 'identifiers', label: 'Identifiers' },
];

/** The text a field shows and is compared by; empty when absent. */
export function shownValue(metadata: Metadata, key: LookupKey): string {
  switch (key) {
    case 'authors':
      return metadata.authors.join(', ');
    case 'tags':
      return metadata.tags.join(', ');
    case 'identifiers':
      return metadata.identifiers.join(', ');
    case 'series':
      if (!metadata.series) return '';
      return metadata.series_index === null ? metadata.series : `${metadata.series} #${metadata.series_index}`;
    default:
      return metadata[key] ?? '';
  }
}

/** The match's identifiers the compared metadata lacks (letter case ignored), in the match's order. */
export function newIdentifiers(candidate: Metadata, current: Metadata): string[] {
  const known = new Set(current.identifiers.map((id) => id.toLowerCase()));
  return candidate.identifiers.filter((id) => !known.has(id.toLowerCase()));
}

export interface CompareRow {
  key: LookupKey;
  label: string;
  now: string;
  found: string;
  same: boolean;
}

/** One row per field the match has a value for. */
export function compareRows(candidate: Metadata, current: Metadata): CompareRow[] {
  const rows: CompareRow[] = [];
  for (const { key, label } of LOOKUP_FIELDS) {
    const shown = shownValue(candidate, key);
    if (shown === '') continue;
    const now = shownValue(current, key);
    if (key === 'identifiers') {
      const added = newIdentifiers(candidate, current);
      rows.push({ key, label, now, found: added.join(', '), same: added.length === 0 });
    } else {
      rows.push({ key, label, now, found: shown, same: now === shown });
    }
  }
  return rows;
}

/** The ticks a match starts with: its empty fields are filled and its new identifiers added. */
export function defaultChoice(candidate: Metadata, current: Metadata): Set<LookupKey> {
  const chosen = new Set<LookupKey>();
  for (const row of compareRows(candidate, current)) {
    if (row.key === 'identifiers' ? !row.same : row.now === '') chosen.add(row.key);
  }
  return chosen;
}

/** The values "Use selected" hands to the form: series travels with its position, identifiers are only added. */
export function handedValues(
  candidate: Metadata,
  current: Metadata,
  chosen: ReadonlySet<LookupKey>,
): Partial<Metadata> {
  const handed: Partial<Metadata> = {};
  for (const key of chosen) {
    if (key === 'series') {
      handed.series = candidate.series;
      handed.series_index = candidate.series_index ?? null;
    } else if (key === 'identifiers') {
      handed.identifiers = [...current.identifiers, ...newIdentifiers(candidate, current)];
    } else if (key === 'authors' || key === 'tags') {
      handed[key] = [...candidate[key]];
    } else {
      handed[key] = candidate[key] as never;
    }
  }
  return handed;
}

/** The small line under a match: source · publisher · year · ISBN, each only when present. */
export function candidateDetails(candidate: MetadataCandidate): string {
  const { metadata } = candidate;
  const parts: string[] = [];
  if (candidate.source) parts.push(candidate.source);
  if (metadata.publisher) parts.push(metadata.publisher);
  if (metadata.published) parts.push(metadata.published.slice(0, 4));
  const isbn = metadata.identifiers.find((id) => id.startsWith('isbn:'));
  if (isbn !== undefined) parts.push(`ISBN ${isbn.slice('isbn:'.length)}`);
  return parts.join(' · ');
}

const SHOWN_FORMATS = new Set(['jpeg', 'png']);

/**
 * The data address that shows a found cover: the picture the host made of it, never the
 * cover's own bytes (a server's, which the web view is not to decode). Null without a
 * picture, or for a format that is no plain image: only image types that cannot carry
 * scripts may become part of a media type.
 */
export function coverDataUrl(cover: Pick<CoverImage, 'preview'>): string | null {
  const preview = cover.preview;
  if (preview === undefined || preview === null) return null;
  const format = preview.format.toLowerCase();
  if (!SHOWN_FORMATS.has(format)) return null;
  return `data:image/${format};base64,${preview.data_base64}`;
}
