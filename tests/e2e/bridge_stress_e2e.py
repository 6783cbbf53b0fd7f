"""End-to-end stress of the command bridge on the real program: a few EPUBs are
imported, then several loops in the page fire thousands of quick commands at once
(get_book, re-imports of files already in the library, unknown names, the immediate
commands, commands that fail) and bursts of hundreds sent without waiting. Every one
must be answered, each with its own right answer, and the program must stay up. Then one
command with 100,000 argument keys is sent beside a trivial one: both are answered at
once (the wide one refused) and the window goes on answering; so are lists of tens of
millions of values and a 200 MB string, the string refused before the program copies it. Run
by tests/scripts/e2e_bridge_stress.test inside xvfb-run, which sets the environment.

    python3 bridge_stress_e2e.py <path of kesta> <scratch folder>
"""

import hashlib
import os
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from e2e_common import own_processes  # noqa: E402
from library_e2e import write_books, write_epub  # noqa: E402

BOOKS = 6
LOOPS = 8
ROUNDS = 700  # commands per loop
BURSTS = 4
BURST_SIZE = 400

# Runs the loops and the bursts in the page and reports what came back. Each step names
# its command, its arguments and what its answer must be; a wrong answer is kept (the
# first few) with what arrived.
STRESS = """
const [plan, done] = arguments;
const bridge = window.webkit.messageHandlers.kesta;
const tally = { sent: 0, answered: 0, wrong: 0, samples: [] };
const text = (value) => JSON.stringify(value);
function right(step, outcome) {
  switch (step.expect) {
    case 'book': return outcome.ok && outcome.ok.id === step.args.id && outcome.ok.files.length === 1;
    case 'exists': return outcome.ok && outcome.ok.created === false && outcome.ok.book.id === step.id;
    case 'error': return outcome.err === step.sentence;
    case 'json': return outcome.ok !== undefined && text(outcome.ok) === text(step.json);
  }
  return false;
}
async function one(step) {
  tally.sent++;
  let outcome;
  try {
    outcome = { ok: await bridge.postMessage({ cmd: step.cmd, args: step.args }) };
  } catch (error) {
    outcome = { err: error instanceof Error ? error.message : String(error) };
  }
  tally.answered++;
  if (!right(step, outcome)) {
    tally.wrong++;
    if (tally.samples.length < 5) tally.samples.push([step.cmd, text(outcome).slice(0, 200)]);
  }
}
async function loop(index) {
  for (let i = 0; i < plan.rounds; i++) await one(plan.steps[(i * 7 + index) % plan.steps.length]);
}
async function bursts() {
  for (let b = 0; b < plan.bursts; b++) {
    const all = [];
    for (let i = 0; i < plan.burst; i++) all.push(one(plan.steps[(i + b) % plan.steps.length]));
    await Promise.all(all);
  }
}
const started = performance.now();
const loops = [];
for (let i = 0; i < plan.loops; i++) loops.push(loop(i));
loops.push(bursts());
Promise.all(loops).then(
  () => done({ ...tally, ms: performance.now() - started }),
  (error) => done({ ...tally, failed: String(error) }));
"""

WIDE_KEYS = 100_000
WIDE_REFUSED = "The command was refused: its arguments are larger than any command takes."
# Sends a command with `keys` argument keys and, right behind it, a trivial one.
WIDE = """
const [keys, done] = arguments;
const bridge = window.webkit.messageHandlers.kesta;
const args = { id: 1 };
for (let i = 0; i < keys; i++) args['k' + i] = i;
const outcome = (promise) => promise.then((ok) => ({ ok }), (error) => ({ err: String(error) }));
const started = performance.now();
const wide = outcome(bridge.postMessage({ cmd: 'get_book', args }));
const next = outcome(bridge.postMessage({ cmd: 'sync_status', args: {} }));
Promise.all([wide, next]).then(([w, n]) => done({ wide: w, next: n, ms: performance.now() - started }));
"""

# Messages no command takes, each built in the page and sent with a trivial command right
# behind it: a list of 45,000,000 zeros (90 MB of text), one of 30,000,000 empty strings,
# and a 200 MB string, sent as the page sends commands and as one text straight to the
# handler, around the page's side of the bridge.
HOSTILE = """
const [kind, done] = arguments;
const bridge = window.webkit.messageHandlers.kesta;
const outcome = (promise) => promise.then(
  (ok) => ({ ok }), (error) => ({ err: error instanceof Error ? error.message : String(error) }));
const long = () => 'A'.repeat(200e6);
const values = {
  'zeros': () => new Array(45e6).fill(0),
  'empty strings': () => new Array(30e6).fill(''),
  'long string': long,
  'long text around the bridge': long,
};
let args = { id: 1, x: values[kind]() };
let wide;
if (kind === 'long text around the bridge') {
  const text = JSON.stringify({ cmd: 'get_book', args });
  args = null;
  wide = outcome(Object.getPrototypeOf(bridge).postMessage.call(bridge, text));
} else {
  wide = outcome(bridge.postMessage({ cmd: 'get_book', args }));
  args = null;
}
const next = outcome(bridge.postMessage({ cmd: 'sync_status', args: {} }));
Promise.all([wide, next]).then(([w, n]) => done({ wide: w, next: n }));
"""
HOSTILE_KINDS = ["zeros", "empty strings", "long string", "long text around the bridge"]
# Sent as the page sends commands, the long string never reaches the program (it once held
# 900 MB more while copying it). Handed around the page's side, WebKit delivers the whole
# text before the program sees it, and the program refuses it by its length alone.
HOSTILE_GROWTH_MB = {"long string": 100}
# A command sent straight to the handler as a value, around the page's side of the bridge,
# and one sent as the page sends them right after it.
AROUND = """
const [done] = arguments;
const bridge = window.webkit.messageHandlers.kesta;
const outcome = (promise) => promise.then(
  (ok) => ({ ok }), (error) => ({ err: error instanceof Error ? error.message : String(error) }));
outcome(Object.getPrototypeOf(bridge).postMessage.call(bridge, { cmd: 'sync_status', args: {} })).then(
  (around) => outcome(bridge.postMessage({ cmd: 'sync_status', args: {} })).then((next) => done({ around, next })));
"""
NOT_A_COMMAND = "a command message is an object with the command's name in `cmd`"
# What the program says on standard error of such a value.
AROUND_LINE = "the window's bridge refused a message that is no command message: an object"


def program_pid(driver):
    return next(iter(own_processes(driver, "kesta")), None)


def peak_mb(pid):
    """The process's largest resident memory since its peak was last reset, in MB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024
    return 0


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


# Reads entries of an open book, `count` of each at once, through the bridge; answers
# each answer's length and SHA-256.
LONG_ANSWERS = """
const [fileId, paths, count, done] = arguments;
const bridge = window.webkit.messageHandlers.kesta;
const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
const reads = [];
for (const path of paths) {
  for (let i = 0; i < count; i++) {
    reads.push(bridge.postMessage({ cmd: 'read_book_file', args: { fileId, path } }).then(
      async (buffer) => [path, buffer.byteLength, hex(await crypto.subtle.digest('SHA-256', buffer))]));
  }
}
Promise.all(reads).then((all) => done({ all }), (error) => done({ failed: String(error) }));
"""


def long_chapter():
    """An XHTML chapter of about 3 MB, each paragraph numbered."""
    body = "".join(f"<p>Paragraph {i} of the long chapter.</p>" for i in range(75_000))
    return ('<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head>'
            f'<title>Long</title></head><body>{body}</body></html>').encode()


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    paths = write_books(scratch, [(f"Book {i + 1}", "A. Writer", i % 2 == 0) for i in range(BOOKS)])
    # A book with one long chapter: answers that long reach the page by another road.
    long_book = os.path.join(scratch, "files", "long.epub")
    write_epub(long_book, BOOKS + 1, "Long Book", "A. Writer", False)
    chapter = long_chapter()
    with zipfile.ZipFile(long_book, "a") as z:
        z.writestr("OEBPS/long.xhtml", chapter, compress_type=zipfile.ZIP_DEFLATED)

    log = open(os.path.join(scratch, "webdriver.log"), "w")
    with wd.start_driver(log=log) as driver:
        session = driver.new_session(program, timeout=180)
        try:
            session.set_script_timeout(240000)
            session.wait_page_loaded(timeout=120)
            ids = [session.call_command("import_book", {"path": path})["book"]["id"] for path in paths]
            check(len(set(ids)) == BOOKS, f"{BOOKS} books imported ({ids})")
            status = session.call_command("metadata_sources_status")

            steps = []
            for book_id, path in zip(ids, paths):
                steps.append({"cmd": "get_book", "args": {"id": book_id}, "expect": "book"})
                steps.append({"cmd": "import_book", "args": {"path": path}, "expect": "exists", "id": book_id})
            steps += [
                {"cmd": "no_such_command", "args": {}, "expect": "error",
                 "sentence": "Command no_such_command not found"},
                {"cmd": "get_book", "args": {"id": 999999}, "expect": "json", "json": None},
                {"cmd": "get_book", "args": {}, "expect": "error",
                 "sentence": "invalid args `id` for command `get_book`: command get_book missing required key id"},
                {"cmd": "metadata_sources_status", "args": {}, "expect": "json", "json": status},
                {"cmd": "sync_status", "args": {}, "expect": "json", "json": {"state": "unavailable"}},
                {"cmd": "list_collections", "args": {}, "expect": "json", "json": []},
            ]
            plan = {"steps": steps, "loops": LOOPS, "rounds": ROUNDS, "bursts": BURSTS, "burst": BURST_SIZE}
            total = LOOPS * ROUNDS + BURSTS * BURST_SIZE
            try:
                got = session.execute_async(STRESS, plan, timeout=300)
            except (OSError, wd.WebDriverError) as failure:
                got = {"failed": f"the page stopped answering: {failure}"}
            check("failed" not in got, f"the loops ran to their end ({got.get('failed')})")
            check(got.get("answered") == total, f"all {total} commands were answered ({got.get('answered')})")
            check(got.get("wrong") == 0, f"every answer is the right one ({got.get('wrong')} wrong: {got.get('samples')})")
            if "ms" in got:
                print(f"     {total} commands in {got['ms'] / 1000:.1f} s", flush=True)
            try:
                alive = session.call_command("sync_status") == {"state": "unavailable"}
            except (OSError, wd.WebDriverError, wd.CommandRejected):
                alive = False
            check(alive, "the program still answers afterwards")

            try:
                got = session.execute_async(WIDE, WIDE_KEYS, timeout=120)
            except (OSError, wd.WebDriverError) as failure:
                got = {"failed": f"the page stopped answering: {failure}"}
            check(got.get("wide") == {"err": WIDE_REFUSED},
                  f"a command with {WIDE_KEYS:,} argument keys is refused with its sentence ({got})")
            check(got.get("next") == {"ok": {"state": "unavailable"}}, f"the command behind it is answered ({got})")
            # A hang bound: the keys once took the window's thread 15 s and more.
            check(got.get("ms", 1e9) < 10000 * wd.PATIENCE,
                  f"both are answered within {10 * wd.PATIENCE:g} s ({got.get('ms')} ms)")
            try:
                alive = session.call_command("sync_status") == {"state": "unavailable"}
            except (OSError, wd.WebDriverError, wd.CommandRejected):
                alive = False
            check(alive, "the window still answers after the wide command")

            pid = program_pid(driver)
            for kind in HOSTILE_KINDS:
                reset_peak(pid)
                before = peak_mb(pid)
                try:
                    got = session.execute_async(HOSTILE, kind, timeout=180)
                except (OSError, wd.WebDriverError) as failure:
                    got = {"failed": f"the page stopped answering: {failure}"}
                grown = peak_mb(pid) - before
                check(got.get("wide") == {"err": WIDE_REFUSED}, f"{kind}: the message is refused ({str(got)[:300]})")
                check(got.get("next") == {"ok": {"state": "unavailable"}},
                      f"{kind}: the command behind it is answered ({str(got)[:300]})")
                if kind in HOSTILE_GROWTH_MB:
                    check(grown < HOSTILE_GROWTH_MB[kind],
                          f"{kind}: the program's memory grew by {grown} MB (less than {HOSTILE_GROWTH_MB[kind]} MB)")
            try:
                alive = session.call_command("sync_status") == {"state": "unavailable"}
            except (OSError, wd.WebDriverError, wd.CommandRejected):
                alive = False
            check(alive, "the window still answers after the messages no command takes")

            # A value in place of a command's text is refused, and the program says on
            # standard error what came: the page shows only the refusal.
            got = session.execute_async(AROUND, timeout=60)
            check(got.get("around") == {"err": NOT_A_COMMAND},
                  f"a command sent as a value around the page's side is refused ({got})")
            check(got.get("next") == {"ok": {"state": "unavailable"}}, f"the page's next command is answered ({got})")
            log.flush()
            with open(os.path.join(scratch, "webdriver.log"), errors="replace") as told:
                lines = [line.strip() for line in told if "bridge refused" in line]
            check(AROUND_LINE in lines, f"standard error says what came in its place ({lines})")

            # Long answers, several at once, arrive whole beside short ones.
            book = session.call_command("import_book", {"path": long_book})["book"]
            opened = session.call_command("open_book", {"id": book["id"]})
            with zipfile.ZipFile(long_book) as z:
                short = z.read("OEBPS/c1.xhtml")
            want = {"OEBPS/long.xhtml": [len(chapter), hashlib.sha256(chapter).hexdigest()],
                    "OEBPS/c1.xhtml": [len(short), hashlib.sha256(short).hexdigest()]}
            got = session.execute_async(LONG_ANSWERS, opened["file_id"], list(want), 4, timeout=120)
            check("failed" not in got and len(got.get("all", [])) == 8 and
                  all(want[path] == [size, digest] for path, size, digest in got["all"]),
                  f"a {len(chapter):,}-byte chapter read four times at once arrives whole each time, "
                  f"as does a short one ({str(got)[:300]})")
        finally:
            session.close()

    return summary()


if __name__ == "__main__":
    sys.exit(main())
