// @vitest-environment jsdom
import { act, cleanup, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { book } from './testBooks';

// The document here decodes no images: decoding is played by hand, each call waiting
// until the test settles it.
const decodes: { src: string; settle: (ok: boolean) => void }[] = [];
HTMLImageElement.prototype.decode = function decode(this: HTMLImageElement) {
  return new Promise<void>((resolve, reject) =>
    decodes.push({ src: this.src, settle: (ok) => (ok ? resolve() : reject(new Error('EncodingError'))) }),
  );
};
const { CoverArt } = await import('./CoverArt');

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
