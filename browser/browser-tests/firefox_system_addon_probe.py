#!/usr/bin/env python3
"""Starts a headless Firefox on a profile and reports, as one JSON line, what
it made of the Sorvane add-on:
  {"hello": str|null, "addon": {...}|null, "notifications": [...]}
"hello" is the origin of the first line the native host sent to SOCKET (the
host finds it through SORVANE_BROWSER_SOCKET); "addon" is what Firefox's
add-on manager says about it (active, disabled by the user, its install
location, whether the user may disable or remove it); "notifications" lists
the ids of the notifications Firefox shows in its first window.

Usage: firefox_system_addon_probe.py FIREFOX PROFILE_DIR ADDON_ID SOCKET MARIONETTE_PORT [HELLO_WAIT]
Talks to Firefox through Marionette on the loopback address; run it in a
network namespace of its own (with lo up). Waits at most HELLO_WAIT seconds
(60 by default) for the hello.
"""
import json
import os
import select
import socket
import subprocess
import sys
import time

firefox, profile, addon_id, socket_path, port = sys.argv[1:6]
hello_wait = float(sys.argv[6]) if len(sys.argv) > 6 else 60

with open(os.path.join(profile, "user.js"), "a", encoding="utf-8") as prefs:
    prefs.write('user_pref("marionette.port", %d);\n' % int(port))
    # Marionette's own preferences would stay in the profile (it is killed): they change which add-on folders count.
    prefs.write('user_pref("remote.prefs.recommended", false);\n')

listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(socket_path)
listener.listen(4)
listener.setblocking(False)
browser = subprocess.Popen(
    [firefox, "--headless", "--marionette", "--remote-allow-system-access", "--no-remote", "--profile", profile, "about:blank"],
    env={**os.environ, "SORVANE_BROWSER_SOCKET": socket_path, "MOZ_CRASHREPORTER_DISABLE": "1"},
    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Marionette:
    def __init__(self):
        deadline = time.monotonic() + 60
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", int(port)))
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.5)
        self.buffer = b""
        self.next_id = 0
        self.read_message()  # the server's greeting

    def read_message(self):
        while b":" not in self.buffer:
            self.buffer += self.sock.recv(65536)
        length, rest = self.buffer.split(b":", 1)
        while len(rest) < int(length):
            rest += self.sock.recv(65536)
        self.buffer = rest[int(length):]
        return json.loads(rest[:int(length)])

    def call(self, name, params):
        self.next_id += 1
        body = json.dumps([0, self.next_id, name, params]).encode()
        self.sock.sendall(str(len(body)).encode() + b":" + body)
        while True:
            _, message_id, error, result = self.read_message()
            if message_id == self.next_id:
                if error:
                    sys.exit(name + ": " + json.dumps(error))
                return result


# What the add-on manager knows, read in the browser's own (chrome) context.
ADDON_SCRIPT = """
const { AddonManager } = ChromeUtils.importESModule("resource://gre/modules/AddonManager.sys.mjs");
return AddonManager.getAddonByID(arguments[0]).then(addon => addon && {
  active: addon.isActive,
  userDisabled: addon.userDisabled,
  scope: addon.scope,
  temporary: addon.temporarilyInstalled,
  signedState: addon.signedState,
  canDisable: !!(addon.permissions & AddonManager.PERM_CAN_DISABLE),
  canUninstall: !!(addon.permissions & AddonManager.PERM_CAN_UNINSTALL),
});
"""
NOTIFICATIONS_SCRIPT = """
const win = Services.wm.getMostRecentWindow("navigator:browser");
const ids = [];
if (win) {
  for (const n of win.PopupNotifications.panel.childNodes) ids.push("popup:" + n.getAttribute("popupid"));
  for (const n of win.PopupNotifications._currentNotifications || []) ids.push("popup:" + n.id);
  const box = win.gNotificationBox;
  if (box && box.allNotifications) for (const n of box.allNotifications) ids.push("bar:" + n.getAttribute("value"));
  const appMenu = win.AppMenuNotifications && win.AppMenuNotifications.notifications;
  for (const n of appMenu || []) ids.push("appmenu:" + n.id);
}
return ids;
"""


def hello_origin(connections, received):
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


report = {"hello": None, "addon": None, "notifications": []}
try:
    marionette = Marionette()
    marionette.call("WebDriver:NewSession", {"capabilities": {}})
    marionette.call("Marionette:SetContext", {"value": "chrome"})
    connections, received = [], {}
    deadline = time.monotonic() + hello_wait
    while time.monotonic() < deadline and not report["hello"]:
        report["hello"] = hello_origin(connections, received)
        time.sleep(0.3)
    report["addon"] = marionette.call("WebDriver:ExecuteScript",
                                      {"script": ADDON_SCRIPT, "args": [addon_id]})["value"]
    report["notifications"] = sorted(set(marionette.call("WebDriver:ExecuteScript",
                                                         {"script": NOTIFICATIONS_SCRIPT, "args": []})["value"]))
    print(json.dumps(report))
finally:
    browser.kill()
    browser.wait()
