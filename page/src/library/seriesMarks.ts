// A series' mark (starred, reading plan) as the library keeps it, and the edit that
// changes one of its values. Page thread only.

import type { SeriesMark } from '../commands/records';
import { sameText } from './compareText';
import type { ReadingStatus } from './types';

/** The mark of a series, ignoring case; an unstarred mark without a plan when none is kept. */
export function seriesMarkOf(marks: readonly SeriesMark[], name: string): SeriesMark {
  return marks.find((mark) => sameText(mark.name, name)) ?? { name, starred: false, status: 'none' };
}

/** One changed value of a series mark; the other stays as stored. */
export type SeriesMarkChange = { starred: boolean } | { status: ReadingStatus };
