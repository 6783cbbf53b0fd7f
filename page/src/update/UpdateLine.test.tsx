// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { UpdateOffer } from '../commands/records';
import { deferred } from '../frame/testFrame';
import { UpdateLine } from './UpdateLine';

afterEach(cleanup);

function draw(update: UpdateOffer | null, check: () => Promise<UpdateOffer | null>, busy = false) {
  const onFound = vi.fn();
  const onError = vi.fn();
  const onUpdate = vi.fn();
  const view = render(
    <UpdateLine update={update} busy={busy} onUpdate={onUpdate} onFound={onFound} onError={onError} check={check} />,
  );
  return { onFound, onError, onUpdate, view };
}

describe('UpdateLine', () => {
  it.each([
    { what: 'an update that installs itself at exit', by_itself: true, note: true },
    { what: 'an update that needs the button', by_itself: false, note: false },
  ])('offers $what', ({ by_itself, note }) => {
    const { onUpdate } = draw({ version: '1.4.0', by_itself }, vi.fn());
    fireEvent.click(screen.getByRole('button', { name: 'Update to 1.4.0' }));
    expect(onUpdate).toHaveBeenCalledTimes(1);
    expect(screen.queryByText('Or just close Kesta: the next start is the new version.') !== null).toBe(note);
    expect(screen.queryByRole('button', { name: 'Check for updates' })).toBeNull();
  });

  it('offers nothing to press while the frame is busy', () => {
    draw({ version: '1.4.0', by_itself: false }, vi.fn(), true);
    expect(screen.getByRole('button', { name: 'Update to 1.4.0' }).hasAttribute('disabled')).toBe(true);
  });

  it.each([
    { what: 'nothing newer', answer: null, upToDate: true },
    { what: 'an update', answer: { version: '1.4.0', by_itself: false }, upToDate: true },
  ])('hands the check of $what to the frame', async ({ answer, upToDate }) => {
    const reply = deferred<UpdateOffer | null>();
    const { onFound, onError } = draw(null, () => reply.promise);
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    const running = screen.getByRole('button', { name: 'Checking...' });
    expect(running.hasAttribute('disabled')).toBe(true);
    await act(async () => reply.resolve(answer));
    expect(onFound).toHaveBeenCalledWith(answer);
    expect(onError).not.toHaveBeenCalled();
    // The frame answers an update by handing it back as `update`; until then the line
    // says the check is done.
    expect(screen.queryByText('Kesta is up to date.') !== null).toBe(upToDate);
  });

  it('reports a failed check and lets it run again', async () => {
    const reply = deferred<UpdateOffer | null>();
    const { onFound, onError } = draw(null, () => reply.promise);
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    await act(async () => reply.reject('the update server sent no valid release description'));
    expect(onFound).not.toHaveBeenCalled();
    expect(onError).toHaveBeenCalledWith(
      'Could not check for updates: the update server sent no valid release description',
    );
    const again = screen.getByRole('button', { name: 'Check for updates' });
    expect(again.hasAttribute('disabled')).toBe(false);
    expect(screen.queryByText('Kesta is up to date.')).toBeNull();
  });
});
