// What the book editor hands the lookup view it shows: its own module, so that the
// editor and the lookup panel both depend on it rather than on each other.

import type { CoverImage, Metadata } from '../commands/records';
import type { BookEditorProps } from '../frame/views';

/** The lookup view the editor shows while it is open (the lookup's own part). */
export interface LookupViewProps {
  compare: Metadata;
  /** Whether the book has a stored cover: a found cover then starts unticked. */
  hasCover: boolean;
  lookup: NonNullable<BookEditorProps['lookup']>;
  onBack: () => void;
  onTake: (handed: Partial<Metadata>, cover: CoverImage | null) => void;
}
