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

// A cover that could not be loaded is asked for again after a pause, doubled each time:
// the host refuses a cover it could not draw while the machine was busy, and draws it
// when asked again later. (One that can never be drawn is refused at once each time.)
// The card keeps its typeset cover until the picture has come.
export const firstRetryMs = 30_000;
const longestRetryMs = 600_000;

const CoverArtView = forwardRef<HTMLDivElement, CoverArtProps>(function CoverArt({ book, eager = false, width }, ref) {
  // The address that failed last and how often it has: a different cover path is tried
  // at once, the same one again after its pause.
  const [failed, setFailed] = useState<{ source: string; times: number } | null>(null);
  // The address decoded ahead, ready to be shown.
  const [decoded, setDecoded] = useState<string | null>(null);
  const source = width === undefined ? coverUrl(book.cover_path) : thumbnailUrl(book.cover_path, width);
  const failure = failed !== null && failed.source === source ? failed : null;
  const showImage = source !== undefined && failure === null;
  const waiting = showImage && !eager && decodesAhead && decoded !== source;

  useEffect(() => {
    if (failure === null) return;
    let live = true;
    const again = new Image();
    again.onload = () => {
      if (live) setFailed(null);
    };
    again.onerror = () => {
      if (live) setFailed({ source: failure.source, times: failure.times + 1 });
    };
    const pause = Math.min(longestRetryMs, firstRetryMs * 2 ** (failure.times - 1));
    const timer = setTimeout(() => (again.src = failure.source), pause);
    return () => {
      live = false;
      clearTimeout(timer);
      again.removeAttribute('src');
    };
  }, [failure]);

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
          onError={() => source !== undefined && setFailed({ source, times: 1 })}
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
