// A long list of records as the program answers it (UTF-8 JSON bytes, maybe packed as
// gzip), parsed a piece at a time as its bytes come in. The program writes one record a
// line ("[{…},\n{…},\n{…}]"), and JSON writes a line break inside a string only as an
// escape, so a raw one stands between two records: the lines between the first and the
// last break of a piece are whole records. Those bytes are made a JSON list where they
// lie (the first break becomes "[", the comma before the last "]"), decoded once and
// parsed once; the record cut by each piece's end is parsed on its own. So the list is
// never held whole as unpacked bytes or as text (at 100,000 books each was 82 MB, which
// the web view's script engine kept until a full collection long after the load), and
// each byte is copied as little as the engine allows: it is the rate of that garbage
// that swells the web process while the list loads. A text without line breaks (from
// another host) is parsed whole at its end, as before. Page thread only.

/** Bytes parsed at a time where the list is not packed. */
export const listPieceBytes = 1 << 20;
/** Bytes of a packed list unpacked at a time: each becomes one piece of about ten times as many. */
const packedPiece = 1 << 16;

const lineBreak = 0x0a;
const comma = 0x2c;
const openBracket = 0x5b;
const closeBracket = 0x5d;

/** True where the web view can unpack a gzip stream itself. */
export const unpacksGzip = typeof DecompressionStream === 'function' && typeof ReadableStream === 'function';

function joined(a: Uint8Array, b: Uint8Array): Uint8Array {
  if (a.length === 0) return b;
  if (b.length === 0) return a;
  const both = new Uint8Array(a.length + b.length);
  both.set(a);
  both.set(b, a.length);
  return both;
}

/** Takes the bytes of a JSON list piece by piece and parses the whole records in each. */
export class ListBytes<T> {
  private readonly decoder = new TextDecoder();
  /** The bytes after the last line break so far: the start of a record. */
  private rest: Uint8Array = new Uint8Array(0);
  private started = false;
  private ended = false;
  private readonly parts: T[][] = [];

  /** The next piece of the bytes, which become the list's: they are changed in place. */
  add(piece: Uint8Array): void {
    const first = piece.indexOf(lineBreak);
    if (first < 0) {
      this.rest = joined(this.rest, piece);
      return;
    }
    // The record the last piece's end cut, and this piece's start completes.
    this.parseText(this.decoder.decode(joined(this.rest, piece.subarray(0, first))));
    const last = piece.lastIndexOf(lineBreak);
    this.rest = piece.subarray(last + 1);
    if (last === first) return;
    // The whole lines between the first break and the last, made a JSON list in place.
    if (this.started && !this.ended && piece[last - 1] === comma) {
      piece[first] = openBracket;
      piece[last - 1] = closeBracket;
      this.parts.push(JSON.parse(this.decoder.decode(piece.subarray(first, last))) as T[]);
    } else {
      this.parseText(this.decoder.decode(piece.subarray(first + 1, last)));
    }
  }

  /** The whole list, once the bytes have ended. */
  end(): T[] {
    this.parseText(this.decoder.decode(this.rest));
    this.rest = new Uint8Array(0);
    if (!this.ended) throw new SyntaxError('The list is not a whole JSON list.');
    const { parts } = this;
    if (parts.length === 1) return parts[0] as T[];
    return ([] as T[]).concat(...parts);
  }

  /**
   * Parses whole lines as text: records, the list's "[" before the first and its "]"
   * after the last (a line that ends so ends the list: a record ends with "}").
   */
  private parseText(lines: string): void {
    let body = lines.trim();
    if (body === '') return;
    if (this.ended) throw new SyntaxError('The list goes on after its end.');
    if (!this.started) {
      if (!body.startsWith('[')) throw new SyntaxError('The list is not a JSON list.');
      body = body.slice(1);
      this.started = true;
    }
    if (body.endsWith(']')) {
      body = body.slice(0, -1);
      this.ended = true;
    } else if (body.endsWith(',')) {
      body = body.slice(0, -1);
    }
    if (body.trim() === '') return;
    this.parts.push(JSON.parse(`[${body}]`) as T[]);
  }
}

/**
 * Resolves in a task of its own, after the web view's other work waiting for the page's
 * thread: its collector sweeps the pieces parsed so far, whose memory is then used again
 * (without these turns the process held some 40 MB more at the end of the load). A
 * message of a channel, as a timer nested this deep waits at least 4 ms.
 */
function nextTurn(): Promise<void> {
  if (typeof MessageChannel !== 'function') return new Promise((resolve) => setTimeout(resolve, 0));
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** True for the first bytes of a gzip stream (no JSON text starts so). */
function isGzip(bytes: Uint8Array): boolean {
  return bytes.length >= 2 && bytes[0] === 0x1f && bytes[1] === 0x8b;
}

/** The unpacked bytes of a gzip stream, in pieces as they are unpacked. */
function unpacked(bytes: Uint8Array): ReadableStream<Uint8Array> {
  let at = 0;
  // Fed in small pieces: the web view unpacks each piece it is given into one buffer.
  const packed = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (at >= bytes.length) {
        controller.close();
        return;
      }
      controller.enqueue(bytes.subarray(at, at + packedPiece));
      at += packedPiece;
    },
  });
  return packed.pipeThrough(new DecompressionStream('gzip') as unknown as ReadableWritablePair<Uint8Array, Uint8Array>);
}

/** The list in UTF-8 JSON bytes, unpacked first when they are a gzip stream; the bytes are not changed. */
export async function parseListBytes<T>(bytes: Uint8Array, pieceBytes = listPieceBytes): Promise<T[]> {
  const list = new ListBytes<T>();
  if (unpacksGzip && isGzip(bytes)) {
    // The unpacked pieces are the list's own, made for it.
    const reader = unpacked(bytes).getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      list.add(value);
      await nextTurn();
    }
  } else {
    // Copied a piece at a time: the caller's bytes stay as they are.
    for (let at = 0; at < bytes.length; at += pieceBytes) list.add(bytes.slice(at, at + pieceBytes));
  }
  return list.end();
}

/** A list answered as UTF-8 JSON bytes (or, from a host without byte answers, as the list). */
export async function parseList<T>(answer: unknown, pieceBytes = listPieceBytes): Promise<T[]> {
  if (answer instanceof ArrayBuffer) return parseListBytes<T>(new Uint8Array(answer), pieceBytes);
  if (ArrayBuffer.isView(answer))
    return parseListBytes<T>(new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength), pieceBytes);
  return answer as T[];
}
