#!/usr/bin/python3
"""A release server for the update tests: serves the files of a folder over HTTPS on
127.0.0.1 (certificate made at start-up, signed by a CA of its own, as the stand-in
server does) and keeps a log of what was asked.

    /usr/bin/python3 tests/server/release_server.py --dir DIR

serves DIR/www, prints one JSON line when ready, {"base": "https://127.0.0.1:PORT",
"ca": "DIR/ca.pem"}, and ends when its standard input closes. Controls:
  GET  /_control/requests         the paths asked so far, in order
  POST /_control/status {path, status}   answer that path with the status and no body
                                          (status null: serve it again)
"""

import argparse
import http.server
import json
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kesta_server import Server, serve_tls  # noqa: E402


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, data, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        server = self.server
        if self.path == "/_control/requests":
            with server.lock:
                self.send(200, json.dumps(server.requests).encode(), "application/json")
            return
        with server.lock:
            server.requests.append(self.path)
            forced = server.forced.get(self.path)
        if forced is not None:
            self.send(forced, b"")
            return
        name = os.path.normpath(self.path.lstrip("/"))
        path = os.path.join(server.www, name)
        if name.startswith("..") or not os.path.isfile(path):
            self.send(404, b"")
            return
        with open(path, "rb") as f:
            self.send(200, f.read())

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = json.loads(self.rfile.read(length) or b"{}")
        if self.path == "/_control/status":
            with self.server.lock:
                if body.get("status") is None:
                    self.server.forced.pop(body["path"], None)
                else:
                    self.server.forced[body["path"]] = int(body["status"])
            self.send(200, b"{}", "application/json")
        else:
            self.send(404, b"")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()
    www = os.path.join(args.dir, "www")
    os.makedirs(www, exist_ok=True)
    server = Server(("127.0.0.1", 0), Handler)
    server.www, server.requests, server.forced, server.lock = www, [], {}, threading.Lock()
    serve_tls(server, args.dir)

if __name__ == "__main__":
    main()
