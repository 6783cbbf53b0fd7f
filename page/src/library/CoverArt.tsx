// A book's cover: the stored cover image through the host's asset address, or, when
// there is none or it cannot be loaded, a typeset cover with the title and authors.
// Shared by the cards, the library header's spines, the open book panel and the editor;
// the cards ask for a copy the host scaled to their width, the others show the full cover.
// A lazily shown cover is decoded before it joins the layout: until then its art shows
// only its tone, so a change that draws many new cards (a keystroke of the search) is
// painted at once, without waiting for their images, and the covers follow.

import { forwardRef, memo, useEffect, useState } from 'react';
import { coverUrl, thumbnailUrl } from '../commands/commandLayer';
import type { ShelfBook } from './types';

export interface CoverArtProps {
  book: ShelfBook;
  /** Load and decode at once (the open book panel), not lazily. */
  eager?: boolean;
  /** The widest the art is drawn, in CSS pixels: a copy scaled to it is shown, not the full cover. */
  width?: number;
}

/** True where images can be decoded before they are shown (not in a document without images). */
const decodesAhead = typeof Image === 'function' && typeof Image.prototype.decode === 'function';

// Covers decoded since the last frame, shown together at the next one: one render of
// the page for all of them, rather than one for each.
const decodedSince: (() => void)[] = [];
const nextFrame: (run: () => void) => void =
  typeof requestAnimationFrame === 'function' ? (run) => requestAnimationFrame(run) : (run) => setTimeout(run, 16);

function showAtNextFrame(show: () => void): void {
  decodedSince.push(show);
  if (decodedSince.length > 1) return;
  nextFrame(() => {
    for (const each of decodedSince.splice(0)) each();
  });
}

const CoverArtView = forwardRef<HTMLDivElement, CoverArtProps>(function CoverArt({ book, eager = false, width }, ref) {
  // The address that failed last: a different cover path is tried again.
  const [failed, setFailed] = useState<string | null>(null);
  // The address decoded ahead, ready to be shown.
  const [decoded, setDecoded] = useState<string | null>(null);
  const source = width === undefined ? coverUrl(book.cover_path) : thumbnailUrl(book.cover_path, width);
  const showImage = source !== undefined && source !== failed;
  const waiting = showImage && !eager && decodesAhead && decoded !== source;

  useEffect(() => {
    if (!waiting || source === undefined) return;
    let live = true;
    const image = new Image();
    image.src = source;
    // A failed decode shows the image anyway: the element reports a broken file itself.
    const show = () =>
      showAtNextFrame(() => {
        if (live) setDecoded(source);
      });
    image.decode().then(show, show);
    return () => {
      live = false;
      image.src = '';
    };
  }, [waiting, source]);

  return (
    <div className="art" data-tone={((book.id % 6) + 6) % 6} ref={ref}>
      {showImage ? (
        <img
          src={source}
          alt=""
          loading={eager ? 'eager' : 'lazy'}
          decoding={eager ? 'sync' : 'async'}
          data-waiting={waiting ? '' : undefined}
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
