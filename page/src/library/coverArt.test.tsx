// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { book } from './testBooks';

// The document here decodes no images: decoding is played by hand, each call waiting
// until the test settles it.
const decodes: { src: string; settle: (ok: boolean) => void }[] = [];
HTMLImageElement.prototype.decode = function decode(this: HTMLImageElement) {
  return new Promise<void>((resolve, reject) =>
    decodes.push({ src: this.src, settle: (ok) => (ok ? resolve() : reject(new Error('EncodingError'))) }),
  );
};
const { CoverArt, firstRetryMs } = await import('./CoverArt');

/** Settles a decode; the covers decoded are shown together at the next frame. */
async function settle(at: number, ok: boolean) {
  await act(async () => {
    decodes[at]?.settle(ok);
    await Promise.resolve();
  });
}

/** Waits for the frame that shows decoded covers to have shown the image (on a busy machine it comes late). */
async function shown(image: () => HTMLImageElement | null) {
  await waitFor(() => expect(image()?.hasAttribute('data-waiting')).toBe(false), { timeout: 10000 });
}

afterEach(() => {
  vi.useRealTimers();
  cleanup();
  decodes.length = 0;
});

const covered = (id: number) => book({ id, cover: `/lib/covers/${id}.jpg` });

describe('cover art decoded ahead', () => {
  it('keeps a cover out of the layout until it is decoded, with no typeset cover meanwhile', async () => {
    const { container } = render(<CoverArt book={covered(3)} />);
    const image = () => container.querySelector('img') as HTMLImageElement;
    expect(image().hasAttribute('data-waiting')).toBe(true);
    expect(container.querySelector('.typeset')).toBeNull();
    expect(decodes.map((d) => d.src)).toEqual([image().src]);
    await settle(0, true);
    await shown(image);
  });

  it('shows the image when decoding fails, where the element reports a broken file itself', async () => {
    const { container } = render(<CoverArt book={covered(4)} />);
    await settle(0, false);
    await shown(() => container.querySelector('img'));
  });

  it('decodes a new cover of the same book again, and never waits for an eager one', async () => {
    const { container, rerender } = render(<CoverArt book={covered(5)} />);
    await settle(0, true);
    await shown(() => container.querySelector('img'));
    rerender(<CoverArt book={{ ...covered(5), cover_path: '/lib/covers/new.jpg' }} />);
    expect(container.querySelector('img')?.hasAttribute('data-waiting')).toBe(true);
    expect(decodes).toHaveLength(2);

    const eager = render(<CoverArt book={covered(6)} eager />);
    expect(eager.container.querySelector('img')?.hasAttribute('data-waiting')).toBe(false);
    expect(decodes).toHaveLength(2);
  });
});

describe('a cover that could not be loaded', () => {
  // The images made off the page, to ask for a cover again.
  const made: HTMLImageElement[] = [];
  const RealImage = window.Image;
  function Probe() {
    const image = new RealImage();
    made.push(image);
    return image;
  }
  Probe.prototype = RealImage.prototype;

  it('keeps its typeset cover and asks again after a pause that doubles, until the picture comes', () => {
    vi.useFakeTimers();
    vi.stubGlobal('Image', Probe);
    made.length = 0;
    try {
      const { container } = render(<CoverArt book={covered(7)} eager />);
      const image = () => container.querySelector('img');
      const wait = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
      const asked = () => made.filter((m) => m.getAttribute('src')?.includes('7.jpg'));

      act(() => void fireEvent.error(image() as HTMLImageElement));
      expect(image()).toBeNull();
      expect(container.querySelector('.typeset')?.textContent).toContain('Book 7');
      wait(firstRetryMs - 1);
      expect(asked()).toHaveLength(0);
      wait(1);
      expect(asked()).toHaveLength(1);

      // Refused again: still typeset, and the next try comes after twice the pause.
      const first = asked()[0] as HTMLImageElement;
      act(() => void fireEvent.error(first));
      expect(image()).toBeNull();
      wait(firstRetryMs);
      expect(asked()).toHaveLength(0);
      wait(firstRetryMs);
      expect(asked()).toHaveLength(1);

      act(() => void fireEvent.load(asked()[0] as HTMLImageElement));
      expect(image()?.getAttribute('src')).toContain('7.jpg');
      expect(container.querySelector('.typeset')).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('tries a different cover of the book at once', () => {
    const { container, rerender } = render(<CoverArt book={covered(8)} eager />);
    act(() => void fireEvent.error(container.querySelector('img') as HTMLImageElement));
    expect(container.querySelector('img')).toBeNull();
    rerender(<CoverArt book={{ ...covered(8), cover_path: '/lib/covers/other.jpg' }} eager />);
    expect(container.querySelector('img')?.getAttribute('src')).toContain('other.jpg');
  });
});
