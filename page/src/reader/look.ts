// The reader's look: text size, typeface and paper, kept in the page's browser storage
// under "kesta.reader" for every book on this computer, and turned into the layout
// settings of the pagination engine.

import { browserStorage, type PreferenceStorage } from '../frame/storage';

export const lookStorageKey = 'kesta.reader';

export const textSizes = [0.85, 0.95, 1.05, 1.15, 1.3, 1.45, 1.65, 1.9] as const;

export type Typeface = 'serif' | 'sans' | 'book';
export type PaperName = 'paper' | 'white' | 'night';

export interface Look {
  scale: number;
  font: Typeface;
  paper: PaperName;
}

export const typefaces: ReadonlyArray<{ value: Typeface; label: string; stack: string | null }> = [
  { value: 'serif', label: 'Serif', stack: 'ui-serif, "New York", Georgia, serif' },
  { value: 'sans', label: 'Sans', stack: '-apple-system, BlinkMacSystemFont, sans-serif' },
  { value: 'book', label: "Book's own", stack: null },
];

export interface Paper {
  value: PaperName;
  label: string;
  page: string;
  ink: string;
  soft: string;
  accent: string;
  recolor: boolean;
}

export const papers: readonly Paper[] = [
  {
    value: 'paper',
    label: 'Paper',
    page: '#fbf8f1',
    ink: '#24211b',
    soft: '#7a7364',
    accent: '#14734f',
    recolor: false,
  },
  { value: 'white', label: 'White', page: '#fff', ink: '#171a19', soft: '#6b7370', accent: '#285bb0', recolor: false },
  {
    value: 'night',
    label: 'Night',
    page: '#1b1a17',
    ink: '#d8d1c3',
    soft: '#8f887a',
    accent: '#8fd0b0',
    recolor: true,
  },
];

function prefersDark(): boolean {
  try {
    return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

export function defaultLook(dark = prefersDark()): Look {
  return { scale: 1.15, font: 'serif', paper: dark ? 'night' : 'paper' };
}

export function loadLook(storage: PreferenceStorage = browserStorage, dark = prefersDark()): Look {
  const look = defaultLook(dark);
  try {
    const parsed: unknown = JSON.parse(storage.get(lookStorageKey) ?? '{}');
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return look;
    const stored = parsed as Record<string, unknown>;
    if ((textSizes as readonly unknown[]).includes(stored.scale)) look.scale = stored.scale as number;
    if (typefaces.some((face) => face.value === stored.font)) look.font = stored.font as Typeface;
    if (papers.some((paper) => paper.value === stored.paper)) look.paper = stored.paper as PaperName;
    return look;
  } catch {
    return defaultLook(dark);
  }
}

export function saveLook(look: Look, storage: PreferenceStorage = browserStorage): void {
  try {
    storage.set(lookStorageKey, JSON.stringify({ scale: look.scale, font: look.font, paper: look.paper }));
  } catch {
    // The look stays in force for the open reader only.
  }
}

export function stepLook(look: Look, direction: 1 | -1): Look {
  const index = textSizes.indexOf(look.scale as (typeof textSizes)[number]);
  const next = textSizes[index + direction];
  if (index < 0 || next === undefined) return look;
  return { ...look, scale: next };
}

export function paperOf(look: Look): Paper {
  return papers.find((paper) => paper.value === look.paper) ?? (papers[0] as Paper);
}

export function fontStackOf(look: Look): string | null {
  return typefaces.find((face) => face.value === look.font)?.stack ?? null;
}
