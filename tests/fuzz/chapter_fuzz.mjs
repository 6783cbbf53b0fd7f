// Fuzzes the reader's chapter preparation (page/src/reader/prepareChapter.ts) under
// jsdom: hostile seed chapters (declared entities in every form, links that call home,
// handlers, style texts that close themselves) mutated at random, each prepared and
// judged. Run after `npm ci` in page/:
//
//   node tests/fuzz/chapter_fuzz.mjs [seconds]      (default 60)
//
// What must hold for every input:
// - preparation ends, within LIMIT_SECONDS, and throws nothing;
// - no text holding an entity declaration ever reaches an XML parse (WebKit's expands
//   them: ten nested ones grow the web process past all its memory);
// - the prepared chapter, read as HTML as the frame reads it, holds no `link` but style
//   sheets of the book itself in the head (rel, href and media only), no attribute
//   starting with "on", and no script, frame, object, form, base or meta of its own.
// The first input that breaks one is printed (as JSON) with what broke, and the script
// exits 1. The inputs run and the corpus size are printed at the end.

import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';

const LIMIT_SECONDS = 10;
const MAX_INPUT = 64 * 1024;
const BOOK_URL = 'book://localhost/7/OEBPS/Text/ch%201.xhtml';
const BOOK_ROOT = 'book://localhost/7/';
const here = dirname(fileURLToPath(import.meta.url));
const page = join(here, '..', '..', 'page');

// ---- seeds and mutations ---------------------------------------------------------------

const laughs = [
  '<!ENTITY lol0 "lol">',
  ...[1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => `<!ENTITY lol${n} "${`&lol${n - 1};`.repeat(10)}">`),
].join('\n');
const xhtml = (body, head = '', prolog = '<?xml version="1.0" encoding="utf-8"?>') =>
  `${prolog}<html xmlns="http://www.w3.org/1999/xhtml" xmlns:svg="http://www.w3.org/2000/svg" ` +
  `xmlns:xlink="http://www.w3.org/1999/xlink"><head>${head}</head><body>${body}</body></html>`;
const home = 'https://tracker.example/';
const seeds = [
  xhtml('<p>&lol9; &amp; &#65;</p>', '', `<!DOCTYPE html [${laughs}]>`),
  xhtml('<p>&lol9;</p>', '', `<!DOCTYPE html SYSTEM "x.dtd" [${laughs}]>`),
  xhtml('<p>&a;</p>', '', '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "x" [<!ENTITY q "]>"><!ENTITY a "E">]>'),
  xhtml('<p>&a;</p>', '', `<!doctype\nhtml\n[\n<!-- ]> --><?x ]>?><!ENTITY a 'E'>\n]\n>`),
  xhtml('<p>&a;</p>', '', `<!DOCTYPE html [<!ENTITY % p "&#60;!ENTITY a 'E'>"> %p;]>`),
  xhtml('<p>&a;</p>', '', '<!DOCTYPE html [<!ENTITY a SYSTEM "file:///etc/hosts">]>'),
  `\ufeff<!-- c --><?x y?> <!DOCTYPE html [${laughs}]>` + xhtml('<p>&lol3;</p>', '', ''),
  xhtml(
    `<link rel="preconnect" href="${home}"/><p>t<link rel="prefetch" href="${home}p"/></p>` +
      `<svg:svg><svg:link rel="preconnect" href="${home}"/></svg:svg>`,
    ['preconnect', 'dns-prefetch', 'prefetch', 'preload', 'prerender', 'next']
      .map((rel) => `<link rel="${rel}" href="${home}${rel}"/>`)
      .join('') +
      `<link rel="stylesheet preload" href="${home}a.css"/><link rel="Stylesheet" href="../s.css" onload="x()"/>` +
      `<link rel="stylesheet" href="../../../8/s.css"/>`,
  ),
  xhtml(
    '<p>t</p>',
    `<style>p{}&lt;/style&gt;&lt;link rel="preconnect" href="${home}" onload="x()"&gt;` +
      `&lt;link rel=stylesheet href=s.css onerror=x()&gt;</style>`,
  ),
  xhtml(`<style>&lt;/style&gt;&lt;link rel=preconnect href=${home}&gt;</style><p onclick="x()">t</p>`),
  `<html><head><link rel=dns-prefetch href="${home}"><link rel=stylesheet href="s.css" onload="x()"></head>` +
    `<body><link rel=preconnect href="${home}"><p>t</p></body></html>`,
  xhtml('<math xmlns="http://www.w3.org/1998/Math/MathML"><link rel="preconnect" href="x"/></math><p>t</p>'),
];
const tokens = [
  '<!DOCTYPE html [',
  '<!DOCTYPE',
  '<!doctype',
  '<!ENTITY a "E">',
  '<!ENTITY % p "',
  '<!ENTITY',
  '%p;',
  '&a;',
  '&lol9;',
  '&#60;',
  '&amp;',
  '[',
  ']',
  ']>',
  '>',
  '"',
  "'",
  '<!--',
  '-->',
  '<?x ',
  '?>',
  '<![CDATA[',
  ']]>',
  '\n',
  ' ',
  '\t',
  '\u000c',
  '<link rel="preconnect" href="https://tracker.example/">',
  '<link rel="stylesheet" href="s.css">',
  '<link ',
  'rel=',
  'stylesheet',
  'preconnect',
  ' href="//tracker.example/"',
  ' href="s.css"',
  ' onload="x()"',
  ' ONLOAD=x()',
  '<style>',
  '</style>',
  '&lt;/style&gt;',
  '&lt;link rel=preconnect href=//t/&gt;',
  '<svg>',
  '<svg:svg>',
  '<math>',
  '</svg>',
  '<foreignObject>',
  '<html>',
  '<head>',
  '</head>',
  '<body>',
  '</body>',
  '<p>',
  '<title>',
  '<textarea>',
  '<noscript>',
  '<template>',
  '<table>',
  '<select>',
  '<plaintext>',
  '<xmp>',
  '<iframe>',
  '<base href="https://tracker.example/">',
  '<meta http-equiv="refresh" content="0;url=https://tracker.example/">',
  'book://localhost/7/',
  'book://localhost/8/',
  'javascript:',
  '\ufeff',
];

/** A small deterministic generator, so that a run can be told by its seed. */
function generator(seed) {
  let state = seed >>> 0 || 1;
  return (n) => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) % n;
  };
}

function mutate(text, pick, corpus) {
  let out = text;
  const rounds = 1 + pick(6);
  for (let i = 0; i < rounds; i++) {
    const at = pick(out.length + 1);
    switch (pick(8)) {
      case 0:
      case 1:
        out = out.slice(0, at) + tokens[pick(tokens.length)] + out.slice(at);
        break;
      case 2: {
        const end = Math.min(out.length, at + 1 + pick(40));
        out = out.slice(0, at) + out.slice(end);
        break;
      }
      case 3: {
        const end = Math.min(out.length, at + 1 + pick(80));
        out = out.slice(0, at) + out.slice(at, end) + out.slice(at);
        break;
      }
      case 4: {
        const other = corpus[pick(corpus.length)];
        const from = pick(other.length + 1);
        out = out.slice(0, at) + other.slice(from, from + 1 + pick(200)) + out.slice(at);
        break;
      }
      case 5: {
        const end = Math.min(out.length, at + 1 + pick(20));
        const part = out.slice(at, end);
        out = out.slice(0, at) + (pick(2) ? part.toUpperCase() : part.toLowerCase()) + out.slice(end);
        break;
      }
      case 6:
        out = out.slice(0, at) + String.fromCharCode(pick(128)) + out.slice(at + 1);
        break;
      default:
        out = out.slice(0, at) + String.fromCharCode(pick(0x3000)) + out.slice(at);
    }
  }
  return out.length > MAX_INPUT ? out.slice(0, MAX_INPUT) : out;
}

// ---- judging ---------------------------------------------------------------------------

function violations(prepared, xmlTexts, window) {
  const found = [];
  for (const text of xmlTexts) if (/<!ENTITY/i.test(text)) found.push('a declaration reached an XML parse');
  const doc = new window.DOMParser().parseFromString(prepared, 'text/html');
  for (const link of Array.from(doc.getElementsByTagNameNS('*', 'link'))) {
    const href = link.getAttribute('href') ?? '';
    let inBook = false;
    try {
      inBook = new URL(href, BOOK_URL).href.startsWith(BOOK_ROOT);
    } catch {
      inBook = false;
    }
    const names = Array.from(link.attributes).map((attribute) => attribute.name);
    if (
      link.parentElement !== doc.head ||
      link.getAttribute('rel') !== 'stylesheet' ||
      !inBook ||
      names.some((name) => !['rel', 'href', 'media'].includes(name))
    )
      found.push(`a link stayed: ${link.outerHTML.slice(0, 200)}`);
  }
  for (const element of Array.from(doc.querySelectorAll('*'))) {
    for (const attribute of Array.from(element.attributes))
      if (/^on/i.test(attribute.name)) found.push(`a handler stayed: ${element.localName}[${attribute.name}]`);
  }
  const forbidden = /^(script|iframe|frame|object|embed|applet|form|base|meta)$/i;
  for (const element of Array.from(doc.body?.querySelectorAll('*') ?? []))
    if (forbidden.test(element.localName)) found.push(`<${element.localName}> in the body`);
  const head = Array.from(doc.head.children).map((element) => element.localName);
  if (head[0] !== 'meta' || head[1] !== 'base' || head.slice(2).some((name) => name !== 'link' && name !== 'style'))
    found.push(`head: ${head.join(',')}`);
  return found;
}

// ---- the worker: prepares inputs, reports progress through shared memory ----------------

async function loadPreparation() {
  const require = createRequire(join(page, 'package.json'));
  const { rolldown } = await import(pathToFileURL(require.resolve('rolldown')).href);
  const bundle = await rolldown({ input: join(page, 'src', 'reader', 'prepareChapter.ts'), logLevel: 'silent' });
  const { output } = await bundle.generate({ format: 'esm' });
  const folder = mkdtempSync(join(tmpdir(), 'chapter-fuzz-'));
  const file = join(folder, 'prepareChapter.mjs');
  writeFileSync(file, output[0].code);
  const module = await import(pathToFileURL(file).href);
  rmSync(folder, { recursive: true });
  const { JSDOM } = require('jsdom');
  const { window } = new JSDOM('<!DOCTYPE html><html><head></head><body></body></html>');
  globalThis.window = window;
  globalThis.document = window.document;
  globalThis.DOMParser = window.DOMParser;
  const xmlTexts = [];
  const parse = window.DOMParser.prototype.parseFromString;
  window.DOMParser.prototype.parseFromString = function (text, type) {
    if (type !== 'text/html') xmlTexts.push(text);
    return parse.call(this, text, type);
  };
  return { prepareChapter: module.prepareChapter, window, xmlTexts };
}

async function work() {
  const { seconds, seed, shared } = workerData;
  const progress = new Int32Array(shared, 0, 2);
  const current = new Uint16Array(shared, 8);
  const { prepareChapter, window, xmlTexts } = await loadPreparation();
  const pick = generator(seed);
  const corpus = [...seeds];
  const end = Date.now() + seconds * 1000;
  let runs = 0;
  for (let i = 0; Date.now() < end; i++) {
    const input = i < seeds.length ? seeds[i] : mutate(corpus[pick(corpus.length)], pick, corpus);
    const length = Math.min(input.length, current.length);
    for (let k = 0; k < length; k++) current[k] = input.charCodeAt(k);
    Atomics.store(progress, 1, length);
    xmlTexts.length = 0;
    let found;
    try {
      found = violations(prepareChapter(input, BOOK_URL, 'en'), xmlTexts, window);
    } catch (error) {
      found = [`threw: ${error && error.stack ? error.stack : error}`];
    }
    runs += 1;
    Atomics.store(progress, 0, runs);
    if (found.length > 0) {
      parentPort.postMessage({ kind: 'finding', input, found, runs });
      return;
    }
    // A mutant that still declares entities or still holds a link is worth mutating more.
    if (corpus.length < 2000 && /<!ENTITY|<link/i.test(input) && pick(20) === 0) corpus.push(input);
  }
  parentPort.postMessage({ kind: 'done', runs, corpus: corpus.length });
}

// ---- the main thread: starts the worker, watches that every input ends ------------------

function main() {
  const seconds = Number(process.argv[2] ?? 60);
  const seed = Number(process.env.CHAPTER_FUZZ_SEED ?? Date.now() % 2147483647);
  const shared = new SharedArrayBuffer(8 + 2 * MAX_INPUT);
  const progress = new Int32Array(shared, 0, 2);
  const current = new Uint16Array(shared, 8);
  const worker = new Worker(fileURLToPath(import.meta.url), { workerData: { seconds, seed, shared } });
  console.log(`chapter_fuzz: ${seconds} s, seed ${seed}`);
  let last = -1;
  let still = 0;
  const watch = setInterval(() => {
    const runs = Atomics.load(progress, 0);
    still = runs === last ? still + 1 : 0;
    last = runs;
    if (still >= LIMIT_SECONDS) {
      const input = new TextDecoder('utf-16le').decode(current.slice(0, Atomics.load(progress, 1)));
      console.log(`FINDING after ${runs} inputs: preparation did not end within ${LIMIT_SECONDS} s`);
      console.log(JSON.stringify(input));
      clearInterval(watch);
      worker.terminate().then(() => process.exit(1));
    }
  }, 1000);
  worker.on('message', (message) => {
    clearInterval(watch);
    if (message.kind === 'finding') {
      console.log(`FINDING after ${message.runs} inputs: ${message.found.join('; ')}`);
      console.log(JSON.stringify(message.input));
      process.exitCode = 1;
    } else {
      console.log(`chapter_fuzz: ${message.runs} inputs, no finding (corpus ${message.corpus})`);
    }
  });
  worker.on('error', (error) => {
    clearInterval(watch);
    console.log(`chapter_fuzz failed: ${error.stack ?? error}`);
    process.exitCode = 1;
  });
}

if (isMainThread) main();
else await work();
