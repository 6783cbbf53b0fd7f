#!/usr/bin/python3
"""A mail server for tests, on Debian's aiosmtpd, listening on 127.0.0.1 only.

Two listeners share one self-signed certificate made at start-up (openssl, CN
localhost, also valid for 127.0.0.1): one speaks plain SMTP and requires STARTTLS
before anything else, the other speaks TLS from the first byte (the port-465 form).
AUTH PLAIN and LOGIN accept one user. Each message received is kept as
DIR/messages/N.eml with DIR/messages/N.json holding its envelope.

Variations for the failure cases:
  --no-auth            offers no AUTH at all
  --no-starttls        the plain listener offers no STARTTLS (and does not require it)
  --reply VERB=LINE    answers the command VERB (AUTH, MAIL, RCPT, DATA) with LINE

Run with /usr/bin/python3 (aiosmtpd is Debian's). Prints one JSON line
{"starttls": PORT, "implicit": PORT} when ready and ends when its standard input closes.
Passwords are never printed.
"""
import argparse
import asyncio
import json
import warnings
import logging
import os
import ssl
import subprocess
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def make_certificate(folder):
    key, cert = os.path.join(folder, "mail.key"), os.path.join(folder, "mail.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"], check=True, capture_output=True)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return context


class Keeper:
    """Keeps every message with its envelope."""

    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        self.lock = threading.Lock()
        os.makedirs(folder, exist_ok=True)

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            stem = os.path.join(self.folder, str(self.count))
        with open(stem + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(stem + ".json.part", "w") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                       "authenticated": bool(session.authenticated)}, f)
        os.rename(stem + ".json.part", stem + ".json")
        return "250 2.0.0 Message accepted"


def server_class(options):
    class ScriptedSMTP(SMTP):
        async def push(self, status):
            # Leaves out the AUTH line of the EHLO answer when no login is offered.
            if options.no_auth and status.startswith("250-AUTH"):
                return
            return await super().push(status)

        async def scripted(self, verb):
            line = options.replies.get(verb)
            if line is not None:
                await self.push(line)
                return True
            return False

        async def smtp_AUTH(self, arg):
            if not await self.scripted("AUTH"):
                await super().smtp_AUTH(arg)

        async def smtp_MAIL(self, arg):
            if not await self.scripted("MAIL"):
                await super().smtp_MAIL(arg)

        async def smtp_RCPT(self, arg):
            if not await self.scripted("RCPT"):
                await super().smtp_RCPT(arg)

        async def smtp_DATA(self, arg):
            if not await self.scripted("DATA"):
                await super().smtp_DATA(arg)

    return ScriptedSMTP


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--user", default="reader")
    parser.add_argument("--password", default="")
    parser.add_argument("--no-auth", action="store_true")
    parser.add_argument("--no-starttls", action="store_true")
    parser.add_argument("--reply", action="append", default=[])
    options = parser.parse_args()
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    warnings.simplefilter("ignore", DeprecationWarning)
    # The refused handshakes and logins the tests make on purpose are not news.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    options.replies = dict(item.split("=", 1) for item in options.reply)

    context = make_certificate(options.dir)
    keeper = Keeper(os.path.join(options.dir, "messages"))

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == options.user.encode()
              and auth_data.password == options.password.encode())
        return AuthResult(success=ok, handled=False)

    smtp_class = server_class(options)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def listener(ssl_context=None, **kwargs):
        def make():
            return smtp_class(keeper, authenticator=authenticator, hostname="mail.test", loop=loop, **kwargs)
        return loop.run_until_complete(loop.create_server(make, "127.0.0.1", 0, ssl=ssl_context))

    if options.no_starttls:
        plain = listener(auth_require_tls=False)
    else:
        plain = listener(tls_context=context, require_starttls=True, auth_require_tls=True)
    implicit = listener(ssl_context=context, auth_require_tls=False)
    ports = {"starttls": plain.sockets[0].getsockname()[1], "implicit": implicit.sockets[0].getsockname()[1]}
    print(json.dumps(ports), flush=True)

    def wait_for_input_end():
        sys.stdin.read()
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=wait_for_input_end, daemon=True).start()
    loop.run_forever()


if __name__ == "__main__":
    main()
