#!/usr/bin/env python3
"""Prints, as JSON, [status, active policies] of a headless Firefox.

Asks Firefox's own policy service (Services.policies) through Marionette on a
loopback port that Firefox picks itself. Usage: firefox_policy_probe.py FIREFOX PROFILE_DIR
"""
import json
import os
import socket
import subprocess
import sys
import time

firefox, profile = sys.argv[1], sys.argv[2]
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


def call(connection, name, params):
    global last_id
    last_id += 1
    data = json.dumps([0, last_id, name, params]).encode()
    connection.sendall(str(len(data)).encode() + b":" + data)
    while True:
        reply = receive(connection)
        if reply[0] == 1 and reply[1] == last_id:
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
finally:
    browser.kill()
    browser.wait()
