import { gzipSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { FakeHost } from '../bridge/fakeHost';
import { createCommandLayer } from './commandLayer';

describe('loading every book', () => {
  it('asks for the list as bytes and parses the UTF-8 text once', async () => {
    const list = [{ id: 1, metadata: { title: 'Żółw — “Édition”' } }];
    const text = new TextEncoder().encode(JSON.stringify(list));
    const host = new FakeHost().answer('list_books', () => text.buffer);
    await expect(createCommandLayer(host).loadBooks()).resolves.toEqual(list);
    expect(host.calls).toEqual([{ cmd: 'list_books', args: { bytes: true, gzip: true } }]);
  });

  it('unpacks the list when the host packed it as gzip', async () => {
    const list = Array.from({ length: 3000 }, (_, i) => ({ id: i, metadata: { title: `Żółw ${i} — “Édition”` } }));
    const packed = gzipSync(Buffer.from(JSON.stringify(list)));
    const host = new FakeHost().answer('list_books', () => new Uint8Array(packed).buffer);
    await expect(createCommandLayer(host).loadBooks()).resolves.toEqual(list);
  });

  it('takes the list as it is from a host that answers JSON', async () => {
    const host = new FakeHost().answer('list_books', [{ id: 2 }]);
    await expect(createCommandLayer(host).loadBooks()).resolves.toEqual([{ id: 2 }]);
  });
});
