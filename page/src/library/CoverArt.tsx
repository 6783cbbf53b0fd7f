// A book's cover: the stored cover image through the host's asset address, or, when
// there is none or it cannot be loaded, a typeset cover with the title and authors.
// Shared by the cards, the library header's spines, the open book panel and the editor.

import { forwardRef, memo, useState } from 'react';
import { coverUrl } from '../commands/commandLayer';
import type { ShelfBook } from './types';

export interface CoverArtProps {
  book: ShelfBook;
  /** Load and decode at once (the open book panel), not lazily. */
  eager?: boolean;
}

const CoverArtView = forwardRef<HTMLDivElement, CoverArtProps>(function CoverArt({ book, eager = false }, ref) {
  // The address that failed last: a different cover path is tried again.
  const [failed, setFailed] = useState<string | null>(null);
  const source = coverUrl(book.cover_path);
  const showImage = source !== undefined && source !== failed;
  return (
    <div className="art" data-tone={((book.id % 6) + 6) % 6} ref={ref}>
      {showImage ? (
        <img
          src={source}
          alt=""
          loading={eager ? 'eager' : 'lazy'}
          decoding={eager ? 'sync' : 'async'}
          onError={() => setFailed(source)}
        />
      ) : (
        <div className="typeset">
          <strong>{book.metadata.title}</strong>
          <span>{book.metadata.authors.join(', ')}</span>
        </div>
      )}
    </div>
  );
});

export const CoverArt = memo(CoverArtView);
