#!/usr/bin/env python3
"""A real Chromium refuses, by policy, what the real helper blocks.

Runs inside the private mount and network namespaces that
chromium_live_policy_test.sh makes (the scratch root's etc/chromium mounted
over /etc/chromium, only a loopback device). Starts the helper with that
scratch root as its policy root, a headless Chromium with no extension,
driven over the DevTools pipe (fds 3 and 4, no port), and a small HTTP server
that every *.test name reaches through Chromium's resolver rules, so that
nothing but the policy can refuse a page. Then, for each run, sends the
helper a list, times until Chromium refuses the site with
ERR_BLOCKED_BY_ADMINISTRATOR (and its subdomain, over http and https, while
another site still loads), ends the block and times until the site loads
again.

Usage: chromium_live_policy.py HELPER CHROMIUM WORKDIR [RUNS]
Prints one line per run and, with RUNS > 1, the medians. Exit 1 on failure.
"""
import http.server
import json
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "test_support"))
import browser_probe  # noqa: E402

helper_program, chromium, work = sys.argv[1], sys.argv[2], sys.argv[3]
runs = int(sys.argv[4]) if len(sys.argv) > 4 else 1
BLOCKED = "net::ERR_BLOCKED_BY_ADMINISTRATOR"
WAIT = 60  # seconds: a generous bound, never a target
root = os.path.join(work, "root")
hosts = os.path.join(work, "hosts")
helper_socket = os.path.join(work, "helper.sock")
with open(hosts, "w") as f:
    f.write("127.0.0.1 localhost\n")


def fail(message):
    print("FAIL: " + message)
    with open(os.path.join(work, "helper.log")) as log:
        print("--- helper log\n" + log.read())
    sys.exit(1)


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!doctype html><title>test page</title><p>A test page."
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
threading.Thread(target=server.serve_forever, daemon=True).start()
port = server.server_address[1]

helper = subprocess.Popen(
    [helper_program, "run", "--hosts", hosts, "--socket", helper_socket, "--state-dir", os.path.join(work, "state"),
     "--log", os.path.join(work, "helper.log"), "--allowed-users", os.path.join(work, "allowed"),
     "--policy-root", root, "--no-listener"], stderr=subprocess.DEVNULL)


def set_rules(domains, active=True):
    request = {"v": 1, "op": "set_rules", "domains": domains, "active": active}
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(10)
        client.connect(helper_socket)
        client.sendall(json.dumps(request).encode() + b"\n")
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = client.recv(65536)
            if not chunk:
                break
            answer += chunk
    reply = json.loads(answer)
    if not reply.get("ok"):
        fail("set_rules: " + answer.decode())


for _ in range(250):
    if os.path.exists(helper_socket):
        break
    time.sleep(0.02)

browser = browser_probe.Chromium(
    chromium, os.path.join(work, "profile"),
    flags=["--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
           "--disable-sync", "--host-resolver-rules=MAP *.test 127.0.0.1:%d" % port],
    fail=fail)


def navigation_error(tab, url):
    """The error of a navigation to url, "" when the page loaded."""
    return browser.call("Page.navigate", {"url": url}, tab).get("errorText", "")


# Chromium re-reads its policy folder in a background task of the lowest
# priority, which it holds back while pages load: a navigation every second
# kept a new policy from applying for over 40 s. Probed this far apart, the
# probe itself does not delay what it measures (the times are exact to this
# step).
PROBE_STEP = 2.0


def wait_until(tab, url, refused, since):
    """Seconds from since until navigating to url is refused by policy (or loads)."""
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        error = navigation_error(tab, url)
        if (error == BLOCKED if refused else error == ""):
            return time.monotonic() - since, error
        time.sleep(PROBE_STEP)
    fail("%s %s after %d s (last: %r)" % (url, "not refused" if refused else "does not load", WAIT, error))


def policy_file():
    return os.path.join(root, "etc/chromium/policies/managed/sorvane-blocklist.json")


try:
    tab = browser.open_tab("about:blank")
    policy_times, hosts_times, lift_times = [], [], []
    for run in range(1, runs + 1):
        site = "blocked%d.test" % run
        if navigation_error(tab, "http://%s/" % site):
            fail("http://%s/ does not load before it is blocked" % site)
        started = time.monotonic()
        set_rules([site])
        with open(hosts) as f:
            if site not in f.read():
                fail("the hosts file does not hold %s once set_rules is answered" % site)
        hosts_times.append(time.monotonic() - started)
        refused, _ = wait_until(tab, "http://%s/" % site, True, started)
        policy_times.append(refused)
        # The whole site, whatever the scheme; another site is not touched.
        for url in ("https://%s/" % site, "http://www.%s/page" % site):
            if navigation_error(tab, url) != BLOCKED:
                fail(url + " is not refused by policy")
        if navigation_error(tab, "http://other.test/"):
            fail("http://other.test/ is refused too")
        ended = time.monotonic()
        set_rules([], False)
        if os.path.exists(policy_file()):
            fail("the policy file is still there once blocking ended")
        lifted, _ = wait_until(tab, "http://%s/" % site, False, ended)
        lift_times.append(lifted)
        print("run %d: hosts file %.3f s, refused by policy %.2f s, allowed again %.2f s"
              % (run, hosts_times[-1], refused, lifted), flush=True)
    if runs > 1:
        print("median of %d runs: hosts file %.3f s, refused by policy %.2f s, allowed again %.2f s"
              % (runs, statistics.median(hosts_times), statistics.median(policy_times),
                 statistics.median(lift_times)))
finally:
    browser.stop()
    helper.terminate()
    helper.wait()
    server.shutdown()
