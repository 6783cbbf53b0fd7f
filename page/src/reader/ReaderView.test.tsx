// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BookRecord } from '../commands/records';
import type { ReaderController } from './readerController';
import { ReaderView, closingDeadline, columnsFor } from './ReaderView';

afterEach(cleanup);

const record = { id: 4, metadata: { title: 'Dune' }, status: 'none', position: null } as unknown as BookRecord;

function source(openBook: () => Promise<never>) {
  return { openBook, readBookFile: vi.fn(), openLink: vi.fn() };
}

describe('ReaderView', () => {
  it('shows why a book could not be opened, with a way to close', async () => {
    const props = { covered: false, onClose: vi.fn(), onError: vi.fn(), onPosition: vi.fn(), onFinished: vi.fn() };
    render(
      <ReaderView
        book={record}
        {...props}
        source={source(() => Promise.reject('Kesta can only open EPUB files without DRM for reading'))}
      />,
    );
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('This book could not be opened.');
    expect(alert.textContent).toContain('Kesta can only open EPUB files without DRM for reading');
    expect(screen.getByRole('dialog').getAttribute('aria-label')).toBe('Reading Dune');
    expect(screen.getByRole('button', { name: 'Contents' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: 'Next page' })).toHaveProperty('disabled', true);
    expect(document.querySelector('.folio')).toBeNull();
    screen.getByRole('button', { name: 'Close' }).click();
    expect(props.onClose).toHaveBeenCalledTimes(1);
    expect(props.onPosition).not.toHaveBeenCalled();
  });

  it('says so when the package names no readable chapter', async () => {
    const empty = {
      file_id: 9,
      opf_path: 'c.opf',
      opf: '<package xmlns="http://www.idpf.org/2007/opf"><manifest/><spine/></package>',
      sizes: {},
    };
    const props = { covered: false, onClose: vi.fn(), onError: vi.fn(), onPosition: vi.fn(), onFinished: vi.fn() };
    render(
      <ReaderView
        book={record}
        {...props}
        source={{ ...source(() => Promise.reject()), openBook: async () => empty }}
      />,
    );
    expect((await screen.findByRole('alert')).textContent).toContain('This EPUB has no readable chapters.');
  });
});

describe('a panel button', () => {
  it('acts on the panel the reader has, not the one last drawn', () => {
    const props = { covered: false, onClose: vi.fn(), onError: vi.fn(), onPosition: vi.fn(), onFinished: vi.fn() };
    render(<ReaderView book={record} {...props} source={source(() => new Promise<never>(() => undefined))} />);
    const button = screen.getByRole('button', { name: 'Text and paper' });
    act(() => button.click());
    expect(button.getAttribute('aria-expanded')).toBe('true');
    // A followed link or a turned page closes the panel; the click comes before the next drawing.
    const reader = document.querySelector('.reader') as HTMLElement & { kestaReader: ReaderController };
    reader.kestaReader.panel = null;
    act(() => button.click());
    expect(button.getAttribute('aria-expanded')).toBe('true');
    expect(reader.kestaReader.panel).toBe('settings');
    act(() => button.click());
    expect(button.getAttribute('aria-expanded')).toBe('false');
  });
});

describe('leaving the reader never waits on its closing animation', () => {
  // A page that paints slowly: the closing animation starts and never finishes.
  function stuckAnimations() {
    const played: Animation[] = [];
    const animate = vi.fn(() => {
      const animation = { finished: new Promise<Animation>(() => undefined), cancel: vi.fn() } as unknown as Animation;
      played.push(animation);
      return animation;
    });
    Object.defineProperty(HTMLElement.prototype, 'animate', { value: animate, configurable: true });
    return played;
  }

  afterEach(() => {
    delete (HTMLElement.prototype as { animate?: unknown }).animate;
    vi.useRealTimers();
  });

  function open() {
    const props = {
      covered: false,
      onClose: vi.fn(),
      onClosing: vi.fn(),
      onError: vi.fn(),
      onPosition: vi.fn(),
      onFinished: vi.fn(),
    };
    render(<ReaderView book={record} {...props} source={source(() => new Promise<never>(() => undefined))} />);
    return props;
  }

  it.each([
    ['Esc', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }))],
    ['the Close button', () => screen.getByRole('button', { name: 'Close the reader' }).click()],
  ])('%s: the reader closes once the deadline passes', (_name, leave) => {
    stuckAnimations();
    vi.useFakeTimers();
    const props = open();
    leave();
    expect(props.onClosing).toHaveBeenCalledTimes(1);
    expect(props.onClose).not.toHaveBeenCalled();
    vi.advanceTimersByTime(closingDeadline - 1);
    expect(props.onClose).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(props.onClose).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(closingDeadline * 4);
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it('a second press while the animation plays closes at once', () => {
    stuckAnimations();
    vi.useFakeTimers();
    const props = open();
    const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));
    escape();
    expect(props.onClose).not.toHaveBeenCalled();
    escape();
    expect(props.onClose).toHaveBeenCalledTimes(1);
    expect(props.onClosing).toHaveBeenCalledTimes(1);
  });
});

describe('the column count', () => {
  it.each([
    [1240 - 124, 2],
    [956 - 124, 2],
    [955 - 124, 1],
    [900 - 124, 1],
    [3000, 2],
  ])('a middle track of %i px gives %i columns', (track, columns) => {
    expect(columnsFor(track)).toBe(columns);
  });
});
