"""End-to-end check of sending books to a Kindle by e-mail on the real program: a mail
server of our tests (Debian's aiosmtpd on 127.0.0.1, tests/server/mail_server.py) stands
in for the user's mail provider. Send with no e-reader chosen opens the setup dialog;
Kindle by "Your email" is set up there against that server (the login is tested and the
password kept in the Secret Service); two selected books are sent, the confirmation
names them, and after "Send" the server holds two messages, each read back with
Python's email package (tests/server/read_mail.py) and carrying an EPUB that epubcheck
passes. Run by tests/scripts/e2e_kindle.test inside a private D-Bus session and
xvfb-run, which set the environment.

    /usr/bin/python3 kindle_e2e.py <path of kesta> <scratch folder> <source folder>
"""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from library_e2e import Library, write_books  # noqa: E402

BOOKS = [("The Hobbit", "J. R. R. Tolkien"), ("Dune", "Frank Herbert"), ("Emma", "Jane Austen")]
CHOSEN = ["The Hobbit", "Emma"]
USER = "kim@example.com"
PASSWORD = "letter-box"
KINDLE = "kim@kindle.com"

TOAST = "[...document.querySelectorAll('.toast')].map((t) => t.textContent).join(' | ')"

# Sets a field the way typing does for React: the value through the element's own
# setter, then the input event the page listens to.
FILL = """
const [css, value] = arguments;
const field = document.querySelector(css);
if (!field) return 'no field ' + css;
const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
setter.call(field, value);
field.dispatchEvent(new Event('input', { bubbles: true }));
return field.value;
"""


def start_mail_server(source, folder):
    """The test mail server; answers the process and its STARTTLS port."""
    server = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(source, "tests/server/mail_server.py"), "--dir", folder,
         "--user", USER, "--password", PASSWORD],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    ports = json.loads(server.stdout.readline())
    return server, ports["starttls"]


def received(source, folder, out):
    """The read_mail.py reports of the messages the server kept, in order."""
    messages = os.path.join(folder, "messages")
    reports = []
    names = sorted((n for n in os.listdir(messages) if n.endswith(".eml")), key=lambda n: int(n[:-4])) \
        if os.path.isdir(messages) else []
    for name in names:
        text = subprocess.run(["/usr/bin/python3", os.path.join(source, "tests/server/read_mail.py"),
                               os.path.join(messages, name), out],
                              capture_output=True, text=True, timeout=60, check=True).stdout
        report = json.loads(text)
        with open(os.path.join(messages, name[:-4] + ".json")) as envelope:
            report.update(json.load(envelope))
        reports.append(report)
    return reports


def fill(session, css, value):
    return session.execute(FILL, css, value)


def main():
    program, scratch, source = sys.argv[1], sys.argv[2], sys.argv[3]
    mail_folder = os.path.join(scratch, "mail")
    out = os.path.join(scratch, "attachments")
    for folder in (mail_folder, out):
        os.makedirs(folder, exist_ok=True)
    paths = write_books(scratch, [(title, author, True) for title, author in BOOKS])

    server, port = start_mail_server(source, mail_folder)
    log = open(os.path.join(scratch, "webdriver.log"), "w")
    try:
        with wd.start_driver(log=log) as driver:
            session = driver.start_program(program)
            page = Library(session)
            try:
                for path in paths:
                    session.call_command("import_book", {"path": path})
                session.reload()
                page.wait_cards(len(BOOKS))
                ids = page.ids_by_title()
                page.select_in_list([ids[title] for title in CHOSEN])

                # No e-reader chosen yet: sending asks for one; the Kindle by e-mail is set up there.
                page.click('.bulk-bar button[aria-label="Send to e-reader"]')
                session.wait_for(
                    "return document.querySelector('dialog[open] h2')?.textContent === 'Set up your e-reader'")
                check(page.choose("dialog[open] select", "kindle") == "kindle", "Kindle is chosen in the setup dialog")
                session.wait_for("return document.querySelector('dialog[open] input[value=\"email\"]') !== null")
                session.find('dialog[open] input[value="email"]').click()
                session.wait_for("return document.querySelector('dialog[open] input[type=\"password\"]') !== null")
                session.find('dialog[open] input[placeholder="name@kindle.com"]').send_keys(KINDLE)
                session.find('dialog[open] input[type="email"]').send_keys(USER)
                session.find('dialog[open] input[type="password"]').send_keys(PASSWORD)
                session.wait_for("return document.querySelector('dialog[open] details.mail-server')?.open === true")
                fill(session, 'dialog[open] input[placeholder="smtp.example.com"]', "127.0.0.1")
                fill(session, 'dialog[open] input[type="number"]', str(port))

                # The server field left empty in the closed Mail server section: Check and
                # save opens the section and shows the field that is missing, and saves nothing.
                fill(session, 'dialog[open] input[placeholder="smtp.example.com"]', "")
                page.click("dialog[open] details.mail-server > summary")
                session.wait_for("return document.querySelector('dialog[open] details.mail-server')?.open === false")
                page.click('dialog[open] button[type="submit"]')
                shown = session.wait_for("""
                    const section = document.querySelector('dialog[open] details.mail-server');
                    const field = section?.querySelector('input[placeholder="smtp.example.com"]');
                    if (!section?.open || field?.getAttribute('aria-invalid') !== 'true') return null;
                    const note = field.closest('label').querySelector('.field-missing');
                    return { focused: document.activeElement === field, note: note?.textContent ?? null,
                             seen: note !== null && note.getBoundingClientRect().height > 0,
                             ownCheck: section.closest('form')?.noValidate === true };""")
                check(shown["focused"] and shown["note"] == "Fill in this field." and shown["seen"],
                      f"an empty server in the closed section is shown, focused and named ({shown})")
                # The engine's own check (its English "Fill out this field" bubble) is off.
                check(shown["ownCheck"], f"the form checks its fields itself ({shown})")
                check(session.call_command("kindle_settings").get("reader") is None,
                      "nothing is saved while the server is missing")
                fill(session, 'dialog[open] input[placeholder="smtp.example.com"]', "127.0.0.1")
                page.click('dialog[open] button[type="submit"]')
                session.wait_for("return document.querySelector('dialog[open]') === null", timeout=90)
                saved = wd.eventually(lambda: session.call_command("kindle_settings"),
                                      until=lambda held: held.get("reader") == "kindle")
                check(saved.get("reader") == "kindle" and saved.get("method") == "email"
                      and saved.get("mail") == {"kindle": [KINDLE], "from": USER, "host": "127.0.0.1",
                                                "port": port, "username": USER},
                      f"the library's settings name the Kindle by e-mail through the test server ({saved})")

                # Send again: the confirmation names both books and who sends to whom.
                session.wait_for(
                    "return document.querySelector('.bulk-bar button[aria-label=\"Send to Kindle\"]') !== null")
                page.click('.bulk-bar button[aria-label="Send to Kindle"]')
                heading = session.wait_for(
                    "const h = document.querySelector('dialog[open] h2'); return h && h.textContent.startsWith('Email') ? h.textContent : null")
                check(heading == "Email 2 books to your Kindle?", f"the confirmation asks first ({heading})")
                listed = session.execute(
                    "return [...document.querySelectorAll('dialog[open] .removal-list li')].map((li) => li.textContent)")
                check(sorted(listed) == sorted(CHOSEN), f"the confirmation lists the two books ({listed})")
                line = session.execute("return document.querySelector('dialog[open] p.hint')?.textContent")
                check(f"From {USER} to {KINDLE}." in (line or ""), f"the confirmation says who sends to whom ({line})")
                page.click('dialog[open] button[type="submit"]')
                session.wait_for("return document.querySelector('dialog[open]') === null", timeout=10)
                status = session.wait_for(f"const t = {TOAST}; return t.includes('Emailed 2 books') ? t : null",
                                          timeout=120)
                check(True, f"the page reports the two books as emailed ({status})")
                errors = session.execute("return document.querySelector('.toast .error, [role=alert]')?.textContent ?? null")
                check(errors is None, f"no failure is shown ({errors})")
            finally:
                session.close()
    finally:
        server.stdin.close()
        server.wait(timeout=30)

    reports = received(source, mail_folder, out)
    check(len(reports) == 2, f"the mail server received two messages ({len(reports)})")
    subjects = []
    for report in reports:
        subjects.append(report["subject"])
        parts = report["parts"]
        attachment = parts[1] if len(parts) == 2 else {}
        check(report["from_address"] == USER and report["to"] == [KINDLE]
              and report["mail_from"] == USER and report["rcpt_tos"] == [KINDLE],
              f"{report['subject']}: from the user's address to the Kindle, in the headers and the envelope")
        check(report["defects"] == [] and parts[0].get("text") == "Sent from Kesta.",
              f"{report['subject']}: a sound message with its text part")
        check(attachment.get("content_type") == "application/epub+zip"
              and attachment.get("filename") == report["subject"] + ".epub",
              f"{report['subject']}: the book attached as an EPUB ({attachment.get('filename')})")
        if attachment.get("path"):
            epubcheck = subprocess.run(["java", "-jar", "/usr/share/java/epubcheck.jar", attachment["path"]],
                                       capture_output=True, text=True, timeout=300)
            problems = "" if epubcheck.returncode == 0 else "\n" + epubcheck.stdout[-2000:]
            check(epubcheck.returncode == 0, f"{report['subject']}: epubcheck passes the attached EPUB{problems}")
    check(sorted(subjects) == sorted(CHOSEN), f"the subjects are the two books' titles ({subjects})")
    return summary()


if __name__ == "__main__":
    sys.exit(main())
