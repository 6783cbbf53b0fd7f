"""The stand-in server (kesta_server.py) from Python tests: start it, steer it, end it."""

import json
import os
import ssl
import subprocess
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))


class StandInServer:
    def __init__(self, script="kesta_server.py"):
        """Also starts the release server (release_server.py), which serves folder/www."""
        self.folder = tempfile.mkdtemp(prefix="kesta-server-")
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, script),
                                         "--dir", self.folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ready = json.loads(self.process.stdout.readline())
        self.base, self.ca = ready["base"], ready["ca"]
        self.context = ssl.create_default_context(cafile=self.ca)

    def env(self):
        """The variables that point the program at this server."""
        return {"KESTA_SERVER": self.base, "KESTA_SERVER_CA": self.ca}

    def control(self, method, path, body=None):
        data = json.dumps(body if body is not None else {}).encode() if method == "POST" else None
        request = urllib.request.Request(self.base + path, data=data, method=method)
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                             urllib.request.HTTPSHandler(context=self.context))
        with opener.open(request, timeout=30) as reply:
            return json.loads(reply.read())

    def code_for(self, email):
        return self.control("GET", "/_control/codes").get(email.lower())

    def requests(self):
        return self.control("GET", "/_control/requests")

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        subprocess.run(["rm", "-rf", self.folder], check=False)
