// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import {
  chapterPolicy,
  chapterStart,
  overruledBy,
  isScriptUrl,
  linkAround,
  chapterLength,
  prepareChapter,
  prepareChapterDocument,
  preparedInPartsAbove,
  preparedPart,
  preparedStart,
} from './prepareChapter';
import { fillFrame, frameSkeleton } from './fillFrame';
import { firstPart, partlyShownAbove } from './pagedFrame';

// Stricter than a URL parser on purpose: every control character and blank goes.
// eslint-disable-next-line no-control-regex
const scriptAddress = (value: string) => /^(javascript|vbscript):/i.test(value.replace(/[\u0000-\u0020]/g, ''));

const url = 'book://localhost/7/OEBPS/Text/ch%201.xhtml';
const xhtml = (body: string, head = '') =>
  `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:svg="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><head>${head}</head><body>${body}</body></html>`;

function shown(prepared: string): Document {
  // The frame reads the prepared text as HTML: judge it the same way.
  return new DOMParser().parseFromString(prepared, 'text/html');
}

/**
 * The chapter as the frame holds it: its skeleton parsed, then filled with copies of the
 * prepared nodes; with a budget, the start first and the rest after.
 */
function framed(prepared: Document, budget = Infinity): Document {
  const doc = new DOMParser().parseFromString(frameSkeleton(prepared), 'text/html');
  fillFrame(prepared, doc, budget)?.copy(Infinity);
  return doc;
}

/**
 * The ways a prepared chapter reaches the frame: whole, and its start before the rest; and
 * so again with its body prepared in parts as a long chapter's is, a part for every
 * element that holds text (the smallest parts there are).
 */
const inSmallParts = { inPartsAbove: 0, part: 1 };
const framings: [string, (text: string, language?: string) => Document][] = [
  ['whole', (text, language = 'en') => framed(prepareChapterDocument(text, url, language))],
  ['in parts', (text, language = 'en') => framed(prepareChapterDocument(text, url, language), 3)],
  ['prepared in parts', (text, language = 'en') => framed(prepareChapterDocument(text, url, language, inSmallParts))],
  [
    'prepared in parts, in parts',
    (text, language = 'en') => framed(prepareChapterDocument(text, url, language, inSmallParts), 3),
  ],
  // Read from a start of one token first, as the reader shows it: the chapter prepared from
  // the whole parse instead where that overruled the start.
  [
    'read from its start',
    (text, language = 'en') => {
      const prepared = prepareChapterDocument(text, url, language, { ...inSmallParts, start: 1 });
      const doc = framed(prepared, 3);
      const replacement = overruledBy(prepared);
      return replacement ? framed(replacement, 3) : doc;
    },
  ],
];

/** Everything the chapter frame must never receive, whatever the chapter held. */
function hazards(doc: Document): string[] {
  const found: string[] = [];
  const forbidden = /^(script|noscript|iframe|frame|object|embed|applet|base|form|audio|video|meta|title|template)$/i;
  for (const element of Array.from(doc.body.querySelectorAll('*'))) {
    if (forbidden.test(element.localName)) found.push(`<${element.localName}>`);
    for (const attribute of Array.from(element.attributes)) {
      if (/^on/i.test(attribute.name) || attribute.name.toLowerCase() === 'srcdoc' || scriptAddress(attribute.value))
        found.push(`${element.localName}[${attribute.name}]`);
    }
  }
  const head = Array.from(doc.head.children).map((element) => element.localName);
  if (head.filter((name) => name === 'meta').length !== 1 || head[0] !== 'meta' || head[1] !== 'base')
    found.push(`head: ${head.join(',')}`);
  const policy = doc.head.querySelector('meta')?.getAttribute('content');
  if (policy !== chapterPolicy(url)) found.push(`policy: ${policy}`);
  if (doc.querySelectorAll('script').length > 0) found.push('script anywhere');
  return found;
}

describe('the sanitiser against hostile chapters', () => {
  // Each row: what it tries, the chapter, and text that must still be shown.
  const rows: [string, string, string][] = [
    [
      'a plain script',
      xhtml(
        '<p>kept</p><script>window.parent.webkit.messageHandlers.kesta.postMessage({cmd:"set_starred",args:{id:1,starred:true}})</script>',
      ),
      'kept',
    ],
    ['an XHTML SCRIPT in capitals', xhtml('<p>kept</p><SCRIPT>alert(1)</SCRIPT><Script>alert(2)</Script>'), 'kept'],
    [
      'a script of another prefix in the XHTML namespace',
      xhtml('<p>kept</p><h:script xmlns:h="http://www.w3.org/1999/xhtml">alert(1)</h:script>'),
      'kept',
    ],
    ['an SVG script', xhtml('<p>kept</p><svg:svg><svg:script>alert(1)</svg:script></svg:svg>'), 'kept'],
    ['an HTML chapter with a script', '<html><body><p>kept<script>alert(1)</script></p></body></html>', 'kept'],
    [
      'event handlers in any case',
      xhtml('<p ONCLICK="x()" onMouseOver="y()">kept</p><img src="a.png" onerror="z()"/>'),
      'kept',
    ],
    ['a script address with blanks and capitals', xhtml('<a href="  JavaScript:alert(1)">kept</a>'), 'kept'],
    ['a script address broken by a tab', xhtml('<a href="java&#9;script:alert(1)">kept</a>'), 'kept'],
    ['a script address broken by a newline', xhtml('<a href="java&#10;script:alert(1)">kept</a>'), 'kept'],
    ['a script address after control characters', xhtml('<a href="&#1;&#31; javascript:alert(1)">kept</a>'), 'kept'],
    [
      'an HTML script address with an entity',
      '<html><body><a href="jav&#x09;ascript:alert(1)">kept</a></body></html>',
      'kept',
    ],
    [
      'an SVG link with xlink:href',
      xhtml('<svg:svg><svg:a xlink:href="javascript:alert(1)"><svg:text>kept</svg:text></svg:a></svg:svg>'),
      'kept',
    ],
    [
      'an SVG animation that sets an address',
      xhtml(
        '<svg:svg><svg:a><svg:set attributeName="href" to="javascript:alert(1)"/><svg:text>kept</svg:text></svg:a></svg:svg>',
      ),
      'kept',
    ],
    ['srcdoc on any element', xhtml('<div srcdoc="&lt;script&gt;alert(1)&lt;/script&gt;">kept</div>'), 'kept'],
    [
      'an iframe with srcdoc',
      xhtml('<p>kept</p><iframe srcdoc="&lt;script&gt;alert(1)&lt;/script&gt;"></iframe>'),
      'kept',
    ],
    [
      'a meta refresh in the body',
      xhtml('<meta http-equiv="refresh" content="0;url=kesta://localhost/"/><p>kept</p>'),
      'kept',
    ],
    [
      'a META refresh in capitals',
      xhtml('<META http-equiv="refresh" content="0;url=https://example.org/"/><p>kept</p>'),
      'kept',
    ],
    [
      'a meta refresh in the head',
      xhtml('<p>kept</p>', '<meta http-equiv="refresh" content="0;url=https://example.org/"/>'),
      'kept',
    ],
    ['a base that would move every address', xhtml('<p>kept</p>', '<base href="https://example.org/"/>'), 'kept'],
    ['a form', xhtml('<form action="kesta://localhost/"><input name="q"/>gone</form><p>kept</p>'), 'kept'],
    [
      'objects, embeds and applets',
      xhtml('<object data="x.swf"/><embed src="x"/><applet code="x"/><p>kept</p>'),
      'kept',
    ],
    [
      'a style text that closes its element',
      xhtml('<style>p{}&lt;/style&gt;&lt;script&gt;alert(1)&lt;/script&gt;</style><p>kept</p>'),
      'kept',
    ],
    ['a processing instruction that reads as markup', xhtml('<p>kept</p><?x a><script>alert(1)</script>?>'), 'kept'],
    ['a comment', xhtml('<p>kept</p><!-- <script>alert(1)</script> -->'), 'kept'],
    ['a template holding a script', xhtml('<template><script>alert(1)</script></template><p>kept</p>'), 'kept'],
    [
      'a program link and a link out',
      xhtml('<a href="kesta://localhost/index.html">kept</a><a href="https://example.org/">out</a>'),
      'kept',
    ],
  ];
  it.each(rows)('%s', (_label, chapter, text) => {
    const doc = shown(prepareChapter(chapter, url, 'en'));
    expect(hazards(doc)).toEqual([]);
    expect(doc.body.textContent).toContain(text);
  });

  describe.each(framings)('as the frame holds it, %s', (_how, frame) => {
    it.each(rows)('%s', (_label, chapter, text) => {
      const doc = frame(chapter);
      expect(hazards(doc)).toEqual([]);
      expect(doc.body.textContent).toContain(text);
    });
  });

  it('keeps links to other addresses for the reader to intercept', () => {
    const doc = shown(
      prepareChapter(xhtml('<a href="https://example.org/">out</a><a href="c2.xhtml#n">in</a>'), url, ''),
    );
    expect(Array.from(doc.querySelectorAll('a')).map((a) => a.getAttribute('href'))).toEqual([
      'https://example.org/',
      'c2.xhtml#n',
    ]);
  });
});

describe('links in the head and the body', () => {
  const bookRoot = 'book://localhost/7/';
  /** Every link the frame would act on that is not a plain style sheet of this book. */
  function linkHazards(doc: Document): string[] {
    const found: string[] = [];
    for (const link of Array.from(doc.getElementsByTagNameNS('*', 'link'))) {
      const href = link.getAttribute('href') ?? '';
      const names = Array.from(link.attributes).map((attribute) => attribute.name);
      if (
        link.parentElement !== doc.head ||
        link.getAttribute('rel') !== 'stylesheet' ||
        !new URL(href, url).href.startsWith(bookRoot) ||
        names.some((name) => !['rel', 'href', 'media'].includes(name))
      )
        found.push(link.outerHTML);
    }
    for (const element of Array.from(doc.head.querySelectorAll('*'))) {
      for (const attribute of Array.from(element.attributes))
        if (/^on/i.test(attribute.name)) found.push(`${element.localName}[${attribute.name}]`);
    }
    return found;
  }
  const sheets = (doc: Document) => Array.from(doc.querySelectorAll('link')).map((link) => link.getAttribute('href'));
  const out = 'https://tracker.example/';
  const breakOut = (markup: string) => `<style>p{}${markup.replace(/</g, '&lt;').replace(/>/g, '&gt;')}</style>`;
  // Each row: what it tries, the chapter, and the style sheets that must stay.
  const rows: [string, string, string[]][] = [
    [
      'links that open connections, in the head',
      xhtml(
        '<p>kept</p>',
        ['preconnect', 'dns-prefetch', 'prefetch', 'preload', 'prerender', 'next', 'modulepreload', 'icon']
          .map((rel) => `<link rel="${rel}" href="${out}${rel}" as="style"/>`)
          .join('') + '<link rel="stylesheet" href="../s.css"/>',
      ),
      ['../s.css'],
    ],
    [
      'links that open connections, in the body',
      xhtml(
        `<link rel="preconnect" href="${out}"/><p>kept<link rel="prefetch" href="${out}p"/></p>` +
          '<link rel="stylesheet" href="../s.css"/>',
      ),
      [],
    ],
    [
      'a rel list, odd case and blanks',
      xhtml(
        '<p>kept</p>',
        `<link rel="stylesheet preload" href="${out}a.css"/><link rel=" \tPreConnect\n" href="${out}"/>` +
          '<link rel="preload StyleSheet" href="s.css" as="style"/>',
      ),
      ['s.css'],
    ],
    [
      'style sheets from outside the book',
      xhtml(
        '<p>kept</p>',
        [out, '//tracker.example/a.css', '../../../8/OEBPS/s.css', '/8/s.css', 'data:text/css,p{}', 'javascript:x()']
          .map((href) => `<link rel="stylesheet" href="${href}"/>`)
          .join('') + '<link rel="stylesheet"/><link rel="stylesheet" href="/7/OEBPS/s.css"/>',
      ),
      ['/7/OEBPS/s.css'],
    ],
    [
      'links inside SVG and MathML',
      xhtml(
        `<svg:svg><svg:link rel="preconnect" href="${out}"/><svg:foreignObject><link rel="preconnect" href="${out}"/></svg:foreignObject></svg:svg>` +
          `<math xmlns="http://www.w3.org/1998/Math/MathML"><link rel="preconnect" href="${out}"/></math><p>kept</p>`,
      ),
      [],
    ],
    [
      'a link out of a style text in the head, with a handler',
      xhtml(
        '<p>kept</p>',
        breakOut(
          `</style><link rel="preconnect" href="${out}" onload="x()"><link rel="stylesheet" href="s.css" onload="x()" crossorigin="">`,
        ),
      ),
      ['s.css'],
    ],
    [
      'a link out of a style text in the body',
      xhtml(`${breakOut(`</style><link rel="preconnect" href="${out}">`)}<p>kept</p>`),
      [],
    ],
    [
      'an HTML chapter',
      `<html><head><link rel=dns-prefetch href="${out}"><link rel=stylesheet href="s.css" onload="x()"></head>` +
        `<body><link rel=preconnect href="${out}"><p>kept</p></body></html>`,
      ['s.css'],
    ],
  ];
  it.each(rows)('%s', (_label, chapter, kept) => {
    const doc = shown(prepareChapter(chapter, url, 'en'));
    expect(linkHazards(doc)).toEqual([]);
    expect(sheets(doc)).toEqual(kept);
    expect(hazards(doc)).toEqual([]);
    expect(doc.body.textContent).toContain('kept');
  });

  describe.each(framings)('as the frame holds it, %s', (_how, frame) => {
    it.each(rows)('%s', (_label, chapter, kept) => {
      const doc = frame(chapter);
      expect(linkHazards(doc)).toEqual([]);
      expect(sheets(doc)).toEqual(kept);
      expect(hazards(doc)).toEqual([]);
      expect(doc.body.textContent).toContain('kept');
    });
  });
});

describe('declared entities in a chapter', () => {
  const body = '<p>before &lol3; after &amp;&lt;&gt;&quot;&#65;&#x42;</p>';
  const page = `<html xmlns="http://www.w3.org/1999/xhtml"><head></head><body>${body}</body></html>`;
  // Four nested entities: ten to the fourth "EXPANDED", enough to see, cheap to undo.
  const laughs = [
    '<!ENTITY lol0 "EXPANDED">',
    ...[1, 2, 3].map((n) => `<!ENTITY lol${n} "${`&lol${n - 1};`.repeat(10)}">`),
  ].join('\n');
  const xhtml11 = 'PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd"';
  // Each row: what it tries, and the chapter.
  const rows: [string, string][] = [
    ['nested entities in the internal subset', `<!DOCTYPE html [${laughs}]>${page}`],
    ['after the XML declaration', `<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html [${laughs}]>${page}`],
    ['with a system identifier', `<!DOCTYPE html SYSTEM "x.dtd" [${laughs}]>${page}`],
    ['with the XHTML 1.1 identifiers', `<!DOCTYPE html ${xhtml11} [${laughs}]>${page}`],
    ['spread over lines, in lower case', `<!doctype\nhtml\n[\n${laughs}\n]\n>${page}`],
    ['a "]>" inside a quoted value', `<!DOCTYPE html [<!ENTITY q "]>">${laughs}]>${page}`],
    ["a ']>' inside a single-quoted value", `<!DOCTYPE html [<!ENTITY q ']>'>${laughs}]>${page}`],
    ['a "]>" inside a comment of the subset', `<!DOCTYPE html [<!-- ]> -->${laughs}]>${page}`],
    ['a "]>" inside a processing instruction of the subset', `<!DOCTYPE html [<?x ]> ?>${laughs}]>${page}`],
    ['a "[" and "]>" in the public identifier', `<!DOCTYPE html PUBLIC "a[b]>" "c" [${laughs}]>${page}`],
    [
      'after a byte-order mark, a comment and a processing instruction',
      `\ufeff<!-- c --><?x y?> <!DOCTYPE html [${laughs}]>${page}`,
    ],
    ['a parameter entity that declares the others', `<!DOCTYPE html [<!ENTITY % p '${laughs}'> %p;]>${page}`],
    [
      'declarations written with character references',
      `<!DOCTYPE html [<!ENTITY % p "&#60;!ENTITY lol3 'EXPANDED'>"> %p;]>${page}`,
    ],
    ['an external entity', `<!DOCTYPE html [<!ENTITY lol3 SYSTEM "file:///etc/hosts">]>${page}`],
    ['a subset that is never closed', `<!DOCTYPE html [${laughs}${page}`],
    ['a document type below the root', `${page.replace('<body>', `<body><!DOCTYPE html [${laughs}]>`)}`],
    [
      'a document type after the first element',
      `<html xmlns="http://www.w3.org/1999/xhtml"><!DOCTYPE html [${laughs}]><body>${body}</body></html>`,
    ],
  ];
  it.each(rows)('%s: nothing declared is expanded', (_label, chapter) => {
    // The test's parser expands less than WebKit's (one level, plain values), so what
    // reaches any XML parser is judged too: no declaration at all.
    const parse = vi.spyOn(DOMParser.prototype, 'parseFromString');
    let doc: Document;
    let calls: [string, DOMParserSupportedType][];
    try {
      doc = shown(prepareChapter(chapter, url, 'en'));
    } finally {
      calls = [...parse.mock.calls];
      parse.mockRestore();
    }
    const declared = calls.filter(([text, type]) => type !== 'text/html' && /<!ENTITY/i.test(text));
    expect(declared.map(([, type]) => type)).toEqual([]);
    const text = doc.body.textContent ?? '';
    // "&lol2;" would be "&lol3;" expanded once.
    expect(text).not.toMatch(/EXPANDED|&lol[0-2];|localhost/);
    expect(text).toContain('before');
    expect(hazards(doc)).toEqual([]);
  });

  describe.each(framings)('as the frame holds it, %s', (_how, frame) => {
    it.each(rows)('%s: nothing declared is expanded', (_label, chapter) => {
      const doc = frame(chapter);
      expect(doc.body.textContent ?? '').not.toMatch(/EXPANDED|&lol[0-2];|localhost/);
      expect(doc.body.textContent).toContain('before');
      expect(hazards(doc)).toEqual([]);
    });
  });

  it('keeps the XML entities and character references, and the chapter read as XHTML', () => {
    const chapter = `<!DOCTYPE html [${laughs}]><html xmlns="http://www.w3.org/1999/xhtml"><body><p/><p>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;</p></body></html>`;
    const doc = shown(prepareChapter(chapter, url, 'en'));
    // Read as HTML, "<p/>" would open a paragraph holding the second one.
    expect(Array.from(doc.body.children).map((p) => p.textContent)).toEqual(['', '&<>"\'AB']);
  });
});

describe('prepareChapter', () => {
  it('builds the head: the policy of the book origin, the base, style sheets then styles', () => {
    const head =
      '<title>t</title><style>p{color:red}</style><link rel="Stylesheet" href="../s.css"/>' +
      '<link rel="alternate stylesheet" href="alt.css"/><link rel="icon" href="i.png"/><script src="x.js"/>';
    const doc = shown(prepareChapter(xhtml('<p>x</p>', head), url, ''));
    const meta = doc.head.children[0];
    expect(meta?.getAttribute('content')).toBe(
      "default-src 'none'; script-src 'none'; img-src book://localhost data:; style-src book://localhost 'unsafe-inline'; font-src book://localhost data:",
    );
    expect(doc.head.children[1]?.getAttribute('href')).toBe(url);
    expect(
      Array.from(doc.head.children)
        .map((e) => e.outerHTML)
        .slice(2),
    ).toEqual(['<link rel="stylesheet" href="../s.css">', '<style>p{color:red}</style>']);
  });

  it('takes the language and the body attributes', () => {
    const chapter =
      '<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="pl" class="c" dir="rtl"><body class="b" id="i" onload="x()" data-x="1"><p>x</p></body></html>';
    const doc = shown(prepareChapter(chapter, url, 'de'));
    expect(doc.documentElement.getAttribute('lang')).toBe('pl');
    expect(doc.documentElement.getAttribute('dir')).toBe('rtl');
    expect(doc.documentElement.getAttribute('class')).toBe('c');
    expect(doc.body.getAttribute('class')).toBe('b');
    expect(doc.body.getAttribute('id')).toBe('i');
    expect(doc.body.hasAttribute('onload')).toBe(false);
    expect(doc.body.hasAttribute('data-x')).toBe(false);
    expect(shown(prepareChapter('<html><body>x</body></html>', url, 'de')).documentElement.getAttribute('lang')).toBe(
      'de',
    );
  });

  it('runs no selector query over a chapter, while still cleaning every element that stays', () => {
    // WebKitGTK held memory after every selector query over a freshly parsed chapter,
    // even once the document was collected: a reader paging a long book grew by the
    // hundred megabytes. The attributes of the elements deep down are checked all the same.
    const queries = [Element.prototype, Document.prototype, DocumentFragment.prototype].flatMap((proto) => [
      vi.spyOn(proto, 'querySelectorAll'),
      vi.spyOn(proto, 'querySelector'),
    ]);
    try {
      const chapter = xhtml(
        '<div onclick="a()"><p><span onmouseover="b()">deep</span><img src="p.png" onerror="c()"/></p></div>',
      );
      const doc = shown(prepareChapter(chapter, url, 'en'));
      for (const query of queries) expect(query).not.toHaveBeenCalled();
      expect(doc.body.innerHTML).toBe('<div><p><span>deep</span><img src="p.png"></p></div>');
    } finally {
      for (const query of queries) query.mockRestore();
    }
  });

  it('gives a chapter without a body an empty one, and starts with the doctype', () => {
    const prepared = prepareChapter(xhtml(''), url, '');
    expect(prepared.startsWith('<!DOCTYPE html><html')).toBe(true);
    expect(shown(prepared).body.childNodes.length).toBe(0);
  });
});

describe('isScriptUrl', () => {
  it.each([
    ['javascript:x', true],
    [' \t JAVASCRIPT:x', true],
    ['java\tscr\nipt:x', true],
    ['\u0001javascript:x', true],
    ['vbscript:x', true],
    ['java script:x', false],
    ['https://example.org/javascript:x', false],
    ['chapter.xhtml', false],
  ])('%j is a script address: %s', (value, expected) => {
    expect(isScriptUrl(value)).toBe(expected);
  });
});

describe('links in a chapter', () => {
  it('finds the nearest a or area with an address, SVG links included', () => {
    const doc = new DOMParser().parseFromString(
      xhtml(
        '<a href="x.xhtml"><em id="e">t</em></a><svg:svg><svg:a xlink:href="y.xhtml"><svg:text id="s">u</svg:text></svg:a></svg:svg><a id="plain"><b id="b">v</b></a>',
      ),
      'application/xhtml+xml',
    );
    expect(linkAround(doc.getElementById('e'))?.getAttribute('href')).toBe('x.xhtml');
    expect(linkAround(doc.getElementById('s')?.firstChild ?? null)?.localName).toBe('a');
    expect(linkAround(doc.getElementById('b'))).toBeNull();
  });
});

describe('a long chapter reaching the frame', () => {
  // The program's sizes made an eighth: jsdom parses the markup of a chapter the program
  // prepares in parts for seconds, and preparing, copying and comparing it costs each case
  // several parses. What these cases show holds for the sizes as they stand to each other.
  const eighth = (size: number) => Math.round(size / 8);
  const sizes = {
    inPartsAbove: eighth(preparedInPartsAbove),
    part: eighth(preparedPart),
    start: eighth(preparedStart),
  };
  const first = eighth(firstPart);
  // A novel in one file: text straight in the body, a section around everything else,
  // headings, paragraphs with inline markup, a table, a list, a drawing, then a paragraph
  // after the section.
  const words = 'amber basin cedar delta ember fjord grove harbor island juniper'.split(' ');
  const paragraphs = Array.from(
    { length: 190 },
    (_, i) =>
      `<p class="t${i % 3}">${words[i % 10]} <em>${words[(i * 7) % 10]}</em> ${`${words.join(' ')} `.repeat(3)}${i}.</p>\n`,
  );
  const chapter = xhtml(
    `loose text<section class="c"><h2 id="p1">Part one</h2>${paragraphs.slice(0, 90).join('')}` +
      '<table><tr><td>a</td><td>b <b>c</b></td></tr></table><ul><li>x <em>y</em></li></ul>' +
      '<svg:svg viewBox="0 0 10 10"><svg:text>drawn</svg:text></svg:svg>' +
      `<h2 id="p2">Part two</h2>${paragraphs.slice(90).join('')}</section><p>after</p>`,
    '<style>p{margin:0}</style><link rel="stylesheet" href="s.css"/>',
  );
  // What the frame held when it parsed the prepared text itself.
  const parsed = shown(prepareChapter(chapter, url, 'en', sizes));
  const total = parsed.body.textContent?.length ?? 0;

  it.each([0, 1, 30, 500, 2_500, first, 25_000, total, Infinity])(
    'with a start of %s characters: a start of the text first, then the same document as the parsed text',
    (budget) => {
      const prepared = prepareChapterDocument(chapter, url, 'en', sizes);
      const doc = new DOMParser().parseFromString(frameSkeleton(prepared), 'text/html');
      const rest = fillFrame(prepared, doc, budget);
      const start = doc.body.textContent ?? '';
      expect(parsed.body.textContent?.startsWith(start)).toBe(true);
      expect(start.length).toBeGreaterThanOrEqual(Math.min(budget, total));
      expect(rest === null).toBe(budget >= total);
      expect(rest?.copied ?? total).toBe(start.length);
      rest?.copy(Infinity);
      expect(rest?.done ?? true).toBe(true);
      expect(doc.documentElement.outerHTML).toBe(parsed.documentElement.outerHTML);
      // The frame took copies: the prepared chapter shows the same again.
      expect(framed(prepared).documentElement.outerHTML).toBe(parsed.documentElement.outerHTML);
    },
  );

  it.each([97, 600, 8_000])(
    'copied in pieces of %s characters: each piece adds text at the end only, and the whole is the same document',
    (piece) => {
      const prepared = prepareChapterDocument(chapter, url, 'en', sizes);
      const doc = new DOMParser().parseFromString(frameSkeleton(prepared), 'text/html');
      const rest = fillFrame(prepared, doc, first);
      expect(rest).not.toBeNull();
      let before = doc.body.textContent ?? '';
      let pieces = 0;
      // Each piece is checked against the whole text so far, which costs the square of the
      // pieces: a few hundred show the rule, and the rest are copied at once.
      while (rest && !rest.done && pieces < 300) {
        const added = rest.copy(piece);
        pieces++;
        const now = doc.body.textContent ?? '';
        // The new text is that of the copies the piece answers, after all the text before.
        expect(now.startsWith(before)).toBe(true);
        expect(added.map((node) => node.textContent ?? '').join('')).toBe(now.slice(before.length));
        expect(now.length - before.length).toBeGreaterThanOrEqual(Math.min(piece, total - before.length));
        expect(rest.copied).toBe(now.length);
        before = now;
      }
      expect(pieces).toBeGreaterThan(piece > 1_000 ? 0 : 10);
      rest?.copy(Infinity);
      expect(rest?.done ?? true).toBe(true);
      expect(doc.documentElement.outerHTML).toBe(parsed.documentElement.outerHTML);
    },
  );

  it('is long enough to be shown in parts, and to be prepared in parts, at these sizes', () => {
    expect(total).toBeGreaterThan(eighth(partlyShownAbove));
    expect(chapter.length).toBeGreaterThan(sizes.inPartsAbove);
    // And too short for a start of its own, as the program's chapter of eight times the size.
    expect(chapterStart(chapter, sizes.start)).toBeNull();
  });

  it.each([1, 97, 600, sizes.part])(
    'prepared in parts of %s characters: the same document as prepared whole, its start prepared first',
    (part) => {
      const whole = prepareChapterDocument(chapter, url, 'en', { ...sizes, inPartsAbove: Infinity });
      const prepared = prepareChapterDocument(chapter, url, 'en', { ...sizes, part });
      const doc = new DOMParser().parseFromString(frameSkeleton(prepared), 'text/html');
      const rest = fillFrame(prepared, doc, first);
      // The start is shown with the start alone prepared.
      const preparedText = prepared.body.textContent?.length ?? 0;
      expect(preparedText).toBeGreaterThanOrEqual(doc.body.textContent?.length ?? 0);
      expect(preparedText).toBeLessThan(first + Math.max(part, 1000));
      rest?.copy(Infinity);
      expect(doc.documentElement.outerHTML).toBe(framed(whole).documentElement.outerHTML);
      expect(prepared.documentElement.outerHTML).toBe(whole.documentElement.outerHTML);
    },
  );
});

describe('a long chapter read from its start', () => {
  const paragraph = (i: number) =>
    `<p id="p${i}">paragraph ${i} <em>of</em> words that fill a page of the chapter.</p>\n`;
  // A chapter, its parts and its first page a sixteenth of the program's sizes: jsdom
  // parses a chapter of the program's size for seconds, and each case here parses it
  // several times. What they show holds for the sizes as they stand to each other.
  const sixteenth = (size: number) => Math.round(size / 16);
  const body = Array.from({ length: 375 }, (_, i) => paragraph(i)).join('');
  const long = xhtml(`<section class="all"><h1>One</h1>${body}</section><p>after</p>`, '<style>p{margin:0}</style>');
  // Self-closed paragraphs, which XHTML reads as empty and HTML as open, then a stray end
  // tag near the end that makes the whole chapter no XML.
  const overruled = xhtml(`<p class="x"/>loose ${body}</section><p>end</p>`);
  // A start of a quarter of these chapters.
  const fromStart = {
    start: Math.round(long.length / 4),
    inPartsAbove: sixteenth(preparedInPartsAbove),
    part: sixteenth(preparedPart),
  };
  const atOnce = { ...fromStart, start: 0 };
  const first = sixteenth(firstPart);

  /** The lengths of the texts parsed while `work` runs. */
  function parsedLengths(work: () => void): number[] {
    const lengths: number[] = [];
    const parse = DOMParser.prototype.parseFromString;
    const spy = vi.spyOn(DOMParser.prototype, 'parseFromString').mockImplementation(function (
      this: DOMParser,
      text: string,
      type: DOMParserSupportedType,
    ) {
      lengths.push(text.length);
      return parse.call(this, text, type);
    });
    try {
      work();
    } finally {
      spy.mockRestore();
    }
    return lengths;
  }

  it('shows its first page from the start alone, parses the whole once after, and ends as the whole reads it', () => {
    const whole = framed(prepareChapterDocument(long, url, 'en', atOnce));
    let prepared: Document | null = null;
    let doc: Document | null = null;
    let rest: ReturnType<typeof fillFrame> = null;
    const before = parsedLengths(() => {
      prepared = prepareChapterDocument(long, url, 'en', fromStart);
      doc = new DOMParser().parseFromString(frameSkeleton(prepared), 'text/html');
      rest = fillFrame(prepared, doc, first);
    });
    expect(Math.max(...before)).toBeLessThan(long.length / 2);
    expect((doc as Document | null)?.body.textContent?.length).toBeGreaterThanOrEqual(first);
    const after = parsedLengths(() => (rest as ReturnType<typeof fillFrame>)?.copy(Infinity));
    expect(after.filter((length) => length === long.length)).toHaveLength(1);
    expect(overruledBy(prepared as unknown as Document)).toBeNull();
    expect((doc as Document | null)?.documentElement.outerHTML).toBe(whole.documentElement.outerHTML);
  });

  it('reckons its length from the start until the whole is read, then counts it', () => {
    const prepared = prepareChapterDocument(long, url, 'en', fromStart);
    const counted = framed(prepareChapterDocument(long, url, 'en', atOnce)).body.textContent?.length ?? 0;
    const reckoned = chapterLength(prepared);
    expect(reckoned).toBeGreaterThan(counted * 0.8);
    expect(reckoned).toBeLessThan(counted * 1.2);
    framed(prepared);
    expect(chapterLength(prepared)).toBe(counted);
  });

  it('follows the whole parse where it reads the chapter otherwise than its start', () => {
    const prepared = prepareChapterDocument(overruled, url, 'en', fromStart);
    const doc = new DOMParser().parseFromString(frameSkeleton(prepared), 'text/html');
    const rest = fillFrame(prepared, doc, first);
    // The start is well-formed: its first page shows the self-closed paragraph empty.
    expect(doc.querySelector('p.x')?.textContent).toBe('');
    expect(overruledBy(prepared)).toBeNull();
    rest?.copy(Infinity);
    const replacement = overruledBy(prepared);
    expect(replacement).not.toBeNull();
    const whole = framed(prepareChapterDocument(overruled, url, 'en', atOnce));
    expect(framed(replacement as Document).documentElement.outerHTML).toBe(whole.documentElement.outerHTML);
    expect(whole.querySelector('p.x')?.textContent).not.toBe('');
    // Prepared at once, the overruled chapter is the whole parse's.
    expect(prepareChapter(overruled, url, 'en', fromStart)).toBe(prepareChapter(overruled, url, 'en', atOnce));
  });

  it.each<[string, string, boolean | null]>([
    ['well-formed markup', long, true],
    ['markup that is no XML', long.replace('<h1>One</h1>', '<h1>One<br></h1>'), false],
    ['no body', long.replace(/<\/?body>/g, ''), null],
    ['an attribute without quotes', long.replace('<h1>One</h1>', '<h1 class=x>One</h1>'), false],
    ['a chapter hardly longer than its start', xhtml(body.slice(0, Math.round(fromStart.start * 1.1))), null],
    [
      'a body start tag far before the body, in a comment',
      long.replace('<head>', `<head><!-- <body> -->${'<meta name="x" content="y"/>'.repeat(375)}`),
      null,
    ],
  ])('reads a start from %s: as XHTML, as HTML, or none', (_name, text, xhtmlRead) => {
    const start = chapterStart(text, fromStart.start);
    expect(start === null ? null : start.parsed.contentType !== 'text/html').toBe(xhtmlRead);
    if (start) expect(start.share).toBeLessThan(0.75);
  });
});
