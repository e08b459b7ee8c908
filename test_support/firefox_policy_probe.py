#!/usr/bin/env python3
"""Prints, as JSON, [status, active policies] of a headless Firefox.

Asks Firefox's own policy service (Services.policies) through Marionette on a
loopback port that Firefox picks itself. Usage: firefox_policy_probe.py FIREFOX PROFILE_DIR
"""
import json
import sys

sys.dont_write_bytecode = True  # browser_probe beside it: nothing written into the source tree
import browser_probe  # noqa: E402

firefox, profile = sys.argv[1], sys.argv[2]

with browser_probe.Firefox(firefox, profile, env={"MOZ_HEADLESS": "1"}) as browser:
    answer = browser.execute("return [Services.policies.status, Services.policies.getActivePolicies()];")
    print(json.dumps(answer, sort_keys=True))
