import { gzipSync } from 'node:zlib';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ListBytes, parseList } from './listText';

/** The list as the program writes it: one record a line. */
function written(list: readonly unknown[]): string {
  return `[${list.map((record) => JSON.stringify(record)).join(',\n')}]`;
}

function records(count: number) {
  return Array.from({ length: count }, (_, i) => ({
    id: i + 1,
    // Characters of two, three and four bytes, a line break and a "}," inside strings.
    metadata: { title: `Żółw ${i} — “Édition” 𝄞`, description: i % 3 ? null : 'one\ntwo},\n{"id":0}' },
    files: i % 2 ? [] : [{ id: i, path: `/books/${i}.epub` }],
  }));
}

/** Feeds the bytes to a ListBytes in pieces of `size` bytes, each a copy of its own. */
function inPieces(bytes: Uint8Array, size: number): unknown[] {
  const list = new ListBytes<unknown>();
  for (let at = 0; at < bytes.length; at += size) list.add(bytes.slice(at, at + size));
  return list.end();
}

afterEach(() => vi.restoreAllMocks());

describe('a list parsed a piece at a time', () => {
  const list = records(40);
  const bytes = new TextEncoder().encode(written(list));

  it('reads the same records however the bytes are cut, characters split included', () => {
    for (const size of [1, 2, 3, 5, 17, 64, 100, 333, 1000, bytes.length, bytes.length + 1])
      expect(inPieces(bytes, size), `pieces of ${size} bytes`).toEqual(list);
  });

  it('parses each piece by itself, never the whole text', () => {
    const parse = vi.spyOn(JSON, 'parse');
    expect(inPieces(bytes, 512)).toEqual(list);
    expect(parse.mock.calls.length).toBeGreaterThan(5);
    for (const [text] of parse.mock.calls) expect((text as string).length).toBeLessThan(600);
  });

  it('reads a list without line breaks whole, and the empty list', () => {
    const oneLine = new TextEncoder().encode(JSON.stringify(list));
    expect(inPieces(oneLine, 100)).toEqual(list);
    for (const text of ['[]', '[\n]', ' [\n{"id":1}\n] \n', '[{"id":1},\n{"id":2}]\n'])
      expect(inPieces(new TextEncoder().encode(text), 2), text).toEqual(JSON.parse(text));
  });

  it('refuses a text that is not one whole list', () => {
    for (const text of ['', '{"id":1}', '[{"id":1},\n{"id":2}', '[{"id":1}]\n[{"id":2}]', '[{"id":1},\n{"id":'])
      expect(() => inPieces(new TextEncoder().encode(text), 4), text).toThrow(SyntaxError);
  });
});

describe('a list answered as bytes', () => {
  const list = records(3000);

  it('unpacks a gzip stream a piece at a time', async () => {
    const packed = new Uint8Array(gzipSync(Buffer.from(written(list))));
    await expect(parseList(packed.buffer)).resolves.toEqual(list);
  });

  it('leaves the bytes it was given as they were', async () => {
    const short = records(300);
    const bytes = new TextEncoder().encode(written(short));
    const copy = bytes.slice();
    await expect(parseList(bytes.buffer, 1000)).resolves.toEqual(short);
    expect(bytes).toEqual(copy);
    await expect(parseList(new Uint8Array(bytes.buffer, 0, bytes.length), 777)).resolves.toEqual(short);
  });

  it('takes a list that is already a list as it is', async () => {
    await expect(parseList([{ id: 2 }])).resolves.toEqual([{ id: 2 }]);
  });
});
