// The tall header of every library view: title, summary, the view's actions,
// "Pick one for me", and a row of book spines in which one book shows its whole
// cover. Low (no spines, no pick) while a search is typed or the view is empty.
// A new title starts with no spine under the pointer. Page thread only.

import { useState, type ReactNode } from 'react';
import { CoverArt } from './CoverArt';
import { spineBooks } from './pick';
import { translate } from './text';
import type { ShelfBook } from './types';
import { viewSummary } from './viewSummary';
import './header.css';

/** Header measures the spines are laid out by. */
export const spineWidth = 34;
export const coverWidth = 209;
/** The open spine takes this many shares of the row; the closed ones one each. */
export const openSpineShares = 6.15;

export interface LibraryHeaderProps {
  title: string;
  /** The shown books, or undefined while the library loads. */
  books: readonly ShelfBook[] | undefined;
  compact: boolean;
  busy: boolean;
  onOpen: (book: ShelfBook, cover: HTMLElement | null) => void;
  onPick: () => void;
  /** The view's actions, placed before "Pick one for me". */
  children?: ReactNode;
}

export function LibraryHeader({ title, books, compact, busy, onOpen, onPick, children }: LibraryHeaderProps) {
  // The spine under the pointer belongs to the view it was pointed at in: another
  // title is another view, which starts with none.
  const [pointed, setPointed] = useState<{ title: string; id: number } | null>(null);
  const hovered = pointed !== null && pointed.title === title ? pointed.id : null;
  const spines = !compact && books !== undefined && books.length > 0 ? spineBooks(books) : [];
  const openId = spines.some((book) => book.id === hovered) ? hovered : (spines[0]?.id ?? null);

  return (
    <header className={compact ? 'hero compact' : 'hero'}>
      <div className="hero-text">
        <h1 title={title}>{title}</h1>
        <p className="hero-summary">{books === undefined ? '\u00a0' : viewSummary(books)}</p>
        <div className="hero-actions">
          {children}
          {!compact && books !== undefined && books.length > 1 && (
            <button type="button" className="cloth-btn" disabled={busy} onClick={onPick}>
              {translate('Pick one for me')}
            </button>
          )}
        </div>
      </div>
      {spines.length > 0 && (
        <div className="spines" aria-hidden="true">
          <div className="spine-row" style={{ width: `${(spines.length - 1) * spineWidth + coverWidth}px` }}>
            {spines.map((book) => {
              const open = book.id === openId;
              return (
                <button
                  key={book.id}
                  type="button"
                  className={open ? 'spine open' : 'spine'}
                  data-book={book.id}
                  title={book.metadata.title}
                  tabIndex={-1}
                  disabled={busy}
                  style={{ flexGrow: open ? openSpineShares : 1 }}
                  onPointerEnter={() => setPointed({ title, id: book.id })}
                  onClick={(event) => onOpen(book, event.currentTarget.querySelector<HTMLElement>('.art'))}
                >
                  <CoverArt book={book} width={coverWidth} />
                </button>
              );
            })}
          </div>
        </div>
      )}
    </header>
  );
}
