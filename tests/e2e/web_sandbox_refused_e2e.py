"""End-to-end check that the program still opens where the system refuses the namespaces
WebKit's sandbox needs: the program runs as an unprivileged user inside a user namespace
that may make no further user namespaces (max_user_namespaces 0), so bubblewrap cannot
start a sandboxed web process there. The program must say that its web processes are not
sandboxed and what they reach, keep running, and draw its page; with namespaces allowed,
the same start says they are sandboxed and runs them through bubblewrap, where another
application's file in the user's cache folder is out of their sight. Needs root (to map
the user namespace); skipped otherwise. Run by tests/scripts/e2e_web_sandbox.test inside xvfb-run.

    python3 web_sandbox_refused_e2e.py <path of kesta> <scratch folder> <screenshot folder>
"""

import ctypes
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from e2e_common import named  # noqa: E402

CLONE_NEWUSER = 0x10000000
USER = 1000  # an unprivileged user: bubblewrap makes its namespaces inside a user namespace


def in_user_namespace(argv, namespaces_left, env, log):
    """Starts argv as USER inside a new user namespace (ids mapped one to one) in which
    `namespaces_left` further user namespaces may be made."""
    libc = ctypes.CDLL(None, use_errno=True)
    ready_r, ready_w = os.pipe()
    go_r, go_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(ready_r)
            os.close(go_w)
            if libc.unshare(CLONE_NEWUSER) != 0:
                os._exit(120)
            os.write(ready_w, b"x")
            os.read(go_r, 1)
            os.setgid(0)
            os.setuid(0)
            with open("/proc/sys/user/max_user_namespaces", "w") as f:
                f.write(str(namespaces_left))
            os.setgroups([])
            os.setgid(USER)
            os.setuid(USER)
            os.dup2(log.fileno(), 1)
            os.dup2(log.fileno(), 2)
            os.execve(argv[0], argv, env)
        finally:
            os._exit(121)
    os.close(ready_w)
    os.close(go_r)
    os.read(ready_r, 1)
    for name, text in (("uid_map", "0 0 65536\n"), ("setgroups", "allow\n"), ("gid_map", "0 0 65536\n")):
        with open(f"/proc/{pid}/{name}", "w") as f:
            f.write(text)
    os.write(go_w, b"x")
    return pid


def drawn_colours(png_path):
    """How many colours the screen shows (an empty, black screen shows one)."""
    out = subprocess.run(["convert", png_path, "-format", "%k", "info:"], capture_output=True, text=True)
    return int(out.stdout.strip() or "0")


def one_start(program, scratch, shots, refused):
    name = "refused" if refused else "allowed"
    home = os.path.join(scratch, f"user-{name}")
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = {k: v for k, v in os.environ.items() if k in ("DISPLAY", "PATH", "LANG", "NO_AT_BRIDGE")}
    if os.environ.get("XAUTHORITY"):
        # xvfb-run keeps the display's key in a folder of root's: the user gets a copy.
        env["XAUTHORITY"] = os.path.join(home, ".Xauthority")
        shutil.copy(os.environ["XAUTHORITY"], env["XAUTHORITY"])
    env.update(HOME=home, XDG_RUNTIME_DIR=runtime, XDG_DATA_HOME=os.path.join(home, "share"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               KESTA_LIBRARY=os.path.join(home, "library"), KESTA_CALIBRE_DEBUG=os.path.join(home, "none"))
    # Another application's file in the user's cache folder.
    planted = os.path.join(env["XDG_CACHE_HOME"], "another-application", "planted.txt")
    os.makedirs(os.path.dirname(planted))
    with open(planted, "w") as f:
        f.write("not the program's\n")
    for folder, _, files in os.walk(home):
        os.chown(folder, USER, USER)
        for file_name in files:
            os.chown(os.path.join(folder, file_name), USER, USER)
    log_path = os.path.join(scratch, f"program-{name}.log")
    with open(log_path, "w") as log:
        pid = in_user_namespace([program], 0 if refused else 10, env, log)
    try:
        said = wd.eventually(lambda: open(log_path).read(), until=lambda text: "web processes:" in text, timeout=60)
        wanted = "web processes: not sandboxed" if refused else "web processes: sandboxed"
        check(wanted in said, f"{name}: the program says '{wanted}' ({said.strip().splitlines()[:3]})")
        lacks = "can reach every file of the user" if refused else "in a user namespace without capabilities"
        check(lacks in said, f"{name}: the line says '{lacks}'")
        web = wd.eventually(lambda: [p for p in wd.descendants(pid) if named(p).startswith("WebKitWebProces")],
                            timeout=60)
        check(bool(web), f"{name}: a web process runs ({web})")
        through_bubblewrap = any(named(p) == "bwrap" for p in wd.descendants(pid))
        check(through_bubblewrap != refused,
              f"{name}: the web processes {'do not ' if refused else ''}run through bubblewrap")
        seen = {p: os.path.exists(f"/proc/{p}/root{planted}") for p in web}
        check(all(seen.values()) if refused else not any(seen.values()),
              f"{name}: another application's cached file is {'in' if refused else 'out of'} the web processes' "
              f"sight ({seen})")
        shot = os.path.join(shots, f"start-{name}.png")
        colours = wd.eventually(lambda: screen_colours(shot), until=lambda n: n > 8, timeout=60)
        check(colours > 8, f"{name}: the window draws its page ({colours} colours on the screen)")
        time.sleep(2)
        check(wd.running([pid]) == [pid], f"{name}: the program keeps running")
    finally:
        try:
            os.kill(pid, 15)
        except OSError:
            pass
        for _ in range(100):
            if os.waitpid(pid, os.WNOHANG)[0] != 0:
                break
            time.sleep(0.1)


def screen_colours(shot):
    subprocess.run(["import", "-window", "root", shot], capture_output=True)
    return drawn_colours(shot) if os.path.exists(shot) else 0


def main():
    program, scratch, shots = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(shots, exist_ok=True)
    if os.geteuid() != 0:
        print("skipped: mapping a user namespace for an unprivileged user needs root")
        return 0
    # A copy the unprivileged user can reach, whatever the build folder's parents allow.
    copy = os.path.join(scratch, "program")
    os.makedirs(copy)
    for name in ("kesta", "kesta-picture"):
        shutil.copy2(os.path.join(os.path.dirname(program), name), copy)
    os.chmod(scratch, 0o755)
    for start in (True, False):
        one_start(os.path.join(copy, "kesta"), scratch, shots, refused=start)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
