"""End-to-end check that a session without a bus stays without one: the real program is
started under Xvfb with no DBUS_SESSION_BUS_ADDRESS, no bus socket in its runtime folder
and the accessibility bridge left on (no NO_AT_BRIDGE). It must open its window and draw
its page, and neither it nor anything it starts (GIO, GTK's accessibility bridge, WebKit's
launcher) may start a bus: no dbus-launch, dbus-daemon or accessibility bus process tied to
this run (started below the program, or carrying the run's mark in its environment, which
a daemon that left its parent still has) while it runs, and none alive after it ends. Run
by tests/scripts/e2e_no_bus.test inside xvfb-run, without the harness's private bus.

    python3 no_bus_e2e.py <path of kesta> <scratch folder> <screenshot folder>
"""

import os
import signal
import subprocess
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from e2e_common import Repeating, named  # noqa: E402
from web_sandbox_refused_e2e import screen_colours  # noqa: E402

# The names a session bus and the accessibility bus run under (as /proc/<pid>/comm has them).
BUS_PROCESSES = ("dbus-launch", "dbus-daemon", "at-spi-bus-laun", "at-spi2-registr")
MARK = "KESTA_NO_BUS_RUN"


def carries_mark(pid, mark):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f"{MARK}={mark}".encode() in f.read().split(b"\0")
    except OSError:
        return False


def bus_processes(program, mark):
    """The bus processes tied to this run: below the program, or carrying its mark."""
    below = set(wd.descendants(program)) if program else set()
    found = set()
    for entry in os.listdir("/proc"):
        if entry.isdigit() and named(int(entry)) in BUS_PROCESSES:
            pid = int(entry)
            if pid in below or carries_mark(pid, mark):
                found.add(pid)
    return found


class BusWatch(Repeating):
    """Every bus process tied to the run seen while the program runs, with its name."""

    interval = 0.02

    def __init__(self, program, mark):
        self.program = program
        self.mark = mark
        self.seen = {}
        super().__init__()

    def step(self):
        for pid in bus_processes(self.program, self.mark):
            self.seen.setdefault(pid, named(pid))


def main():
    program, scratch, shots = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(shots, exist_ok=True)
    runtime = os.environ["XDG_RUNTIME_DIR"]
    check("DBUS_SESSION_BUS_ADDRESS" not in os.environ and not os.path.exists(os.path.join(runtime, "bus")),
          "the session has no bus (no address, no bus socket in the runtime folder)")
    mark = uuid.uuid4().hex
    check(not bus_processes(None, mark), "no bus process carries the run's mark before the start")
    env = {k: v for k, v in os.environ.items() if k != "NO_AT_BRIDGE"}
    env[MARK] = mark
    log_path = os.path.join(scratch, "program-no-bus.log")
    with open(log_path, "w") as log:
        process = subprocess.Popen([program], env=env, stdout=log, stderr=log)
    watch = BusWatch(process.pid, mark)
    try:
        said = wd.eventually(lambda: open(log_path).read(), until=lambda text: "web processes:" in text, timeout=60)
        check("web processes:" in said, f"the program starts ({said.strip().splitlines()[:3]})")
        shot = os.path.join(shots, "start-without-bus.png")
        colours = wd.eventually(lambda: screen_colours(shot), until=lambda n: n > 8, timeout=60)
        check(colours > 8, f"the window draws its page ({colours} colours on the screen)")
        web = wd.eventually(lambda: [p for p in wd.descendants(process.pid) if named(p).startswith("WebKitWebProces")],
                            timeout=60)
        check(bool(web), f"a web process runs ({web})")
        # The bridges look for their buses at start and when a window first shows: a few
        # seconds more let a late one show itself.
        time.sleep(5)
        check(process.poll() is None, "the program keeps running")
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=30 * wd.PATIENCE)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        time.sleep(2)
        watch.stop()
    check(not watch.seen, f"no bus or accessibility bus process was started for the program ({watch.seen})")
    left = {pid: named(pid) for pid in bus_processes(None, mark)}
    check(not left, f"no bus process of the run is left after the program ends ({left})")
    for pid in left:
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    return summary()


if __name__ == "__main__":
    sys.exit(main())
