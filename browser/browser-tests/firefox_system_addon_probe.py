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
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "test_support"))
import browser_probe  # noqa: E402

firefox, profile, addon_id, socket_path, port = sys.argv[1:6]
hello_wait = float(sys.argv[6]) if len(sys.argv) > 6 else 60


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


hellos = browser_probe.HelloListener(socket_path)
report = {"hello": None, "addon": None, "notifications": []}
# Marionette's own preferences would stay in the profile (it is killed): they change which add-on folders count.
with browser_probe.Firefox(firefox, profile, port=int(port), prefs={"remote.prefs.recommended": False},
                           env={"SORVANE_BROWSER_SOCKET": socket_path, "MOZ_CRASHREPORTER_DISABLE": "1"},
                           wait=60) as browser:
    deadline = time.monotonic() + hello_wait
    while time.monotonic() < deadline and not report["hello"]:
        report["hello"] = hellos.origin()
        time.sleep(0.3)
    report["addon"] = browser.execute(ADDON_SCRIPT, addon_id)
    report["notifications"] = sorted(set(browser.execute(NOTIFICATIONS_SCRIPT)))
    print(json.dumps(report))
