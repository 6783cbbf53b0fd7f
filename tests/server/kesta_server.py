#!/usr/bin/python3
"""A stand-in for Kesta's server, for tests only.

Serves every endpoint of the API that the program calls (sign-in by e-mail code, the
account and its devices, account deletion, delivery to Kindle, the sync exchange and
the file store) over HTTPS on 127.0.0.1, with a certificate made at start-up and
signed by a CA of its own, and keeps accounts, sessions, each account's library and
files in SQLite and a folder. Tests steer it through /_control/ (see README.md).

    /usr/bin/python3 tests/server/kesta_server.py --dir DIR [--port N]

prints one JSON line when it is ready, {"base": "https://127.0.0.1:PORT", "ca":
"DIR/ca.pem"}, and ends when its standard input closes (or on SIGTERM/SIGINT).
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import re
import secrets
import sqlite3
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

CODE_LIFETIME_MS = 10 * 60 * 1000
DELIVERY_LIMIT = 29_360_128  # 28 MiB
UPLOAD_LIMIT = 99_614_720  # 95 MiB
DEFAULT_QUOTA = 10 * 1000 * 1000 * 1000  # 10 GB
SYNC_PAGE = 500  # items per answer
SHA_RE = re.compile(r"^[0-9a-f]{64}$")
EMAIL_RE = re.compile(r"^[^@\s]+@[^@\s]+\.[^@\s]+$")
NAME_RE = re.compile(r"^(?:[A-Za-z0-9]|%[0-9A-F]{2})+$")
TOKEN_RE = re.compile(r"^[A-Za-z0-9_-]{43}$")


def make_certificate(folder):
    """A CA and a server certificate for 127.0.0.1 and localhost, made by openssl."""
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Kesta stand-in CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
        "-days", "2", "-extfile", ext)
    return ca, cert, key


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


class Refusal(Exception):
    def __init__(self, status, code):
        super().__init__(code)
        self.status, self.code = status, code


class State:
    """Everything the server keeps; one lock around every change."""

    def __init__(self, folder):
        self.folder = folder
        self.files_dir = os.path.join(folder, "files")
        os.makedirs(self.files_dir, exist_ok=True)
        self.lock = threading.RLock()
        self.db = sqlite3.connect(os.path.join(folder, "server.db"), check_same_thread=False,
                                  isolation_level=None)
        self.db.executescript("""
            CREATE TABLE IF NOT EXISTS accounts (id TEXT PRIMARY KEY, email TEXT UNIQUE, library TEXT);
            CREATE TABLE IF NOT EXISTS devices (id TEXT PRIMARY KEY, account TEXT, name TEXT,
                                                seen INTEGER, session TEXT UNIQUE, added INTEGER);
            CREATE TABLE IF NOT EXISTS codes (email TEXT PRIMARY KEY, code TEXT, expires INTEGER);
            CREATE TABLE IF NOT EXISTS items (library TEXT, kind TEXT, key TEXT, field TEXT, value TEXT,
                                              stamp INTEGER, seq INTEGER,
                                              PRIMARY KEY (library, kind, key, field));
            CREATE TABLE IF NOT EXISTS files (account TEXT, sha256 TEXT, size INTEGER,
                                              PRIMARY KEY (account, sha256));
            CREATE TABLE IF NOT EXISTS deliveries (token TEXT, session TEXT, recipients TEXT, name TEXT,
                                                   size INTEGER, sha256 TEXT, test INTEGER);
            CREATE INDEX IF NOT EXISTS items_by_seq ON items (library, seq);
        """)
        # A test server: its state need not outlive a crash of the machine, and a flush per
        # row would make it, not the client, the measure of every sync.
        self.db.execute("PRAGMA synchronous = OFF")
        self.seq = self.db.execute("SELECT COALESCE(MAX(seq), 0) FROM items").fetchone()[0]
        self.clock = None  # a fixed time in ms, or None for the real clock
        self.quota = DEFAULT_QUOTA
        self.page = SYNC_PAGE  # items per answer of /v1/sync
        self.invited = None  # a set of addresses, or None for everyone
        self.scripts = []  # replies to give in place of the real ones
        self.held = threading.Event()  # set by /_control/release: held replies go on
        self.requests = []  # every API request, in order
        self.codes = {}  # the last code mailed to each address, for the tests

    def now(self):
        return self.clock if self.clock is not None else int(time.time() * 1000)

    # ---- sessions ----
    def device_of(self, headers):
        session = headers.get("X-Kesta-Session")
        if session is None:
            raise Refusal(401, "session")
        row = self.db.execute("SELECT id, account FROM devices WHERE session = ?", (session,)).fetchone()
        if row is None:
            raise Refusal(401, "session")
        self.db.execute("UPDATE devices SET seen = ? WHERE id = ?", (self.now() // 1000, row[0]))
        return row

    def new_device(self, email, name):
        account = self.db.execute("SELECT id FROM accounts WHERE email = ?", (email,)).fetchone()
        if account is None:
            account_id = secrets.token_hex(8)
            self.db.execute("INSERT INTO accounts (id, email, library) VALUES (?, ?, ?)",
                            (account_id, email, secrets.token_hex(8)))
        else:
            account_id = account[0]
        device_id, session = secrets.token_urlsafe(9), secrets.token_urlsafe(32)
        self.db.execute("INSERT INTO devices (id, account, name, seen, session, added) VALUES (?, ?, ?, ?, ?, ?)",
                        (device_id, account_id, name, self.now() // 1000, session, self.now()))
        return device_id, session

    def drop_account(self, account_id):
        library = self.db.execute("SELECT library FROM accounts WHERE id = ?", (account_id,)).fetchone()[0]
        self.db.execute("DELETE FROM items WHERE library = ?", (library,))
        self.db.execute("DELETE FROM files WHERE account = ?", (account_id,))
        self.db.execute("DELETE FROM devices WHERE account = ?", (account_id,))
        self.db.execute("DELETE FROM accounts WHERE id = ?", (account_id,))

    def file_path(self, sha):
        return os.path.join(self.files_dir, sha)

    def store_file(self, account_id, data):
        sha = hashlib.sha256(data).hexdigest()
        with open(self.file_path(sha), "wb") as f:
            f.write(data)
        self.db.execute("INSERT OR REPLACE INTO files (account, sha256, size) VALUES (?, ?, ?)",
                        (account_id, sha, len(data)))
        return sha

    # ---- the API ----
    def login(self, headers, body):
        email = body.get("email") if isinstance(body, dict) else None
        if not isinstance(email, str) or not EMAIL_RE.match(email.strip()):
            raise Refusal(400, "email")
        email = email.strip().lower()
        if self.invited is not None and email not in self.invited:
            raise Refusal(403, "not_invited")
        code = "%06d" % secrets.randbelow(1_000_000)
        self.db.execute("INSERT OR REPLACE INTO codes (email, code, expires) VALUES (?, ?, ?)",
                        (email, code, self.now() + CODE_LIFETIME_MS))
        self.codes[email] = code
        return {}

    def verify(self, headers, body):
        if not isinstance(body, dict):
            raise Refusal(400, "code")
        email = str(body.get("email", "")).strip().lower()
        row = self.db.execute("SELECT code, expires FROM codes WHERE email = ?", (email,)).fetchone()
        if row is None or row[0] != body.get("code"):
            raise Refusal(400, "code")
        if row[1] < self.now():
            raise Refusal(400, "code_expired")
        self.db.execute("DELETE FROM codes WHERE email = ?", (email,))
        _, session = self.new_device(email, str(body.get("device", "")))
        return {"session": session}

    def account(self, headers, body):
        device_id, account_id = self.device_of(headers)
        email = self.db.execute("SELECT email FROM accounts WHERE id = ?", (account_id,)).fetchone()[0]
        devices = [{"id": d, "name": n, "seen": s, "current": d == device_id}
                   for d, n, s in self.db.execute(
                       "SELECT id, name, seen FROM devices WHERE account = ? ORDER BY added, rowid", (account_id,))]
        return {"email": email, "devices": devices}

    def logout(self, headers, body):
        device_id, _ = self.device_of(headers)
        self.db.execute("DELETE FROM devices WHERE id = ?", (device_id,))
        return {}

    def delete_account(self, headers, body):
        _, account_id = self.device_of(headers)
        self.drop_account(account_id)
        return {}

    def delete_device(self, headers, body, device):
        _, account_id = self.device_of(headers)
        gone = self.db.execute("DELETE FROM devices WHERE id = ? AND account = ?", (device, account_id)).rowcount
        if gone == 0:
            raise Refusal(404, "device")
        return {}

    def token_of(self, headers):
        auth = headers.get("Authorization", "")
        token = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
        if not TOKEN_RE.match(token):
            raise Refusal(401, "token")
        return token

    def send(self, headers, data):
        token = self.token_of(headers)
        session = headers.get("X-Kesta-Session")
        if session is not None:
            self.device_of(headers)
        recipients = headers.get("X-Kesta-To", "")
        if not recipients or len(recipients.split(",")) > 3:
            raise Refusal(400, "mail")
        # The file name travels with every byte but ASCII letters and digits escaped.
        written = headers.get("X-Kesta-Name", "")
        if not NAME_RE.match(written):
            raise Refusal(400, "name")
        try:
            name = urllib.parse.unquote_to_bytes(written).decode("utf-8")
        except UnicodeDecodeError:
            raise Refusal(400, "name")
        if len(data) > DELIVERY_LIMIT:
            raise Refusal(413, "too_large")
        # The delivered bytes are kept so tests can judge the book itself.
        kept = os.path.join(self.folder, "deliveries")
        os.makedirs(kept, exist_ok=True)
        with open(os.path.join(kept, hashlib.sha256(data).hexdigest()), "wb") as f:
            f.write(data)
        self.db.execute("INSERT INTO deliveries VALUES (?, ?, ?, ?, ?, ?, ?)",
                        (token, session, recipients, name, len(data),
                         hashlib.sha256(data).hexdigest(), 1 if headers.get("X-Kesta-Test") == "yes" else 0))
        return {}

    def sender(self, headers, body):
        token = self.token_of(headers)
        if headers.get("X-Kesta-Session") is not None:
            self.device_of(headers)
        return {"sender": "books-%s@kesta.invalid" % hashlib.sha256(token.encode()).hexdigest()[:10]}

    def sync(self, headers, body):
        _, account_id = self.device_of(headers)
        library = self.db.execute("SELECT library FROM accounts WHERE id = ?", (account_id,)).fetchone()[0]
        if not isinstance(body, dict) or not isinstance(body.get("items"), list):
            raise Refusal(400, "sync")
        if body.get("account") is not None and body["account"] != account_id:
            raise Refusal(409, "other_account")
        if body.get("library") is not None and body["library"] != library:
            raise Refusal(409, "new_library")
        now = self.now()
        for item in body["items"]:
            for name, pair in item.get("fields", {}).items():
                if pair[1] > now + 24 * 3600 * 1000:
                    raise Refusal(409, "clock")
        self.db.execute("BEGIN")
        try:
            self.merge_items(library, body["items"])
            self.db.execute("COMMIT")
        except BaseException:
            self.db.execute("ROLLBACK")
            raise
        since = body.get("since", 0)
        rows = self.db.execute("SELECT kind, key, field, value, stamp, seq FROM items WHERE library = ? AND seq > ? "
                               "ORDER BY seq", (library, since))
        items, cursor, more = {}, since, False
        for kind, key, field, value, stamp, seq in rows:
            if (kind, key) not in items and len(items) == self.page:
                more = True
                break
            items.setdefault((kind, key), {})[field] = [json.loads(value), stamp]
            cursor = seq
        return {"account": account_id, "library": library, "time": now,
                "items": [{"kind": k, "key": key, "fields": f} for (k, key), f in items.items()],
                "cursor": cursor, "more": more}

    def merge_items(self, library, items):
        for item in items:
            kind, key = item["kind"], item["key"]
            for name, (value, stamp) in item["fields"].items():
                text = compact(value)
                old = self.db.execute("SELECT value, stamp FROM items WHERE library = ? AND kind = ? AND key = ? "
                                      "AND field = ?", (library, kind, key, name)).fetchone()
                # The client's rule: the newer stamp wins; equal stamps, the greater JSON text.
                if old is None or stamp > old[1] or (stamp == old[1] and text > old[0]):
                    self.seq += 1
                    self.db.execute("INSERT OR REPLACE INTO items VALUES (?, ?, ?, ?, ?, ?, ?)",
                                    (library, kind, key, name, text, stamp, self.seq))

    def files_missing(self, headers, body):
        _, account_id = self.device_of(headers)
        wanted = body.get("files") if isinstance(body, dict) else None
        if not isinstance(wanted, list):
            raise Refusal(400, "files")
        held = {r[0] for r in self.db.execute("SELECT sha256 FROM files WHERE account = ?", (account_id,))}
        return {"missing": [sha for sha in wanted if sha not in held]}

    def put_file(self, headers, data, sha):
        _, account_id = self.device_of(headers)
        if not SHA_RE.match(sha):
            raise Refusal(400, "file")
        if len(data) > UPLOAD_LIMIT:
            raise Refusal(413, "too_large")
        if hashlib.sha256(data).hexdigest() != sha:
            raise Refusal(400, "damaged")
        used = self.db.execute("SELECT COALESCE(SUM(size), 0) FROM files WHERE account = ? AND sha256 <> ?",
                               (account_id, sha)).fetchone()[0]
        if used + len(data) > self.quota:
            raise Refusal(507, "storage_full")
        self.store_file(account_id, data)
        return {}

    def get_file(self, headers, sha):
        _, account_id = self.device_of(headers)
        held = self.db.execute("SELECT 1 FROM files WHERE account = ? AND sha256 = ?", (account_id, sha)).fetchone()
        if held is None or not os.path.exists(self.file_path(sha)):
            raise Refusal(404, "file_missing")
        with open(self.file_path(sha), "rb") as f:
            return f.read()

    # ---- the test controls ----
    def control(self, method, path, query, body):
        if path == "/_control/script" and method == "POST":
            self.scripts.append(dict(body, times=body.get("times", 1)))
            return {}
        if path == "/_control/requests" and method == "GET":
            return self.requests
        if path == "/_control/release" and method == "POST":
            self.held.set()
            self.held = threading.Event()
            return {}
        if path == "/_control/requests/clear" and method == "POST":
            self.requests.clear()
            self.scripts.clear()
            return {}
        if path == "/_control/codes" and method == "GET":
            return self.codes
        if path == "/_control/clock" and method == "POST":
            self.clock = body.get("now")
            return {"now": self.now()}
        if path == "/_control/page" and method == "POST":
            self.page = body.get("items") or SYNC_PAGE
            return {}
        if path == "/_control/quota" and method == "POST":
            self.quota = body["bytes"]
            return {}
        if path == "/_control/invited" and method == "POST":
            emails = body.get("emails")
            self.invited = None if emails is None else {e.lower() for e in emails}
            return {}
        if path == "/_control/device" and method == "POST":
            device_id, session = self.new_device(body["email"].strip().lower(), body.get("name", "Other device"))
            return {"id": device_id, "session": session}
        if path == "/_control/file" and method == "POST":
            account = self.db.execute("SELECT id FROM accounts WHERE email = ?",
                                      (body["email"].strip().lower(),)).fetchone()
            if account is None:
                raise Refusal(404, "account")
            return {"sha256": self.store_file(account[0], base64.b64decode(body["content_base64"]))}
        if path == "/_control/new_library" and method == "POST":
            # The account's library deleted on the maker's side: its rows go and it gets
            # a new identifier; the files stay with the account.
            email = body["email"].strip().lower()
            old = self.db.execute("SELECT library FROM accounts WHERE email = ?", (email,)).fetchone()
            if old is None:
                raise Refusal(404, "account")
            self.db.execute("DELETE FROM items WHERE library = ?", (old[0],))
            library = secrets.token_hex(8)
            self.db.execute("UPDATE accounts SET library = ? WHERE email = ?", (library, email))
            return {"library": library}
        if path == "/_control/accounts" and method == "GET":
            return [{"id": i, "email": e, "library": lib}
                    for i, e, lib in self.db.execute("SELECT id, email, library FROM accounts ORDER BY email")]
        if path == "/_control/deliveries" and method == "GET":
            cols = ("token", "session", "to", "name", "size", "sha256", "test")
            return [{**dict(zip(cols, r)), "file": os.path.join(self.folder, "deliveries", r[5])}
                    for r in self.db.execute("SELECT * FROM deliveries ORDER BY rowid")]
        if path == "/_control/items" and method == "GET":
            email = query.get("email", [""])[0].lower()
            return [{"kind": k, "key": key, "field": f, "value": json.loads(v), "stamp": s}
                    for k, key, f, v, s in self.db.execute(
                        "SELECT kind, key, field, value, stamp FROM items WHERE library = "
                        "(SELECT library FROM accounts WHERE email = ?) ORDER BY seq", (email,))]
        raise Refusal(404, "control")

    def take_script(self, method, path):
        for script in self.scripts:
            matches = script.get("path") == path or path.startswith(script.get("path_prefix") or "\0")
            if matches and script.get("method", method) == method:
                script["times"] -= 1
                if script["times"] <= 0:
                    self.scripts.remove(script)
                return script
        return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KestaStandIn"
    sys_version = ""

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def do_DELETE(self):
        self.handle_any()

    def reply(self, status, data, content_type="application/json", cut_after=None, hold=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        if hold is not None:  # (bytes sent first, the event that lets the rest go, the most it waits)
            at, released, most = hold
            self.wfile.write(data[:at])
            self.wfile.flush()
            released.wait(most)
            data = data[at:]
        self.wfile.write(data if cut_after is None else data[:cut_after])
        self.wfile.flush()
        self.close_connection = True

    def handle_any(self):
        state = self.server.state
        url = urllib.parse.urlsplit(self.path)
        path, query = url.path, urllib.parse.parse_qs(url.query)
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length else b""
        if path.startswith("/_control/"):
            try:
                with state.lock:
                    answer = state.control(self.command, path, query, json.loads(data) if data else {})
                self.reply(200, compact(answer).encode())
            except Refusal as refusal:
                self.reply(refusal.status, compact({"error": refusal.code}).encode())
            return
        with state.lock:
            state.requests.append({"method": self.command, "path": path, "headers": list(self.headers.items()),
                                   "size": len(data),
                                   "body": data.decode("utf-8", "replace") if len(data) < 65536 else None})
            script = state.take_script(self.command, path)
        if script is not None and not script.get("served"):
            return self.scripted(script)
        try:
            with state.lock:
                answer = self.route(state, path, data)
            hold = None
            if script is not None and "hold_after" in script:  # served: part of the reply, then a wait
                with state.lock:
                    hold = (script["hold_after"], state.held, script.get("delay", 600))
            elif script is not None:  # served: the request took effect, and its reply waits
                time.sleep(script.get("delay", 0))
            if isinstance(answer, bytes):
                self.reply(200, answer, "application/octet-stream", hold=hold)
            else:
                self.reply(200, compact(answer).encode())
        except Refusal as refusal:
            self.reply(refusal.status, compact({"error": refusal.code}).encode())
        except (ValueError, KeyError, TypeError, IndexError):
            self.reply(400, b'{"error":"request"}')

    def route(self, state, path, data):
        method, headers = self.command, self.headers

        def body():
            return json.loads(data.decode("utf-8"))

        if method == "POST" and path == "/v1/login":
            return state.login(headers, body())
        if method == "POST" and path == "/v1/login/verify":
            return state.verify(headers, body())
        if method == "GET" and path == "/v1/account":
            return state.account(headers, None)
        if method == "DELETE" and path == "/v1/account":
            return state.delete_account(headers, None)
        if method == "POST" and path == "/v1/logout":
            return state.logout(headers, body())
        if method == "DELETE" and path.startswith("/v1/devices/"):
            return state.delete_device(headers, None, path[len("/v1/devices/"):])
        if method == "POST" and path == "/v1/send":
            return state.send(headers, data)
        if method == "GET" and path == "/v1/sender":
            return state.sender(headers, None)
        if method == "POST" and path == "/v1/sync":
            return state.sync(headers, body())
        if method == "POST" and path == "/v1/files/missing":
            return state.files_missing(headers, body())
        if path.startswith("/v1/files/") and method in ("PUT", "GET"):
            sha = path[len("/v1/files/"):]
            return state.put_file(headers, data, sha) if method == "PUT" else state.get_file(headers, sha)
        raise Refusal(404, "not_found")

    def scripted(self, script):
        if script.get("delay"):
            time.sleep(script["delay"])
        if "body_size" in script:  # a JSON string of exactly that many bytes
            data = b'"' + b"a" * (script["body_size"] - 2) + b'"'
        elif "body_base64" in script:
            data = base64.b64decode(script["body_base64"])
        else:
            data = script.get("body", "").encode("utf-8")
        self.reply(script.get("status", 200), data, script.get("content_type", "application/json"),
                   script.get("cut_after"))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that refuse the certificate or hang up early are part of the tests.
        if not isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)


def serve_tls(server, folder):
    """Serves over HTTPS with a certificate made in `folder`, prints the ready line and
    runs until standard input closes."""
    ca, cert, key = make_certificate(folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print(json.dumps({"base": "https://127.0.0.1:%d" % server.server_address[1], "ca": ca}), flush=True)

    def stop_when_stdin_closes():
        sys.stdin.read()
        server.shutdown()

    threading.Thread(target=stop_when_stdin_closes, daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    server = Server(("127.0.0.1", args.port), Handler)
    server.state = State(args.dir)
    serve_tls(server, args.dir)


if __name__ == "__main__":
    main()
