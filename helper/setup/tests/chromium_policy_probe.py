#!/usr/bin/env python3
"""Prints the text of chrome://policy of a headless Chromium.

Talks to it over the DevTools pipe (fds 3 and 4, NUL-terminated JSON), so no
port is opened. Usage: chromium_policy_probe.py CHROMIUM PROFILE_DIR
"""
import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "test_support"))
import browser_probe  # noqa: E402

chromium, profile = sys.argv[1], sys.argv[2]

# The policy page draws its table inside shadow roots: walk them all.
PAGE_TEXT = ("(function text(node){let s='';if(node.shadowRoot)s+=text(node.shadowRoot);"
             "for(const c of node.childNodes){s+=c.nodeType===3?c.textContent+' ':text(c)}return s})(document.body)")

with browser_probe.Chromium(chromium, profile) as browser:
    session = browser.open_tab("chrome://policy/")
    text = ""
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        text = " ".join(str(browser.evaluate(session, PAGE_TEXT)).split())
        if "Policy name" in text:
            break
        time.sleep(0.3)
    print(text)
