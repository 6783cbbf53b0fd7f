// The open book panel's and the book editor's rules that need no drawing: where the
// volume's flip starts, what the read button says, which files can be read or
// downloaded, how a token field adds typed text, how the editor's form becomes
// metadata, and what Escape ends first. Pure functions; page thread.

import type { BookRecord, FileRecord, Metadata, RemoteFile } from '../commands/records';
import { parseSeriesPosition } from '../library/seriesPosition';
import { translate } from '../library/text';

// ---- the flip -------------------------------------------------------------------

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Whether a measured source can be flown from: drawn, and its middle inside the library area. */
export function usableSource(source: Box | null, area: Box | null): boolean {
  if (!source || !area || source.width === 0) return false;
  const middle = source.top + source.height / 2;
  return middle > area.top && middle < area.top + area.height;
}

/**
 * Where the volume starts (opening) or ends (closing): with a source, translated and
 * scaled so that its right half, where the front cover lies, covers the source
 * exactly (the volume's transform origin is its top-left corner); without one,
 * slightly smaller, half a page to the left and 24 px down, and transparent.
 */
export function flipStart(source: Box | null, volume: Box): { transform: string; opacity: number } {
  const page = volume.width / 2;
  if (!source) return { transform: `translate(${-page / 2}px, 24px) scale(0.92)`, opacity: 0 };
  const sx = source.width / page;
  const sy = source.height / volume.height;
  const x = source.left - volume.left - page * sx;
  const y = source.top - volume.top;
  return { transform: `translate(${x}px, ${y}px) scale(${sx}, ${sy})`, opacity: 1 };
}

// ---- files and the read button ---------------------------------------------------

/** The account files that can come down now: only for a book without a local file. */
export function readyAccountFiles(book: Pick<BookRecord, 'files' | 'elsewhere'>): RemoteFile[] {
  if (book.files.length > 0) return [];
  return (book.elsewhere ?? []).filter((file) => file.ready);
}

/** Some local or ready account file is an EPUB without DRM. */
export function canRead(book: Pick<BookRecord, 'files' | 'elsewhere'>): boolean {
  const files: Pick<FileRecord, 'format' | 'protection'>[] = [...book.files, ...readyAccountFiles(book)];
  return files.some((file) => file.format === 'epub' && file.protection === 'none');
}

/** The read button's text, untranslated, with its values. */
export function readButtonText(progress: number | null | undefined): { text: string; values?: { percent: number } } {
  const p = typeof progress === 'number' && Number.isFinite(progress) ? progress : 0;
  if (p >= 0.995) return { text: 'Read again' };
  if (p > 0) return { text: 'Continue reading, {percent}%', values: { percent: Math.floor(p * 100) } };
  return { text: 'Read' };
}

// ---- token fields ----------------------------------------------------------------

/**
 * The list after adding typed text: split at line breaks (and commas when they
 * separate), each piece trimmed and added unless empty or already there ignoring
 * case. Answers null when nothing was added.
 */
export function addFromText(values: readonly string[], text: string, commas: boolean): string[] | null {
  const list = [...values];
  const pieces = text.split(commas ? /[\r\n,]/ : /[\r\n]/);
  for (const raw of pieces) {
    const piece = raw.trim();
    if (piece === '') continue;
    const key = piece.toLocaleLowerCase();
    if (list.some((value) => value.toLocaleLowerCase() === key)) continue;
    list.push(piece);
  }
  return list.length > values.length ? list : null;
}

// ---- inline edits ----------------------------------------------------------------

/** A title as typed: every run of blanks one space, trimmed. */
export function typedTitle(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

/** The patch an inline edit saves (only the key that changed), or null when nothing did. */
export function titlePatch(current: string, typed: string): Partial<Metadata> | null {
  const title = typedTitle(typed);
  return title !== '' && title !== current ? { title } : null;
}

export function descriptionPatch(current: string | null, typed: string): Partial<Metadata> | null {
  const text = typed.trim();
  if (text === (current ?? '').trim()) return null;
  return { description: text === '' ? null : text };
}

// ---- the book editor's form ------------------------------------------------------

export interface EditorForm {
  title: string;
  authors: string[];
  tags: string[];
  identifiers: string[];
  series: string;
  position: string;
  publisher: string;
  published: string;
  language: string;
  description: string;
}

export function formOf(metadata: Metadata): EditorForm {
  return {
    title: metadata.title,
    authors: [...metadata.authors],
    tags: [...metadata.tags],
    identifiers: [...metadata.identifiers],
    series: metadata.series ?? '',
    position: typeof metadata.series_index === 'number' ? String(metadata.series_index) : '',
    publisher: metadata.publisher ?? '',
    published: metadata.published ?? '',
    language: metadata.language ?? '',
    description: metadata.description ?? '',
  };
}

function textOrNull(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}

/**
 * The metadata the form stands for, over the book's stored metadata. Throws the
 * series-position message (already in the interface language) for a bad position
 * while there is a series; a position without a series is ignored whatever it holds.
 */
export function metadataOfForm(stored: Metadata, form: EditorForm): Metadata {
  const series = textOrNull(form.series);
  const seriesIndex = series === null ? null : parseSeriesPosition(form.position);
  return {
    ...stored,
    title: form.title.trim(),
    authors: [...form.authors],
    tags: [...form.tags],
    identifiers: [...form.identifiers],
    series,
    series_index: seriesIndex,
    publisher: textOrNull(form.publisher),
    published: textOrNull(form.published),
    language: textOrNull(form.language),
    description: textOrNull(form.description),
  };
}

/** The form after taking the values the lookup handed over; fields it did not name keep what was typed. */
export function takeFromLookup(stored: Metadata, form: EditorForm, handed: Partial<Metadata>): EditorForm {
  const from = formOf({ ...stored, ...handed });
  const next = { ...form };
  for (const key of Object.keys(handed) as (keyof Metadata)[]) {
    if (key === 'series_index') next.position = from.position;
    else if (key in next) (next as Record<string, unknown>)[key] = from[key as keyof EditorForm];
  }
  return next;
}

/** What Escape ends first in the book editor. */
export type EscapeStep = 'nothing' | 'hide-confirmation' | 'close-lookup' | 'close';

export function editorEscape(state: { saving: boolean; confirming: boolean; lookupOpen: boolean }): EscapeStep {
  if (state.saving) return 'nothing';
  if (state.confirming) return 'hide-confirmation';
  if (state.lookupOpen) return 'close-lookup';
  return 'close';
}

/** The editor's refusal of a blank title, in the interface language. */
export function blankTitleText(): string {
  return translate('Give this book a title before saving.');
}

// ---- the panel's lists -----------------------------------------------------------

/** The open book's place in the row, and its neighbours (no wrap-around). */
export function rowPlace<B extends { id: number }>(
  row: readonly B[],
  id: number,
): { index: number; previous: B | null; next: B | null } {
  const index = row.findIndex((book) => book.id === id);
  if (index < 0) return { index, previous: null, next: null };
  return { index, previous: row[index - 1] ?? null, next: row[index + 1] ?? null };
}

/** The imprint line: the publisher and the publication year, each when present. */
export function imprint(metadata: Pick<Metadata, 'publisher' | 'published'>): string {
  const parts: string[] = [];
  if (metadata.publisher) parts.push(metadata.publisher);
  if (metadata.published) parts.push(metadata.published.slice(0, 4));
  return parts.join(', ');
}
