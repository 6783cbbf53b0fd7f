// The open book panel: one book as a large open volume over the library. The cover
// flies out of its card and opens like a hardback (left: the inside of the cover with
// rating, status, actions and files; right: the title page); arrows and the side
// buttons turn to the previous or next book of the row with a page turn; Escape, the
// close button or the backdrop close it back onto the card. Motion uses the Web
// Animations interface on transforms and opacity only, and is skipped when reduced
// motion is asked for. The frame owns which book is open; the panel calls no command.

import { useEffect, useLayoutEffect, useRef, type ReactNode } from 'react';
import { hostNames } from '../bridge/host';
import type { BookRecord } from '../commands/records';
import type { BookPanelProps } from '../frame/views';
import { CoverArt } from '../library/CoverArt';
import { Icon } from '../library/icons';
import { translate } from '../library/text';
import { canRead, flipStart, imprint, readyAccountFiles, rowPlace, usableSource, type Box } from './bookLogic';
import { Byline, FilesList, RatingStars, ReadButton, SeriesLine, StarRibbon, StatusChoice } from './DetailWidgets';
import { DescriptionEditor, TagsEditor, TitleEditor } from './InlineEdits';
import './panel.css';

export const openingMs = 520;
export const closingMs = 400;
export const turnMs = 440;
export const panelEasing = 'cubic-bezier(.45, .05, .25, 1)';
// The series shelf's covers are drawn 38px wide (panel.css), so a scaled copy is enough.
const seriesCoverWidth = 38;

const rotation = (degrees: number) => `perspective(2200px) rotateY(${degrees}deg)`;
const dragRegion = { [hostNames.dragRegionAttribute]: '' };

function box(element: Element): Box {
  const r = element.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

/** The element the volume flies from or back to, when it can be used. */
export function flipSource(from: HTMLElement | null, bookId: number): Box | null {
  let element: Element | null = null;
  if (from && from.isConnected && from.closest('[data-book]')?.getAttribute('data-book') === String(bookId)) {
    element = from;
  } else {
    element = document.querySelector(`.card[data-book="${bookId}"] .art`);
  }
  const shelf = element?.closest('.shelf') ?? null;
  if (!element || !shelf) return null;
  const source = box(element);
  return usableSource(source, box(shelf)) ? source : null;
}

function motionAllowed(volume: HTMLElement | null): boolean {
  if (!volume || typeof volume.animate !== 'function') return false;
  const query = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
  return !query?.matches;
}

/** A still copy of a page for a page turn: hidden from assistive technology and inert. */
function pageCopy(page: HTMLElement): HTMLElement {
  const copy = page.cloneNode(true) as HTMLElement;
  copy.setAttribute('aria-hidden', 'true');
  copy.setAttribute('inert', '');
  copy.removeAttribute('id');
  copy.querySelectorAll('[id]').forEach((element) => element.removeAttribute('id'));
  return copy;
}

interface PendingTurn {
  forward: boolean;
  left: HTMLElement;
  right: HTMLElement;
}

export function OpenBookPanel(props: BookPanelProps) {
  const { book, busyOrLoading, busyRun, row, series, hidden } = props;
  const rootRef = useRef<HTMLDivElement>(null);
  const volumeRef = useRef<HTMLDivElement>(null);
  const insideRef = useRef<HTMLDivElement>(null);
  const titlePageRef = useRef<HTMLDivElement>(null);
  const frontRef = useRef<HTMLDivElement>(null);
  const dimRef = useRef<HTMLDivElement>(null);
  const controlsRef = useRef<HTMLDivElement>(null);

  const running = useRef<Animation[]>([]);
  const copies = useRef<HTMLElement[]>([]);
  const pending = useRef<PendingTurn | null>(null);
  const closing = useRef(false);

  // The latest inputs, for the one key listener and the animations' ends.
  const latest = useRef(props);
  latest.current = props;

  const place = rowPlace(row, book.id);

  const cleanUp = () => {
    for (const animation of running.current) animation.cancel();
    running.current = [];
    for (const copy of copies.current) copy.remove();
    copies.current = [];
    if (frontRef.current) frontRef.current.hidden = true;
  };

  const keep = (animations: Animation[]) => {
    running.current = animations;
    Promise.all(animations.map((a) => a.finished)).then(
      () => {
        if (running.current !== animations) return;
        if (closing.current) latest.current.onClose();
        else cleanUp();
      },
      () => {},
    );
  };

  const play = (duration: number, direction: PlaybackDirection) => {
    const volume = volumeRef.current;
    const front = frontRef.current;
    const inside = insideRef.current;
    if (!volume || !front || !inside) return;
    front.hidden = false;
    const start = flipStart(flipSource(latest.current.from, latest.current.book.id), box(volume));
    const timing: KeyframeAnimationOptions = { duration, direction, fill: 'both' };
    const held = { offset: 0.16, easing: panelEasing };
    const animations = [
      volume.animate(
        [
          { offset: 0, transform: start.transform, opacity: start.opacity, easing: panelEasing },
          { offset: 0.3, opacity: 1 },
          { offset: 0.82, transform: 'none' },
          { offset: 1, transform: 'none', opacity: 1 },
        ],
        timing,
      ),
      front.animate(
        [
          { offset: 0, transform: rotation(0), easing: 'linear' },
          { ...held, transform: rotation(0) },
          { offset: 1, transform: rotation(-180) },
        ],
        timing,
      ),
      inside.animate(
        [
          { offset: 0, transform: rotation(180), easing: 'linear' },
          { ...held, transform: rotation(180) },
          { offset: 1, transform: rotation(0) },
        ],
        timing,
      ),
      ...[dimRef.current, controlsRef.current]
        .filter((element): element is HTMLDivElement => element !== null)
        .map((element) => element.animate([{ opacity: 0 }, { opacity: 1 }], { ...timing, easing: 'linear' })),
    ];
    keep(animations);
  };

  const close = () => {
    if (closing.current) return;
    closing.current = true;
    if (!motionAllowed(volumeRef.current)) {
      latest.current.onClose();
      return;
    }
    if (running.current.length > 0 && copies.current.length === 0) {
      // Still opening: go back from where it stands, at the opening's pace.
      for (const animation of running.current) animation.reverse();
      return;
    }
    cleanUp();
    // The volume now shrinks onto the card of the book open at this moment.
    latest.current = { ...latest.current, from: null };
    play(closingMs, 'reverse');
  };

  const turnTo = (target: BookRecord | null, forward: boolean) => {
    if (!target || target.id === latest.current.book.id || closing.current) return;
    cleanUp();
    const inside = insideRef.current;
    const titlePage = titlePageRef.current;
    if (motionAllowed(volumeRef.current) && inside && titlePage) {
      pending.current = { forward, left: pageCopy(inside), right: pageCopy(titlePage) };
    }
    latest.current.onOpen(target);
  };

  const turnRef = useRef(turnTo);
  turnRef.current = turnTo;
  const closeRef = useRef(close);
  closeRef.current = close;

  // Opening: before the first paint.
  useLayoutEffect(() => {
    rootRef.current?.focus({ preventScroll: true });
    if (motionAllowed(volumeRef.current)) play(openingMs, 'normal');
    const bookId = () => latest.current.book.id;
    return () => {
      for (const animation of running.current) animation.cancel();
      // After the commit that removes the panel, when the library is no longer inert.
      const id = bookId();
      queueMicrotask(() => {
        document.querySelector<HTMLElement>(`.card[data-book="${id}"] .card-open`)?.focus({ preventScroll: true });
      });
    };
    // Once per panel: turning to another book changes the inputs, not the panel.
  }, []);

  // A page turn, once the new book is drawn and before it is painted.
  useLayoutEffect(() => {
    const turn = pending.current;
    const volume = volumeRef.current;
    if (!turn || !volume) return;
    pending.current = null;
    // The shelf draws only the cards near its view: it scrolls the card in and draws it,
    // so closing later can shrink the volume onto it.
    latest.current.revealCard(book.id);
    const sign = turn.forward ? 1 : -1;
    const turning = turn.forward ? turn.right : turn.left;
    const staying = turn.forward ? turn.left : turn.right;
    const landing = turn.forward ? insideRef.current : titlePageRef.current;
    if (!landing) return;
    turning.classList.add('away');
    staying.classList.add('under');
    volume.append(staying, turning);
    copies.current = [staying, turning];
    const timing: KeyframeAnimationOptions = { duration: turnMs, easing: panelEasing, fill: 'both' };
    keep([
      turning.animate([{ transform: rotation(0) }, { transform: rotation(-180 * sign) }], timing),
      landing.animate([{ transform: rotation(180 * sign) }, { transform: rotation(0) }], timing),
    ]);
  }, [book.id]);

  // The one key listener of the panel.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const now = latest.current;
      if (now.covered || event.defaultPrevented || event.metaKey || event.ctrlKey || event.altKey) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        closeRef.current();
        return;
      }
      const target = event.target as Element | null;
      if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return;
      if (event.key !== 'ArrowRight' && event.key !== 'ArrowLeft') return;
      event.preventDefault();
      const near = rowPlace(now.row, now.book.id);
      if (event.key === 'ArrowRight') turnRef.current(near.next, true);
      else turnRef.current(near.previous, false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const disabled = busyOrLoading;
  // Marks agree with the book's card: the first load keeps them, so only a busy run stops them.
  const marksDisabled = busyRun;
  const hasFile = book.files.length > 0 || readyAccountFiles(book).length > 0;
  const seriesIndex = series.findIndex((b) => b.id === book.id);
  const imprintText = imprint(book.metadata);
  const counter = place.index >= 0 && row.length >= 2;

  return (
    <div
      ref={rootRef}
      className="open-book"
      role="dialog"
      aria-modal="true"
      aria-label={translate('Book details')}
      tabIndex={-1}
      {...(hidden ? { inert: '' } : {})}
    >
      <div className="open-book-dim" ref={dimRef} onClick={() => closeRef.current()} />
      <div className="open-book-drag" {...dragRegion} />
      <div className="open-book-controls" ref={controlsRef}>
        <button
          type="button"
          className="close"
          aria-label={translate('Close book')}
          title={translate('Close (Esc)')}
          onClick={() => closeRef.current()}
        >
          <Icon name="close" size={16} />
        </button>
        <button
          type="button"
          className="previous"
          aria-label={translate('Previous book')}
          title={place.previous ? `${place.previous.metadata.title} (←)` : undefined}
          disabled={!place.previous}
          onClick={() => turnTo(place.previous, false)}
        >
          <Icon name="chevron" size={20} />
        </button>
        <button
          type="button"
          className="next"
          aria-label={translate('Next book')}
          title={place.next ? `${place.next.metadata.title} (→)` : undefined}
          disabled={!place.next}
          onClick={() => turnTo(place.next, true)}
        >
          <Icon name="chevron" size={20} />
        </button>
        {counter && <p className="counter">{translate('{n} of {total}', { n: place.index + 1, total: row.length })}</p>}
      </div>
      <div className="volume" ref={volumeRef}>
        <div className="page inside" ref={insideRef}>
          <Page key={book.id}>
            <div className="inside-cover">
              <CoverArt book={book} eager />
            </div>
            <RatingStars rating={book.rating ?? null} disabled={marksDisabled} onRating={props.onRating} />
            <StatusChoice status={book.status} disabled={marksDisabled} onStatus={props.onStatus} />
            <div className="inside-actions">
              {canRead(book) && <ReadButton book={book} disabled={disabled} onRead={props.onRead} />}
              <button type="button" className="btn ghost" disabled={disabled || !hasFile} onClick={props.onKindle}>
                <Icon name="tablet" size={16} />
                {props.sendLabel.long}
              </button>
              <button
                type="button"
                className="btn ghost"
                disabled={disabled}
                title={translate('Edit details (⌘E)')}
                onClick={props.onEdit}
              >
                <Icon name="edit" size={16} />
                {translate('Edit')}
              </button>
            </div>
            <FilesList book={book} disabled={disabled} onDownload={props.onDownload} onExport={props.onExport} />
          </Page>
        </div>
        <div className="page title-page" ref={titlePageRef}>
          <StarRibbon starred={book.starred} disabled={marksDisabled} onStar={props.onStar} />
          <Page key={book.id}>
            <SeriesLine
              book={book}
              disabled={disabled}
              editDisabled={marksDisabled}
              onNavigate={props.onNavigate}
              onSave={(name, position) => props.onSeries(name, position)}
            />
            <TitleEditor title={book.metadata.title} disabled={disabled} onChange={props.onChange} />
            <Byline authors={book.metadata.authors} disabled={disabled} onNavigate={props.onNavigate} />
            <DescriptionEditor description={book.metadata.description} disabled={disabled} onChange={props.onChange} />
            <TagsEditor
              tags={book.metadata.tags}
              suggestions={props.tagSuggestions}
              disabled={disabled}
              onChange={props.onChange}
              onNavigate={props.onNavigate}
            />
            {series.length >= 2 && (
              <div
                className="series-shelf"
                role="group"
                aria-label={translate('Books in {series}', { series: book.metadata.series ?? '' })}
              >
                {series.map((other, i) => (
                  <button
                    key={other.id}
                    type="button"
                    title={other.metadata.title}
                    aria-label={translate('Open {title}', { title: other.metadata.title })}
                    aria-current={other.id === book.id ? 'true' : undefined}
                    onClick={() => turnTo(other, i > seriesIndex)}
                  >
                    <CoverArt book={other} width={seriesCoverWidth} />
                    <span>
                      {typeof other.metadata.series_index === 'number'
                        ? other.metadata.series_index.toLocaleString()
                        : '–'}
                    </span>
                  </button>
                ))}
              </div>
            )}
            {imprintText !== '' && <p className="imprint">{imprintText}</p>}
          </Page>
        </div>
        <div className="front" ref={frontRef} aria-hidden="true" hidden>
          <CoverArt book={book} eager />
        </div>
      </div>
    </div>
  );
}

/** A page's content, re-created for every book so that its editors start closed. */
function Page({ children }: { children: ReactNode }) {
  return <div className="page-content">{children}</div>;
}
