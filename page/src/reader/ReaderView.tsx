// The reader: the book one page (or one two-page spread) at a time over the whole
// window, with its bar, turn buttons, running head, folio, progress and the Contents,
// Text and paper and end panels. Its behaviour lives in ReaderController; this view
// draws it, owns the chapter frame and decides between one and two columns.

import { useCallback, useEffect, useLayoutEffect, useReducer, useRef, useState } from 'react';
import { commands } from '../commands';
import type { ReaderViewProps } from '../frame/views';
import { plural, translate } from '../i18n';
import { Icon } from '../library/icons';
import { chapterProgress } from './book';
import { fontStackOf, loadLook, paperOf, saveLook, stepLook, type Look } from './look';
import { LookPanel } from './LookPanel';
import { chapterCache, openReading, type ReaderCommands, type ReaderOpening } from './openReaderBook';
import { PagedFrame, type LayoutSettings } from './pagedFrame';
import { overruledBy } from './prepareChapter';
import { ReaderController, startTarget, type WheelInput } from './readerController';
import './reader.css';

/** How the reader can be left: Esc closes it while no panel is open; its Close button. */
export interface ReaderExits {
  escape: boolean;
  close: { left: number; top: number; width: number; height: number } | null;
}

/** How long the closing animation may take before the reader closes without it. */
export const closingDeadline = 600;

/** The narrowest spread, inside its border, that shows two columns. */
export const wideSpread = 820;
const gap = 104;

/** Two columns when the two-column spread (the middle track up to 1320 px, less its border) is wide enough. */
export function columnsFor(middleTrack: number): 1 | 2 {
  return Math.min(middleTrack, 1320) - 12 >= wideSpread ? 2 : 1;
}

function reducedMotion(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

/** What the reader needs of a wheel event delivered in a document (the page's or the chapter frame's). */
function wheelInput(event: WheelEvent, doc: Document): WheelInput {
  const { deltaX, deltaY, deltaMode, ctrlKey, timeStamp } = event;
  const origin = doc.defaultView?.performance.timeOrigin;
  return {
    deltaX,
    deltaY,
    deltaMode,
    ctrlKey,
    origin: doc,
    time: origin === undefined ? undefined : origin + timeStamp,
  };
}

/** The open and close animation of the spread; null when there is none to play. */
function playSpread(root: HTMLElement, spread: HTMLElement, closing: boolean): Animation | null {
  if (typeof spread.animate !== 'function' || reducedMotion()) return null;
  const s = spread.getBoundingClientRect();
  const volume = document.querySelector('.volume');
  let start = 'translate(0px, 24px)';
  if (volume && s.width > 0 && s.height > 0) {
    const v = volume.getBoundingClientRect();
    start = `translate(${v.left - s.left}px, ${v.top - s.top}px) scale(${v.width / s.width}, ${v.height / s.height})`;
  }
  const timing: KeyframeAnimationOptions = {
    duration: closing ? 320 : 420,
    direction: closing ? 'reverse' : 'normal',
    easing: 'cubic-bezier(.45, .05, .25, 1)',
    fill: 'both',
  };
  root.animate([{ opacity: 0 }, { opacity: 1, offset: 0.5 }, { opacity: 1 }], timing);
  return spread.animate(
    [
      { transform: start, transformOrigin: 'top left' },
      { transform: 'none', transformOrigin: 'top left' },
    ],
    timing,
  );
}

export function ReaderView({
  book,
  covered,
  onClose,
  onError,
  onPosition,
  onFinished,
  onClosing,
  onExits,
  source = commands,
  opening,
}: ReaderViewProps & {
  source?: ReaderCommands & { openLink(url: string): Promise<unknown> };
  /** The book's opening, begun before the view (from `source`); else the view begins it. */
  opening?: ReaderOpening;
  /** Called once when closing begins, before the closing animation. */
  onClosing?: () => void;
  /** Told how the reader can be left now: whether Esc closes it, where its Close button is. */
  onExits?: (exits: ReaderExits) => void;
}) {
  const [look, setLook] = useState<Look>(() => loadLook());
  const [columns, setColumns] = useState<1 | 2>(2);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const rootRef = useRef<HTMLDivElement>(null);
  const spreadRef = useRef<HTMLDivElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);
  const frameRef = useRef<HTMLIFrameElement>(null);
  const controllerRef = useRef<ReaderController | null>(null);
  const closeRef = useRef<HTMLButtonElement>(null);
  // The handlers read the current values, whatever render they were made in.
  const live = useRef({ look, columns, covered, book, onClose, onError, onPosition, onClosing, opening });
  live.current = { look, columns, covered, book, onClose, onError, onPosition, onClosing, opening };

  const changeLook = useCallback((next: Look) => {
    setLook(next);
    saveLook(next);
  }, []);

  // Closing never waits on the page being drawn: an animation that has not finished by
  // its deadline is dropped, and a second Esc or click while it plays closes at once.
  const close = useCallback(() => {
    const controller = controllerRef.current;
    if (!controller) return;
    if (controller.closing) {
      live.current.onClose();
      return;
    }
    controller.closing = true;
    live.current.onClosing?.();
    const animation =
      rootRef.current && spreadRef.current ? playSpread(rootRef.current, spreadRef.current, true) : null;
    if (!animation) {
      live.current.onClose();
      return;
    }
    let ended = false;
    const done = () => {
      if (ended) return;
      ended = true;
      clearTimeout(deadline);
      live.current.onClose();
    };
    const deadline = setTimeout(done, closingDeadline);
    animation.finished.then(done, done);
  }, []);

  const settings = useCallback((): LayoutSettings => {
    const area = areaRef.current;
    const { look: now, columns: count } = live.current;
    const paper = paperOf(now);
    return {
      width: area?.clientWidth ?? 0,
      height: area?.clientHeight ?? 0,
      columns: count,
      gap,
      scale: now.scale,
      font: fontStackOf(now),
      ink: paper.ink,
      accent: paper.accent,
      recolor: paper.recolor,
    };
  }, []);

  // Start: the engine over the chapter frame, the controller, the keys, the opening.
  useLayoutEffect(() => {
    const frame = frameRef.current;
    const root = rootRef.current;
    if (!frame || !root) return;
    let controller: ReaderController | null = null;
    const engine = new PagedFrame(frame, (doc) => {
      doc.addEventListener('keydown', (event) => controller?.key(event));
      // Taken here: a wheel event the chapter's document leaves alone goes on to the page,
      // which would count the same notch a second time.
      doc.addEventListener(
        'wheel',
        (event) => {
          // Ctrl with the wheel is the web view's own: the reader leaves it alone.
          if (event.ctrlKey) return;
          event.preventDefault();
          controller?.wheelMoved(wheelInput(event, doc));
        },
        { passive: false },
      );
      doc.addEventListener('click', (event) => controller?.click(event));
      // A middle click would open a link in a window of its own: never from a chapter.
      doc.addEventListener('auxclick', (event) => event.preventDefault());
    });
    const given = live.current.opening;
    const reading = given?.id === live.current.book.id ? given : openReading(source, live.current.book);
    const chapter = chapterCache(source, undefined, undefined, reading.early);
    controller = new ReaderController(engine, {
      chapter,
      settings,
      onPosition: (position) => live.current.onPosition(position),
      onError: (text) => live.current.onError(text),
      openLink: (url) => source.openLink(url),
      stepText: (direction) => changeLook(stepLook(live.current.look, direction)),
      close,
      covered: () => live.current.covered,
      changed: redraw,
      overruled: (prepared) => overruledBy(prepared) !== null,
    });
    controllerRef.current = controller;
    // The end-to-end tests reach the engine through the reader's root element.
    (root as HTMLDivElement & { kestaReader?: ReaderController }).kestaReader = controller;
    const onKey = (event: KeyboardEvent) => controller?.key(event);
    window.addEventListener('keydown', onKey);
    root.focus({ preventScroll: true });
    if (spreadRef.current) playSpread(root, spreadRef.current, false);
    let stopped = false;
    reading.book.then(
      (opened) => {
        if (stopped || !controller) return;
        controller.book = opened;
        const start = startTarget(opened, live.current.book);
        void controller.goToChapter(start.chapter, start.target, { remember: false, book: opened });
      },
      (error: unknown) => {
        if (!stopped) controller?.fail(error);
      },
    );
    return () => {
      stopped = true;
      window.removeEventListener('keydown', onKey);
      controller = null;
    };
  }, [source, settings, changeLook, close]);

  const relayout = useCallback(() => {
    const root = rootRef.current;
    if (!root || !spreadRef.current || !areaRef.current) return;
    const decided = columnsFor(root.clientWidth - 2 * 62);
    if (decided !== live.current.columns) {
      live.current.columns = decided;
      setColumns(decided);
    }
    controllerRef.current?.relayout();
  }, []);

  useLayoutEffect(relayout, [look, columns, relayout]);

  useEffect(() => {
    const area = areaRef.current;
    if (!area || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => relayout());
    observer.observe(area);
    return () => observer.disconnect();
  }, [relayout]);

  const controller = controllerRef.current;
  const panelNow = controller?.panel ?? null;
  const exitsRef = useRef(onExits);
  exitsRef.current = onExits;
  useEffect(() => {
    const tell = () => {
      const rect = closeRef.current?.getBoundingClientRect();
      exitsRef.current?.({
        escape: panelNow === null,
        close: rect ? { left: rect.left, top: rect.top, width: rect.width, height: rect.height } : null,
      });
    };
    tell();
    window.addEventListener('resize', tell);
    return () => window.removeEventListener('resize', tell);
  }, [panelNow]);
  const opened = controller?.book ?? null;
  const place = controller?.place ?? null;
  const panel = controller?.panel ?? null;
  const title = book.metadata.title;
  const progress = place && opened ? chapterProgress(place, opened) : 0;
  const percent = Math.floor(progress * 100);
  const tocIndex = controller?.headEntry() ?? -1;
  const currentEntry = tocIndex >= 0 ? opened?.toc[tocIndex]?.label : '';
  const left = place ? (place.pages - place.page - 1) * columns : 0;
  // The controller's panel, not the last one drawn: a link followed or a page turned closes
  // the panel before the next drawing, and a click in between must open it, not close it.
  const togglePanel = (which: 'contents' | 'settings') =>
    controller?.setPanel(controller.panel === which ? null : which);

  return (
    <div
      ref={rootRef}
      className="reader"
      data-paper={look.paper}
      role="dialog"
      aria-modal="true"
      aria-label={translate('Reading {title}', { title })}
      tabIndex={-1}
      onWheel={(event) => {
        if ((event.target as Element).closest('.reader-panel')) return;
        controller?.wheelMoved(wheelInput(event.nativeEvent, document));
      }}
    >
      <header className="reader-bar" data-kesta-drag-region="">
        {controller && controller.backStack.length > 0 && (
          <button type="button" className="reader-btn wide" onClick={() => controller.back()}>
            <Icon name="chevron" size={16} />
            {translate('Back to where you were')}
          </button>
        )}
        <div className="reader-space" data-kesta-drag-region="" />
        <button
          type="button"
          className="reader-btn"
          aria-label={translate('Contents')}
          title={translate('Contents')}
          aria-expanded={panel === 'contents'}
          disabled={!opened || opened.toc.length === 0}
          onClick={() => togglePanel('contents')}
        >
          <Icon name="list" />
        </button>
        <button
          type="button"
          className="reader-btn letters"
          aria-label={translate('Text and paper')}
          title={translate('Text and paper')}
          aria-expanded={panel === 'settings'}
          onClick={() => togglePanel('settings')}
        >
          Aa
        </button>
        <button
          ref={closeRef}
          type="button"
          className="reader-btn"
          aria-label={translate('Close the reader')}
          title={translate('Close the reader (Esc)')}
          onClick={close}
        >
          <Icon name="close" />
        </button>
      </header>
      <button
        type="button"
        className="reader-turn previous"
        aria-label={translate('Previous page')}
        disabled={!controller?.canTurnBack()}
        onClick={() => controller?.turnPage(-1)}
      >
        <Icon name="chevron" size={22} />
      </button>
      <div ref={spreadRef} className={columns === 1 ? 'spread single' : 'spread'}>
        <div className="running" aria-hidden="true">
          <span>{title}</span>
          {columns === 2 && <span>{currentEntry}</span>}
        </div>
        <div ref={areaRef} className="text-area">
          <iframe
            ref={frameRef}
            title={title}
            sandbox="allow-same-origin allow-scripts"
            className={controller === null || controller.turning ? 'turning' : undefined}
            tabIndex={-1}
          />
          {controller?.awaitingLayout && (
            <div className="reader-waiting" role="status" aria-label={translate('Laying out the next page')}>
              <span />
            </div>
          )}
          {controller?.failure && (
            <div className="reader-failed" role="alert">
              <p>{translate('This book could not be opened.')}</p>
              <p>{controller.failure}</p>
              <button type="button" className="btn" onClick={close}>
                {translate('Close')}
              </button>
            </div>
          )}
        </div>
        {place && (
          <div className="folio">
            <span>
              {left === 0
                ? translate('Last page of this chapter')
                : plural('{n} page left in this chapter|{n} pages left in this chapter', left, { n: left })}
            </span>
            <span className="folio-percent">{`${percent}%`}</span>
          </div>
        )}
      </div>
      <button
        type="button"
        className="reader-turn next"
        aria-label={translate('Next page')}
        disabled={!place}
        onClick={() => controller?.turnPage(1)}
      >
        <Icon name="chevron" size={22} />
      </button>
      <div
        className="reader-progress"
        role="progressbar"
        aria-label={translate('Read so far')}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <div style={{ width: `${progress * 100}%` }} />
      </div>
      {panel === 'contents' && opened && (
        <ContentsPanel
          entries={opened.toc}
          current={tocIndex}
          onChoose={(index) => {
            const entry = opened.toc[index];
            if (entry) controller?.followLink(entry.path, entry.fragment, false);
          }}
        />
      )}
      {panel === 'settings' && (
        <div className="reader-panel look-panel">
          <LookPanel look={look} onChange={changeLook} />
        </div>
      )}
      {panel === 'end' && (
        <EndPanel
          title={title}
          finished={book.status === 'finished'}
          onFinished={() => {
            onFinished();
            close();
          }}
          onClose={close}
        />
      )}
    </div>
  );
}

function ContentsPanel({
  entries,
  current,
  onChoose,
}: {
  entries: { label: string; depth: number }[];
  current: number;
  onChoose: (index: number) => void;
}) {
  const currentRef = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => currentRef.current?.scrollIntoView?.({ block: 'center' }));
  return (
    <nav className="reader-panel contents" aria-label={translate('Contents')}>
      <h2>{translate('Contents')}</h2>
      {entries.map((entry, index) => (
        <button
          type="button"
          key={index}
          ref={index === current ? currentRef : undefined}
          aria-current={index === current ? 'true' : undefined}
          style={{ paddingLeft: 12 + Math.min(entry.depth, 4) * 16 }}
          onClick={() => onChoose(index)}
        >
          {entry.label}
        </button>
      ))}
    </nav>
  );
}

function EndPanel({
  title,
  finished,
  onFinished,
  onClose,
}: {
  title: string;
  finished: boolean;
  onFinished: () => void;
  onClose: () => void;
}) {
  const focusRef = useRef<HTMLButtonElement>(null);
  useEffect(() => focusRef.current?.focus(), []);
  return (
    <div className="reader-panel end" role="group" aria-label={translate('The end')}>
      <h2>{translate('The end')}</h2>
      <p>{translate('You have reached the end of {title}.', { title })}</p>
      {!finished && (
        <button type="button" className="btn" ref={focusRef} onClick={onFinished}>
          {translate('Mark as finished')}
        </button>
      )}
      <button type="button" className="btn ghost" ref={finished ? focusRef : undefined} onClick={onClose}>
        {translate('Close the book')}
      </button>
    </div>
  );
}
