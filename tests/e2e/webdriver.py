"""A small W3C WebDriver client over urllib, for driving the real Kesta program through
WebKitWebDriver (see start_driver and Session). Standard library only, so every test
script of the program can use it.

    with start_driver() as driver:             # WebKitWebDriver on a free port
        session = driver.new_session(binary)   # starts the program
        answer = session.call_command("sync_status")
"""

import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request

# Every bound on a wait below is multiplied by this: the bounds are set for a quiet
# machine, and a busy or two-core one may answer several times slower. They only bound a
# wait for a state, so a larger one costs nothing while the tests pass.
PATIENCE = float(os.environ.get("KESTA_TEST_PATIENCE", "3"))

# The script that calls one of the program's commands through the page's bridge and
# reports {ok: answer} or {err: the rejection's text}.
_CALL_COMMAND = """
const [cmd, args, done] = arguments;
const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kesta;
if (!bridge) { done({ err: 'no bridge in this page' }); return; }
bridge.postMessage({ cmd, args }).then(
  (value) => done({ ok: value === undefined ? null : value }),
  (error) => done({ err: error instanceof Error ? error.message : String(error) }));
"""


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{status} {error}: {message}")
        self.status = status
        self.error = error
        self.message = message


class CommandRejected(Exception):
    """A command of the program answered with its error sentence."""

    def __init__(self, sentence):
        super().__init__(sentence)
        self.sentence = sentence


def eventually(probe, until=bool, timeout=30, interval=0.1):
    """Calls probe() until until(its answer) holds or the bound (times PATIENCE) passes;
    answers the last answer either way, so a check on it reports what was there. For a
    state that follows an action (a file written, a request sent, a setting saved): it is
    waited for, never sampled once."""
    end = time.monotonic() + timeout * PATIENCE
    while True:
        value = probe()
        if until(value) or time.monotonic() > end:
            return value
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """A running WebKitWebDriver (started by start_driver, or one already listening)."""

    def __init__(self, port, process=None):
        self.base = f"http://127.0.0.1:{port}"
        self.process = process

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout * PATIENCE) as response:
                payload = json.loads(response.read() or b"null")
        except urllib.error.HTTPError as failure:
            payload = json.loads(failure.read() or b"null")
            value = (payload or {}).get("value") or {}
            raise WebDriverError(failure.code, value.get("error"), value.get("message")) from None
        return payload.get("value") if isinstance(payload, dict) else payload

    def wait_ready(self, timeout=30):
        end = time.monotonic() + timeout * PATIENCE
        while True:
            try:
                status = self.request("GET", "/status", timeout=5)
                if status and status.get("ready", True):
                    return
            except (OSError, WebDriverError):
                pass
            if self.process is not None and self.process.poll() is not None:
                raise RuntimeError("WebKitWebDriver ended before it was ready")
            if time.monotonic() > end:
                raise TimeoutError("WebKitWebDriver did not become ready")
            time.sleep(0.1)

    def new_session(self, binary, args=(), timeout=60):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": str(binary), "args": list(args)}}}}
        value = self.request("POST", "/session", caps, timeout=timeout)
        return Session(self, value["sessionId"])

    def start_program(self, binary, timeout=180):
        """A session on the program with its page loaded; scripts may take a minute."""
        session = self.new_session(binary, timeout=timeout)
        session.set_script_timeout(60000)
        session.wait_page_loaded(timeout=120)
        return session

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def start_driver(executable="WebKitWebDriver", port=None, env=None, log=None):
    """Starts WebKitWebDriver on a free port (the program it starts inherits `env`)."""
    port = port or free_port()
    process = subprocess.Popen([executable, f"--port={port}"], env=env,
                               stdout=log or subprocess.DEVNULL, stderr=log or subprocess.DEVNULL)
    driver = Driver(port, process)
    try:
        driver.wait_ready()
    except Exception:
        driver.close()
        raise
    return driver


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.id = session_id

    def _path(self, suffix):
        return f"/session/{self.id}{suffix}"

    def get(self, suffix, timeout=60):
        return self.driver.request("GET", self._path(suffix), timeout=timeout)

    def post(self, suffix, body=None, timeout=60):
        return self.driver.request("POST", self._path(suffix), {} if body is None else body, timeout=timeout)

    # ---- scripts --------------------------------------------------------------
    def execute(self, script, *args, timeout=60):
        return self.post("/execute/sync", {"script": script, "args": list(args)}, timeout=timeout)

    def execute_async(self, script, *args, timeout=60):
        return self.post("/execute/async", {"script": script, "args": list(args)}, timeout=timeout)

    def set_script_timeout(self, milliseconds):
        self.post("/timeouts", {"script": int(milliseconds * PATIENCE)})

    def call_command(self, cmd, args=None):
        """Calls one of the program's commands; answers its JSON answer or raises
        CommandRejected with its error sentence."""
        outcome = self.execute_async(_CALL_COMMAND, cmd, {} if args is None else args)
        if "err" in outcome:
            raise CommandRejected(outcome["err"])
        return outcome["ok"]

    def wait_for(self, script, *args, timeout=30, interval=0.1):
        """Runs `script` until it returns something truthy; answers that."""
        end = time.monotonic() + timeout * PATIENCE
        while True:
            try:
                value = self.execute(script, *args)
                if value:
                    return value
            except WebDriverError:
                pass
            if time.monotonic() > end:
                raise TimeoutError(f"timed out waiting for: {script}")
            time.sleep(interval)

    def eventually(self, script, *args, until=bool, timeout=30, interval=0.1):
        """Runs `script` until until(its answer) holds or the bound passes; answers the
        last answer either way (for a check that reports what the page showed)."""
        def probe():
            try:
                return self.execute(script, *args)
            except WebDriverError as failure:
                return failure
        value = eventually(probe, lambda v: not isinstance(v, WebDriverError) and until(v), timeout, interval)
        if isinstance(value, WebDriverError):
            raise value
        return value

    def wait_page_loaded(self, timeout=30):
        return self.wait_for("return document.readyState === 'complete' && location.href", timeout=timeout)

    def reload(self, script="", *args, timeout=30):
        """Loads the page again (after `script`, run first with `args`) and answers once
        the new page has loaded: the old one answers "complete" until it goes, so the
        new one is told apart by a mark the old one carries."""
        self.execute(script + "\nwindow.__kestaBeforeReload = true; location.reload();", *args)
        return self.wait_for("return !window.__kestaBeforeReload && document.readyState === 'complete' && location.href",
                             timeout=timeout)

    # ---- page -----------------------------------------------------------------
    def url(self):
        return self.get("/url")

    def title(self):
        return self.get("/title")

    def screenshot_png(self, timeout=60):
        import base64
        return base64.b64decode(self.get("/screenshot", timeout=timeout))

    def save_screenshot(self, folder, name):
        """Saves what the web view shows once it has drawn the page's present state (two
        animation frames, and a first snapshot that may still hold the frame before)."""
        self.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
        self.screenshot_png()
        time.sleep(0.3)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(self.screenshot_png())
        return path

    def find(self, css):
        value = self.post("/element", {"using": "css selector", "value": css})
        return Element(self, next(iter(value.values())))

    def find_all(self, css):
        values = self.post("/elements", {"using": "css selector", "value": css})
        return [Element(self, next(iter(v.values()))) for v in values]

    def close(self, wait=True):
        """Ends the session; with `wait`, also waits (bounded) for the program and its web
        processes to end, since a program started next on the same library would hand
        over to one still closing and end at once."""
        try:
            self.driver.request("DELETE", f"/session/{self.id}", timeout=30)
        except (OSError, WebDriverError):
            pass
        if wait and self.driver.process is not None:
            eventually(lambda: running(descendants(self.driver.process.pid)), until=lambda left: not left, timeout=30)


class Element:
    def __init__(self, session, element_id):
        self.session = session
        self.id = element_id

    def click(self):
        self.session.post(f"/element/{self.id}/click")

    def text(self):
        return self.session.get(f"/element/{self.id}/text")

    def send_keys(self, text):
        self.session.post(f"/element/{self.id}/value", {"text": text})

    def attribute(self, name):
        return self.session.get(f"/element/{self.id}/attribute/{name}")


def descendants(root):
    """Process ids under `root` (children of children too)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        for child in children.get(pid, []):
            found.append(child)
            todo.append(child)
    return found


def running(pids):
    """Those of the processes that still run (an ended one not yet reaped does not)."""
    alive = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X"):
                    alive.append(pid)
        except (OSError, IndexError):
            continue
    return alive


def web_processes(driver_pid):
    """The web processes of the programs a WebKitWebDriver started."""
    found = []
    for pid in descendants(driver_pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    found.append(pid)
        except OSError:
            continue
    return found


def cpu_seconds(pids):
    """Processor time used so far by the processes, all their threads, in seconds (a
    process that is gone counts nothing)."""
    ticks = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks += int(fields[11]) + int(fields[12])
        except (OSError, ValueError, IndexError):
            continue
    return ticks / os.sysconf("SC_CLK_TCK")


def resident_mb(pid, field="VmRSS"):
    """A process's resident memory in MB (its peak with field="VmHWM"); 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) // 1024
    except OSError:
        pass
    return 0


def wait_for_exit(process, timeout):
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def environment(**extra):
    env = dict(os.environ)
    env.update({k: str(v) for k, v in extra.items()})
    return env
