#!/usr/bin/env python3
"""Prints, as JSON, [status, active policies] of a headless Firefox.

Asks Firefox's own policy service (Services.policies) through Marionette on a
loopback port that Firefox picks itself. Then opens each URL given in the tab
and prints a line for each: "loaded", or the kind of error page Firefox showed
instead ("blockedByPolicy" when a policy refused it, "dnsNotFound"...).
Usage: firefox_policy_probe.py FIREFOX PROFILE_DIR [URL...]
"""
import json
import os
import re
import socket
import subprocess
import sys
import time

firefox, profile, urls = sys.argv[1], sys.argv[2], sys.argv[3:]
os.makedirs(profile, exist_ok=True)
with open(os.path.join(profile, "user.js"), "w") as prefs:
    prefs.write('user_pref("marionette.port", 0);\n')

browser = subprocess.Popen(
    [firefox, "--headless", "--marionette", "-remote-allow-system-access", "--no-remote",
     "--profile", profile, "about:blank"],
    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=dict(os.environ, MOZ_HEADLESS="1"))

pending = b""
last_id = 0


def receive(connection):
    global pending
    while b":" not in pending:
        chunk = connection.recv(65536)
        if not chunk:
            sys.exit("Firefox closed the Marionette connection")
        pending += chunk
    size, rest = pending.split(b":", 1)
    while len(rest) < int(size):
        chunk = connection.recv(65536)
        if not chunk:
            sys.exit("Firefox closed the Marionette connection")
        rest += chunk
    pending = rest[int(size):]
    return json.loads(rest[:int(size)])


def call(connection, name, params, failure_only=False):
    """The answer's result; with failure_only, its error (None when it succeeded)."""
    global last_id
    last_id += 1
    data = json.dumps([0, last_id, name, params]).encode()
    connection.sendall(str(len(data)).encode() + b":" + data)
    while True:
        reply = receive(connection)
        if reply[0] == 1 and reply[1] == last_id:
            if failure_only:
                return reply[2]
            if reply[2]:
                sys.exit(name + ": " + json.dumps(reply[2])[:300])
            return reply[3]


try:
    port_file = os.path.join(profile, "MarionetteActivePort")
    deadline = time.monotonic() + 90
    while not os.path.exists(port_file):
        if time.monotonic() > deadline or browser.poll() is not None:
            sys.exit("Firefox did not start Marionette")
        time.sleep(0.2)
    with socket.create_connection(("127.0.0.1", int(open(port_file).read().strip())), timeout=60) as connection:
        receive(connection)  # the greeting
        call(connection, "WebDriver:NewSession", {"capabilities": {}})
        call(connection, "Marionette:SetContext", {"value": "chrome"})
        answer = call(connection, "WebDriver:ExecuteScript",
                      {"script": "return [Services.policies.status, Services.policies.getActivePolicies()];",
                       "args": []})
        print(json.dumps(answer["value"], sort_keys=True))
        if urls:
            call(connection, "Marionette:SetContext", {"value": "content"})
        for url in urls:
            # Marionette answers a navigation that ends on an error page with an error naming that page.
            failure = call(connection, "WebDriver:Navigate", {"url": url}, failure_only=True)
            error_page = re.search(r"about:neterror\?e=([A-Za-z]+)", (failure or {}).get("message", ""))
            print(error_page.group(1) if error_page else "loaded" if failure is None else json.dumps(failure)[:300])
finally:
    browser.kill()
    browser.wait()
