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
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "test_support"))
import browser_probe  # noqa: E402

chromium, profile, extension_id, socket_path, wanted = sys.argv[1:6]
hellos = browser_probe.HelloListener(socket_path)
browser = browser_probe.Chromium(chromium, profile, flags=["--no-default-browser-check"],
                                 env={"SORVANE_BROWSER_SOCKET": socket_path})


def our_entry(session):
    """Our extension's entry on chrome://extensions-internals, or None."""
    try:
        entries = json.loads(browser.evaluate(session, "document.body.innerText"))
    except ValueError:
        return None  # the page has not drawn its list yet
    return next((entry for entry in entries if entry.get("id") == extension_id), None)


def service_worker_running():
    targets = browser.call("Target.getTargets")["targetInfos"]
    prefix = "chrome-extension://" + extension_id + "/"
    return any(t["type"] == "service_worker" and t["url"].startswith(prefix) for t in targets)


report = {"installed": False, "location": None, "disable_reasons": [], "registry_status": None,
          "service_worker": False, "hello": None}
with browser:
    session = browser.open_tab("chrome://extensions-internals/")
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        report["service_worker"] = report["service_worker"] or service_worker_running()
        report["hello"] = report["hello"] or hellos.origin()
        browser.call("Page.reload", {}, session)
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
