#!/usr/bin/env python3
"""Prints, as JSON, [status, active policies] of a headless Firefox.

Asks Firefox's own policy service (Services.policies) through Marionette on a
loopback port that Firefox picks itself. Then opens each URL given in the tab
and prints a line for each: "loaded", or the kind of error page Firefox showed
instead ("blockedByPolicy" when a policy refused it, "dnsNotFound"...).
Usage: firefox_policy_probe.py FIREFOX PROFILE_DIR [URL...]
"""
import json
import re
import sys

sys.dont_write_bytecode = True  # browser_probe beside it: nothing written into the source tree
import browser_probe  # noqa: E402

firefox, profile, urls = sys.argv[1], sys.argv[2], sys.argv[3:]

with browser_probe.Firefox(firefox, profile, env={"MOZ_HEADLESS": "1"}) as browser:
    answer = browser.execute("return [Services.policies.status, Services.policies.getActivePolicies()];")
    print(json.dumps(answer, sort_keys=True))
    if urls:
        browser.call("Marionette:SetContext", {"value": "content"})
    for url in urls:
        # Marionette answers a navigation that ends on an error page with an error naming that page.
        failure, _ = browser.answer("WebDriver:Navigate", {"url": url})
        error_page = re.search(r"about:neterror\?e=([A-Za-z]+)", (failure or {}).get("message", ""))
        print(error_page.group(1) if error_page else "loaded" if failure is None else json.dumps(failure)[:300])
