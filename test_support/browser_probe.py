"""What the real-browser probes share: a headless Chromium driven over its
DevTools pipe, a headless Firefox driven through Marionette, and the socket on
which the native host says hello.

A probe imports it from its own folder:
    sys.dont_write_bytecode = True  # nothing written into the source tree
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "<up>", "test_support"))
    import browser_probe
Each browser is a context manager: leaving the block (or stop()) kills it and
waits for it.
"""
import json
import os
import select
import socket
import subprocess
import sys
import time


class Chromium:
    """A headless Chromium on PROFILE, talked to over the DevTools pipe (fds 3
    and 4, NUL-terminated JSON), so no port is opened. `flags` go before the
    pipe's; `env` is added to this process's environment; a DevTools error or
    a closed pipe is handed to `fail` (exit with the message by default)."""

    def __init__(self, executable, profile, flags=(), env=None, fail=sys.exit):
        self.fail = fail
        to_chrome_r, self.to_chrome = os.pipe()
        self.from_chrome, from_chrome_w = os.pipe()

        def give_pipe_fds():
            # Through fresh copies: dup2 onto the same number would keep close-on-exec.
            read_end, write_end = os.dup(to_chrome_r), os.dup(from_chrome_w)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)

        self.process = subprocess.Popen(
            [executable, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", *flags,
             "--remote-debugging-pipe", "--user-data-dir=" + profile, "about:blank"],
            preexec_fn=give_pipe_fds, close_fds=False, env={**os.environ, **(env or {})},
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_chrome_r)
        os.close(from_chrome_w)
        self.pending = b""
        self.last_id = 0

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def stop(self):
        self.process.kill()
        self.process.wait()

    def call(self, method, params=None, session=None):
        """The result of one DevTools command (in the tab of `session`, if given)."""
        self.last_id += 1
        message = {"id": self.last_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_chrome, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.pending:
                chunk = os.read(self.from_chrome, 65536)
                if not chunk:
                    self.fail("chromium closed the DevTools pipe")
                self.pending += chunk
            line, self.pending = self.pending.split(b"\0", 1)
            reply = json.loads(line)
            if reply.get("id") == self.last_id:
                if "error" in reply:
                    self.fail(method + ": " + json.dumps(reply["error"]))
                return reply["result"]

    def open_tab(self, url):
        """A new tab on url; the session to address it by."""
        target = self.call("Target.createTarget", {"url": url})["targetId"]
        return self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]

    def evaluate(self, session, expression):
        """The value of a script in the tab, "" when it has none."""
        answer = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True}, session)
        return answer["result"].get("value", "")


class Firefox:
    """A headless Firefox on PROFILE with Marionette in its own (chrome)
    context, on the loopback port `port` (0: one that Firefox picks and writes
    into the profile). `prefs` are added to the profile's user.js, `env` to
    this process's environment. Waits `wait` seconds at most for Marionette."""

    def __init__(self, executable, profile, port=0, prefs=None, env=None, wait=90):
        os.makedirs(profile, exist_ok=True)
        with open(os.path.join(profile, "user.js"), "a", encoding="utf-8") as user_js:
            for name, value in {"marionette.port": port, **(prefs or {})}.items():
                user_js.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        self.process = subprocess.Popen(
            [executable, "--headless", "--marionette", "--remote-allow-system-access", "--no-remote",
             "--profile", profile, "about:blank"],
            env={**os.environ, **(env or {})}, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pending = b""
        self.last_id = 0
        self.sock = None
        try:
            self.sock = self._connect(profile, port, wait)
            self._receive()  # the server's greeting
            self.call("WebDriver:NewSession", {"capabilities": {}})
            self.call("Marionette:SetContext", {"value": "chrome"})
        except BaseException:
            self.stop()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def stop(self):
        if self.sock:
            self.sock.close()
        self.process.kill()
        self.process.wait()

    def _connect(self, profile, port, wait):
        port_file = os.path.join(profile, "MarionetteActivePort")
        deadline = time.monotonic() + wait
        while True:
            listening = port or (os.path.exists(port_file) and int(open(port_file).read().strip() or 0))
            if listening:
                try:
                    return socket.create_connection(("127.0.0.1", listening), timeout=60)
                except OSError:
                    pass
            if time.monotonic() > deadline or self.process.poll() is not None:
                sys.exit("Firefox did not start Marionette")
            time.sleep(0.2)

    def _receive(self):
        while b":" not in self.pending:
            self.pending += self._read()
        size, rest = self.pending.split(b":", 1)
        while len(rest) < int(size):
            rest += self._read()
        self.pending = rest[int(size):]
        return json.loads(rest[:int(size)])

    def _read(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            sys.exit("Firefox closed the Marionette connection")
        return chunk

    def answer(self, name, params):
        """The error and the result of a command (the error None when it succeeded)."""
        self.last_id += 1
        data = json.dumps([0, self.last_id, name, params]).encode()
        self.sock.sendall(str(len(data)).encode() + b":" + data)
        while True:
            kind, message_id, error, result = self._receive()
            if kind == 1 and message_id == self.last_id:
                return error, result

    def call(self, name, params):
        error, result = self.answer(name, params)
        if error:
            sys.exit(name + ": " + json.dumps(error)[:300])
        return result

    def execute(self, script, *args):
        """The value a script returns in the browser's own (chrome) context."""
        return self.call("WebDriver:ExecuteScript", {"script": script, "args": list(args)})["value"]


class HelloListener:
    """The socket SOCKET_PATH that the native host connects to (it finds it
    through SORVANE_BROWSER_SOCKET), read without blocking."""

    def __init__(self, socket_path):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(socket_path)
        self.listener.listen(4)
        self.listener.setblocking(False)
        self.connections = []
        self.received = {}

    def origin(self):
        """The origin of the first hello any connection has sent so far, or None."""
        try:
            self.connections.append(self.listener.accept()[0])
        except BlockingIOError:
            pass
        for connection in self.connections:
            if select.select([connection], [], [], 0)[0]:
                self.received[connection] = self.received.get(connection, b"") + connection.recv(65536)
            first_line = self.received.get(connection, b"").split(b"\n", 1)
            if len(first_line) == 2:
                message = json.loads(first_line[0])
                if message.get("type") == "hello":
                    return message.get("origin")
        return None
