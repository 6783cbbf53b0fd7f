// Reads a series position as the user types it: "2", "2.5" or, with a decimal comma, "2,5".

import { translate } from './text';

// Plain decimal notation with an optional exponent; no sign (positions are never
// negative), no hexadecimal or other forms that Number() would also take.
const decimal = /^\+?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

/**
 * The position, or null for empty text. Throws an Error whose message tells the user,
 * in the interface language, that the text is no position in a series.
 */
export function parseSeriesPosition(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const point = trimmed.replace(',', '.');
  const value = decimal.test(point) ? Number(point) : Number.NaN;
  if (!Number.isFinite(value) || value < 0) {
    throw new Error(
      translate('"{typed}" is not a position in a series. Use a number such as 2 or 2.5.', { typed: trimmed }),
    );
  }
  return value;
}
