#!/usr/bin/env python3
"""Starts a headless Chromium on a profile and reports what it made of the
Sorvane extension, as one JSON line:
  {"installed": bool, "location": str|null, "disable_reasons": [...],
   "registry_status": str|null, "service_worker": bool, "hello": str|null}
"hello" is the origin in the first line the native host sent to the socket
SOCKET (the host finds it through SORVANE_BROWSER_SOCKET).

Usage: chromium_extension_probe.py CHROMIUM PROFILE_DIR EXTENSION_ID SOCKET present|absent
With "present" it waits (at most 60 s) for the extension's service worker and
the host's hello; with "absent" for Chromium to list the extension no more
and to have deleted its copy in the profile.
Talks to Chromium over the DevTools pipe (fds 3 and 4), so no port is opened.
"""
import json
import os
import select
import socket
import subprocess
import sys
import time

chromium, profile, extension_id, socket_path, wanted = sys.argv[1:6]
to_chrome_r, to_chrome_w = os.pipe()
from_chrome_r, from_chrome_w = os.pipe()

listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(socket_path)
listener.listen(4)
listener.setblocking(False)


def give_pipe_fds():
    read_end, write_end = os.dup(to_chrome_r), os.dup(from_chrome_w)
    os.dup2(read_end, 3)
    os.dup2(write_end, 4)


browser = subprocess.Popen(
    [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
     "--remote-debugging-pipe", "--user-data-dir=" + profile, "about:blank"],
    preexec_fn=give_pipe_fds, close_fds=False, env={**os.environ, "SORVANE_BROWSER_SOCKET": socket_path},
    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(to_chrome_r)
os.close(from_chrome_w)

pending = b""
last_id = 0


def call(method, params=None, session=None):
    global pending, last_id
    last_id += 1
    message = {"id": last_id, "method": method, "params": params or {}}
    if session:
        message["sessionId"] = session
    os.write(to_chrome_w, json.dumps(message).encode() + b"\0")
    while True:
        while b"\0" not in pending:
            chunk = os.read(from_chrome_r, 65536)
            if not chunk:
                sys.exit("chromium closed the DevTools pipe")
            pending += chunk
        line, pending = pending.split(b"\0", 1)
        reply = json.loads(line)
        if reply.get("id") == last_id:
            if "error" in reply:
                sys.exit(method + ": " + json.dumps(reply["error"]))
            return reply["result"]


connections = []
received = {}


def hello_origin():
    """The origin of the first hello any connection has sent so far."""
    try:
        connections.append(listener.accept()[0])
    except BlockingIOError:
        pass
    for connection in connections:
        if select.select([connection], [], [], 0)[0]:
            received[connection] = received.get(connection, b"") + connection.recv(65536)
        first_line = received.get(connection, b"").split(b"\n", 1)
        if len(first_line) == 2:
            message = json.loads(first_line[0])
            if message.get("type") == "hello":
                return message.get("origin")
    return None


def our_entry(session):
    """Our extension's entry on chrome://extensions-internals, or None."""
    value = call("Runtime.evaluate", {"expression": "document.body.innerText", "returnByValue": True}, session)
    try:
        entries = json.loads(value["result"].get("value", ""))
    except ValueError:
        return None  # the page has not drawn its list yet
    return next((entry for entry in entries if entry.get("id") == extension_id), None)


def service_worker_running():
    targets = call("Target.getTargets")["targetInfos"]
    prefix = "chrome-extension://" + extension_id + "/"
    return any(t["type"] == "service_worker" and t["url"].startswith(prefix) for t in targets)


report = {"installed": False, "location": None, "disable_reasons": [], "registry_status": None,
          "service_worker": False, "hello": None}
try:
    target = call("Target.createTarget", {"url": "chrome://extensions-internals/"})["targetId"]
    session = call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        report["service_worker"] = report["service_worker"] or service_worker_running()
        report["hello"] = report["hello"] or hello_origin()
        call("Page.reload", {}, session)
        time.sleep(1)
        entry = our_entry(session)
        report["installed"] = entry is not None
        if entry:
            report.update(location=entry.get("location"), disable_reasons=entry.get("disable_reasons"),
                          registry_status=entry.get("registry_status"))
        if wanted == "present" and report["service_worker"] and report["hello"] and entry:
            break
        # Gone from the list and from the profile: Chromium uninstalled it (it
        # deletes the unpacked copy), rather than not having loaded it yet.
        unpacked = os.path.join(profile, "Default", "Extensions", extension_id)
        if wanted == "absent" and not entry and not os.path.exists(unpacked) and not service_worker_running():
            break
    print(json.dumps(report))
finally:
    browser.kill()
    browser.wait()
