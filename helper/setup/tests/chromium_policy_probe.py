#!/usr/bin/env python3
"""Prints the text of chrome://policy of a headless Chromium.

Talks to it over the DevTools pipe (fds 3 and 4, NUL-terminated JSON), so no
port is opened. Usage: chromium_policy_probe.py CHROMIUM PROFILE_DIR
"""
import json
import os
import subprocess
import sys
import time

chromium, profile = sys.argv[1], sys.argv[2]
to_chrome_r, to_chrome_w = os.pipe()
from_chrome_r, from_chrome_w = os.pipe()


def give_pipe_fds():
    # Through fresh copies: dup2 onto the same number would keep close-on-exec.
    read_end, write_end = os.dup(to_chrome_r), os.dup(from_chrome_w)
    os.dup2(read_end, 3)
    os.dup2(write_end, 4)


browser = subprocess.Popen(
    [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
     "--remote-debugging-pipe", "--user-data-dir=" + profile, "about:blank"],
    preexec_fn=give_pipe_fds, close_fds=False,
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


# The policy page draws its table inside shadow roots: walk them all.
PAGE_TEXT = ("(function text(node){let s='';if(node.shadowRoot)s+=text(node.shadowRoot);"
             "for(const c of node.childNodes){s+=c.nodeType===3?c.textContent+' ':text(c)}return s})(document.body)")

try:
    target = call("Target.createTarget", {"url": "chrome://policy/"})["targetId"]
    session = call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
    text = ""
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        value = call("Runtime.evaluate", {"expression": PAGE_TEXT, "returnByValue": True}, session)
        text = " ".join(str(value["result"].get("value", "")).split())
        if "Policy name" in text:
            break
        time.sleep(0.3)
    print(text)
finally:
    browser.kill()
    browser.wait()
