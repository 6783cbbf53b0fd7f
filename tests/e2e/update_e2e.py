"""End-to-end check of the program's update in the real program: a per-user installation
made by scripts/install-user, a release server (tests/server/release_server.py) offering
a package of the newer program signed by minisign with a test key. From the settings:
check (nothing newer), the release appears, check again, "Update to 1.4.0", and the
program starts again as the new version in its place. Run by tests/scripts/e2e_update.test
under xvfb-run, which sets the environment.

    python3 update_e2e.py <installed kesta> <scratch folder> <source folder> <package> <key.pub> <key> <shots>
"""

import base64
import json
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from control import StandInServer  # noqa: E402


def publish(server, version, package, secret_key):
    """Puts the package on the server under its version, signed, and the release JSON."""
    www = os.path.join(server.folder, "www")
    os.makedirs(www, exist_ok=True)
    name = f"kesta-{version}.tar.gz"
    target = os.path.join(www, name)
    subprocess.run(["cp", package, target], check=True)
    subprocess.run(["minisign", "-S", "-s", secret_key, "-m", target, "-t", f"Kesta {version}"], check=True,
                   stdout=subprocess.DEVNULL)
    with open(target + ".minisig") as f:
        signature = f.read()
    release = {"version": version, "notes": "", "url": f"{server.base}/{name}", "signature": signature}
    with open(os.path.join(www, "latest.json"), "w") as f:
        json.dump(release, f)


def button_with_text(session, text):
    return session.wait_for(
        "const text = arguments[0]; const b = [...document.querySelectorAll('main .version button')]"
        ".find(b => b.textContent.trim() === text && !b.disabled); if (b) { b.click(); return true; } return false",
        text, timeout=120)


def open_settings(session):
    session.wait_for("return document.querySelector('.sidebar .settings-item')", timeout=60)
    session.find(".sidebar .settings-item").click()


def processes_of(program):
    """The ids of the processes running the file at `program` (ours: under the scratch).
    A child the program has forked but not yet executed runs the same file for a moment
    (the program starts tools at start): only processes whose parent does not run it count."""
    found = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == program:
                    with open(f"/proc/{entry}/stat") as f:
                        found[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                pass
    return sorted(pid for pid, parent in found.items() if parent not in found)


def instance_answers():
    """Whether a copy of the program still takes connections on its instance socket: a
    start then hands over to it and ends, and the new session never comes."""
    with socket.socket(socket.AF_UNIX) as probe:
        try:
            probe.connect(os.path.join(os.environ["XDG_RUNTIME_DIR"], "kesta.sock"))
            return True
        except OSError:
            return False


def main():
    program, scratch, source, package, public_key, secret_key, shots = sys.argv[1:8]
    os.makedirs(shots, exist_ok=True)
    server = StandInServer("release_server.py")
    with open(public_key, "rb") as f:
        key_setting = base64.b64encode(f.read()).decode()
    env = wd.environment(KESTA_UPDATE_ENDPOINT=server.base + "/latest.json", KESTA_UPDATE_PUBKEY=key_setting,
                         KESTA_SERVER_CA=server.ca)
    log = open(os.path.join(scratch, "webdriver.log"), "w")
    old_package = os.path.join(scratch, "running.tar.gz")
    subprocess.run([os.path.join(source, "scripts", "make-package"), program, old_package], check=True)
    # The endpoint offers the running version at first: nothing newer.
    publish(server, "1.3.0", old_package, secret_key)
    restarted = None
    try:
        with wd.start_driver(log=log, env=env) as driver:
            session = driver.new_session(program, timeout=120)
            session.set_script_timeout(60000)
            session.wait_page_loaded(timeout=60)
            open_settings(session)
            session.wait_for("return [...document.querySelectorAll('main .version')]"
                             ".some(v => v.textContent.includes('Kesta, version 1.3.0'))", timeout=60)
            check(True, "the settings show Kesta, version 1.3.0")
            check(button_with_text(session, "Check for updates"), "the check button")
            check(session.wait_for("return document.querySelector('main .version').textContent"
                                   ".includes('Kesta is up to date.')", timeout=120), "nothing newer: up to date")

            publish(server, "1.4.0", package, secret_key)
            # The settings page is opened again: its check state starts afresh.
            session.find('main button[aria-label="Close settings"]').click()
            session.wait_for("return !document.querySelector('main .version')")
            open_settings(session)
            check(button_with_text(session, "Check for updates"), "the check button again")
            check(session.wait_for("return [...document.querySelectorAll('main .version button')]"
                                   ".some(b => b.textContent.trim() === 'Update to 1.4.0')", timeout=180),
                  "the check offers Update to 1.4.0")
            line = session.execute("return document.querySelector('main .version').textContent")
            check("Or just close Kesta: the next start is the new version." in line,
                  "a per-user installation also installs at exit")
            check(session.eventually("return [...document.querySelectorAll('.sidebar button')]"
                                     ".some(b => b.textContent.includes('Update to 1.4.0'))"),
                  "the sidebar offers it too")
            session.save_screenshot(shots, "update-offer.png")
            running = processes_of(program)
            check(len(running) == 1, "one program runs from the installation")
            check(button_with_text(session, "Update to 1.4.0"), "Update to 1.4.0 pressed")

            # The program installs the package and starts again in its own process.
            deadline = time.monotonic() + 240 * wd.PATIENCE
            version = ""
            while time.monotonic() < deadline and version != "Kesta 1.4.0":
                time.sleep(0.5)
                pids = processes_of(program)
                if pids:
                    out = subprocess.run([f"/proc/{pids[0]}/exe", "--version"], capture_output=True, text=True)
                    version = out.stdout.strip()
            check(version == "Kesta 1.4.0", f"the program runs again as the new version ({version!r})")
            restarted = processes_of(program)
            check(restarted == running, "in the same process, started again in place")
            time.sleep(3)
            check(processes_of(program) == restarted, "the new version keeps running")
            leftovers = wd.eventually(
                lambda: sorted(set(os.listdir(os.path.dirname(os.path.dirname(program)))) - {"app", "data", "webview"}),
                until=lambda left: left == [])
            check(leftovers == [], f"the old program's folder is gone ({leftovers})")
            try:
                session.close(wait=False)
            except Exception:
                pass
    finally:
        for pid in restarted or []:
            try:
                os.kill(pid, 15)
            except OSError:
                pass
        # The next start on this library would hand over to a copy still ending.
        left = wd.eventually(lambda: (wd.running(processes_of(program)), instance_answers()),
                             until=lambda state: state == ([], False), timeout=30)
        if left != ([], False):
            print(f"     (still running from the installation: {left[0]}; the instance socket answers: "
                  f"{left[1]})", flush=True)
        server.close()

    # Started again by the launcher, the page shows the new version.
    with wd.start_driver(log=log, env=env) as driver:
        try:
            session = driver.new_session(program, timeout=120)
        except OSError:
            print(f"     (no session: running from the installation {processes_of(program)}, under the driver "
                  f"{wd.running(wd.descendants(driver.process.pid))}; the instance socket answers: "
                  f"{instance_answers()})", flush=True)
            raise
        session.set_script_timeout(60000)
        session.wait_page_loaded(timeout=60)
        open_settings(session)
        check(session.wait_for("return [...document.querySelectorAll('main .version')]"
                               ".some(v => v.textContent.includes('Kesta, version 1.4.0'))", timeout=60),
              "the settings show Kesta, version 1.4.0")
        session.save_screenshot(shots, "updated.png")
        session.close()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
