// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import {
  chapterProgress,
  decodeBookText,
  nextLinear,
  readPackage,
  readToc,
  resolveHref,
  tocIndexAt,
  tocIndexOf,
  type ReaderBook,
} from './book';

describe('resolveHref', () => {
  const cases: [string, string, string, { path: string; fragment: string } | null][] = [
    [
      'a relative image with a query and a fragment',
      'OEBPS/Text/ch1.xhtml',
      '../Images/a%20b.png?x=1#f',
      { path: 'OEBPS/Images/a b.png', fragment: 'f' },
    ],
    ['a fragment in the same document', 'OEBPS/ch1.xhtml', '#note3', { path: 'OEBPS/ch1.xhtml', fragment: 'note3' }],
    ['from the archive root', 'OEBPS/Text/ch1.xhtml', '/img/x.png', { path: 'img/x.png', fragment: '' }],
    ['".." beyond the root is ignored', 'ch1.xhtml', '../../b.xhtml', { path: 'b.xhtml', fragment: '' }],
    ['"." and empty segments are skipped', 'A/b.xhtml', './/c/./d.xhtml', { path: 'A/c/d.xhtml', fragment: '' }],
    ['the fragment ends at a second "#"', 'a.xhtml', 'b.xhtml#x#y', { path: 'b.xhtml', fragment: 'x' }],
    ['a malformed escape stays as written', 'a.xhtml', '100%.xhtml#%zz', { path: '100%.xhtml', fragment: '%zz' }],
    ['a web link', 'a.xhtml', 'https://example.org/', null],
    ['a mail link in capitals', 'a.xhtml', 'MAILTO:x@example.org', null],
    ['a program address', 'a.xhtml', 'kesta://localhost/index.html', null],
    ['a network-path reference', 'a.xhtml', '//example.org/x', null],
  ];
  it.each(cases)('%s', (_label, base, reference, expected) => {
    expect(resolveHref(base, reference)).toEqual(expected);
  });
});

describe('decodeBookText', () => {
  const utf16 = (text: string, bigEndian: boolean) => {
    const out = [bigEndian ? 0xfe : 0xff, bigEndian ? 0xff : 0xfe];
    for (const char of text) {
      const code = char.charCodeAt(0);
      out.push(...(bigEndian ? [code >> 8, code & 0xff] : [code & 0xff, code >> 8]));
    }
    return new Uint8Array(out);
  };
  const bytes = (text: string) => new Uint8Array([...text].map((c) => c.charCodeAt(0)));
  const cases: [string, Uint8Array, string][] = [
    [
      'UTF-16 little-endian whatever the declaration says',
      utf16('<?xml version="1.0" encoding="utf-8"?><p>ż</p>', false),
      '<?xml version="1.0" encoding="utf-8"?><p>ż</p>',
    ],
    ['UTF-16 big-endian', utf16('<p>ą</p>', true), '<p>ą</p>'],
    [
      'the XML declaration',
      bytes('<?xml version="1.0" encoding="ISO-8859-2"?><p>\xb1</p>'),
      '<?xml version="1.0" encoding="ISO-8859-2"?><p>ą</p>',
    ],
    [
      'a meta charset',
      bytes('<html><head><meta charset="windows-1250"><p>\x9c</p>'),
      '<html><head><meta charset="windows-1250"><p>ś</p>',
    ],
    [
      'a meta content type',
      bytes('<meta http-equiv="Content-Type" content="text/html; charset=iso-8859-2"><p>\xb1</p>'),
      '<meta http-equiv="Content-Type" content="text/html; charset=iso-8859-2"><p>ą</p>',
    ],
    [
      'an unknown label falls back to UTF-8',
      bytes('<?xml version="1.0" encoding="klingon"?><p>\xc5\xbc</p>'),
      '<?xml version="1.0" encoding="klingon"?><p>ż</p>',
    ],
    ['UTF-8 without a label, its mark dropped', bytes('\xef\xbb\xbf<p>\xc5\xbc</p>'), '<p>ż</p>'],
  ];
  it.each(cases)('%s', (_label, input, expected) => {
    expect(decodeBookText(input)).toBe(expected);
  });
});

const opf = (manifest: string, spine: string, more = '') =>
  `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" xmlns:dc="http://purl.org/dc/elements/1.1/"><metadata><dc:language> pl </dc:language></metadata><manifest>${manifest}</manifest><spine ${more}>${spine}</spine></package>`;

describe('readPackage', () => {
  it('reads chapters in spine order with their sizes and linearity', () => {
    const pack = readPackage({
      file_id: 1,
      opf_path: 'OEBPS/content.opf',
      opf: opf(
        '<item id="a" href="Text/a.xhtml" media-type="application/xhtml+xml"/>' +
          '<item id="b" href="Text/b%20c.html" media-type="text/html"/>' +
          '<item id="img" href="i.svg" media-type="image/svg+xml"/>' +
          '<item id="gone" href="gone.xhtml" media-type="application/xhtml+xml"/>' +
          '<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>' +
          '<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>',
        '<itemref idref="b" linear="no"/><itemref idref="a"/><itemref idref="img"/><itemref idref="gone"/><itemref idref="missing"/><itemref idref="a"/>',
        'toc="ncx"',
      ),
      sizes: {
        'OEBPS/Text/a.xhtml': 0,
        'OEBPS/Text/b c.html': 500,
        'OEBPS/i.svg': 9,
        'OEBPS/nav.xhtml': 3,
        'OEBPS/toc.ncx': 3,
      },
    });
    expect(pack).toEqual({
      chapters: [
        { path: 'OEBPS/Text/b c.html', size: 500, linear: false },
        { path: 'OEBPS/Text/a.xhtml', size: 1, linear: true },
        { path: 'OEBPS/Text/a.xhtml', size: 1, linear: true },
      ],
      language: 'pl',
      toc: 'OEBPS/nav.xhtml',
    });
  });

  it('makes every chapter linear when none is, and finds the NCX by the spine', () => {
    const pack = readPackage({
      file_id: 1,
      opf_path: 'content.opf',
      opf: opf(
        '<item id="a" href="a.xhtml" media-type="application/xhtml+xml"/><item id="t" href="t.ncx" media-type="text/plain"/>',
        '<itemref idref="a" linear="no"/>',
        'toc="t"',
      ),
      sizes: { 'a.xhtml': 10, 't.ncx': 1 },
    });
    expect(pack.chapters).toEqual([{ path: 'a.xhtml', size: 10, linear: true }]);
    expect(pack.toc).toBe('t.ncx');
  });

  it('reads nothing from a package that is not well-formed, and no contents that are absent', () => {
    expect(readPackage({ file_id: 1, opf_path: 'c.opf', opf: '<package><manifest>', sizes: {} }).chapters).toEqual([]);
    const pack = readPackage({
      file_id: 1,
      opf_path: 'c.opf',
      opf: opf('<item id="n" href="n.ncx" media-type="application/x-dtbncx+xml"/>', ''),
      sizes: {},
    });
    expect(pack.toc).toBeNull();
  });

  it('never expands an entity the package declares (the core keeps them in attribute values)', () => {
    const declared = opf(
      '<item id="a" href="&h;" media-type="application/xhtml+xml"/>',
      '<itemref idref="a"/>',
    ).replace('<?xml version="1.0"?>', '<?xml version="1.0"?><!DOCTYPE package [<!ENTITY h "a.xhtml">]>');
    const pack = readPackage({ file_id: 1, opf_path: 'c.opf', opf: declared, sizes: { 'a.xhtml': 5 } });
    expect(pack.chapters).toEqual([]);
  });
});

describe('readToc', () => {
  it('walks an NCX in pre-order with depths, leaving out outside and empty entries', () => {
    const ncx = `<?xml version="1.0"?><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/"><navMap>
      <navPoint><navLabel><text>  Part
        One </text></navLabel><content src="Text/p1.xhtml"/>
        <navPoint><navLabel><text>Chapter 1</text></navLabel><content src="Text/c1.xhtml#s%201"/></navPoint>
      </navPoint>
      <navPoint><navLabel><text>Web</text></navLabel><content src="http://example.org/"/></navPoint>
      <navPoint><navLabel><text> </text></navLabel><content src="Text/x.xhtml"/></navPoint>
      <navPoint><navLabel><text>Notes</text></navLabel><content src="notes.xhtml"/></navPoint>
    </navMap></ncx>`;
    expect(readToc(ncx, 'OEBPS/toc.ncx')).toEqual([
      { label: 'Part One', path: 'OEBPS/Text/p1.xhtml', fragment: '', depth: 0 },
      { label: 'Chapter 1', path: 'OEBPS/Text/c1.xhtml', fragment: 's 1', depth: 1 },
      { label: 'Notes', path: 'OEBPS/notes.xhtml', fragment: '', depth: 0 },
    ]);
  });

  it('takes the nav whose type says toc, even when it is not the first', () => {
    const nav = `<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><body>
      <nav epub:type="landmarks"><ol><li><a href="cover.xhtml">Cover</a></li></ol></nav>
      <nav epub:type="toc"><ol>
        <li><a href="c1.xhtml">One</a><ol><li><a href="c1.xhtml#a">One A</a></li></ol></li>
        <li><span>No link</span><ol><li><a href="c2.xhtml">Two</a></li></ol></li>
      </ol></nav></body></html>`;
    expect(readToc(nav, 'Text/nav.xhtml')).toEqual([
      { label: 'One', path: 'Text/c1.xhtml', fragment: '', depth: 0 },
      { label: 'One A', path: 'Text/c1.xhtml', fragment: 'a', depth: 1 },
      { label: 'Two', path: 'Text/c2.xhtml', fragment: '', depth: 1 },
    ]);
  });

  it('never expands an entity the contents declare', () => {
    const ncx = `<?xml version="1.0"?><!DOCTYPE ncx PUBLIC "-//NISO//DTD ncx 2005-1//EN" "ncx.dtd" [
      <!ENTITY t "EXPANDED">]><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/"><navMap>
      <navPoint><navLabel><text>One &t; &amp; &#65;</text></navLabel><content src="c1.xhtml"/></navPoint>
    </navMap></ncx>`;
    expect(readToc(ncx, 'toc.ncx')).toEqual([{ label: 'One &t; & A', path: 'c1.xhtml', fragment: '', depth: 0 }]);
  });

  it('reads a navigation document that is only HTML', () => {
    const nav = '<html><body><nav><ol><li><a href="a.html">A<br>B</a></li></ol></nav></body></html>';
    expect(readToc(nav, 'nav.html')).toEqual([{ label: 'AB', path: 'a.html', fragment: '', depth: 0 }]);
  });
});

describe('progress through the book', () => {
  const book: ReaderBook = {
    fileId: 1,
    pack: {
      language: '',
      toc: null,
      chapters: [
        { path: 'a', size: 1000, linear: true },
        { path: 'b', size: 3000, linear: true },
        { path: 'c', size: 500, linear: false },
        { path: 'd', size: 6000, linear: true },
      ],
    },
    toc: [
      { label: 'B', path: 'b', fragment: '', depth: 0 },
      { label: 'D', path: 'd', fragment: '', depth: 0 },
      { label: 'D again', path: 'd', fragment: 'x', depth: 1 },
    ],
  };

  it('counts the shown page as read and skips chapters that are not linear', () => {
    expect(chapterProgress({ chapter: 1, page: 1, pages: 6 }, book)).toBeCloseTo(0.2);
    expect(chapterProgress({ chapter: 2, page: 3, pages: 9 }, book)).toBeCloseTo(0.4);
    expect(chapterProgress({ chapter: 3, page: 4, pages: 5 }, book)).toBe(1);
  });

  it('finds the next linear chapter either way', () => {
    expect(nextLinear(book, 1, 1)).toBe(3);
    expect(nextLinear(book, 3, -1)).toBe(1);
    expect(nextLinear(book, 2, 1)).toBe(3);
    expect(nextLinear(book, 3, 1)).toBe(-1);
    expect(nextLinear(book, 0, -1)).toBe(-1);
  });

  it('gives a chapter the contents entry of itself or of the nearest earlier named one', () => {
    expect([0, 1, 2, 3].map((i) => tocIndexOf(book, i))).toEqual([-1, 0, 0, 1]);
  });
});

describe('tocIndexAt', () => {
  // Chapter a has no entry; b has three sections, listed out of their order in the text, the
  // last not laid out yet; c starts before its first entry; d has none again.
  const book: ReaderBook = {
    fileId: 1,
    pack: {
      language: '',
      toc: null,
      chapters: ['a', 'b', 'c', 'd'].map((path) => ({ path, size: 100, linear: true })),
    },
    toc: [
      { label: 'B', path: 'b', fragment: '', depth: 0 },
      { label: 'B two', path: 'b', fragment: 'two', depth: 1 },
      { label: 'B one', path: 'b', fragment: 'one', depth: 1 },
      { label: 'B three', path: 'b', fragment: 'three', depth: 1 },
      { label: 'C one', path: 'c', fragment: 'one', depth: 0 },
    ],
  };
  const pages: Record<string, Record<string, number | null>> = {
    b: { one: 3, two: 7, three: null },
    c: { one: 2 },
  };
  const cases: [string, number, number, string | null][] = [
    ['a chapter before any entry', 0, 4, null],
    ['the start of the chapter, before its first section', 1, 2, 'B'],
    ['the page where a section starts', 1, 3, 'B one'],
    ['a page within a section', 1, 5, 'B one'],
    ['a later section, listed before the earlier', 1, 9, 'B two'],
    ['a section not laid out yet is not reached', 1, 400, 'B two'],
    ['before the first entry of a chapter: the last of the chapter before', 2, 1, 'B three'],
    ['on it', 2, 2, 'C one'],
    ['a chapter without entries: the nearest earlier named one', 3, 0, 'C one'],
  ];
  it.each(cases)('%s', (_label, chapter, page, label) => {
    const path = book.pack.chapters[chapter]?.path ?? '';
    const index = tocIndexAt(book, { chapter, page }, (fragment) => pages[path]?.[fragment] ?? null);
    expect(index < 0 ? null : book.toc[index]?.label).toBe(label);
  });
});
