// The real program with the real sorvane-helper, on scratch paths: the
// program's pkexec is a stand-in that "authorizes" by doing what the setup
// program would, but on the test's own hosts file and socket.
import test from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import { automationBinary, launch, waitFor } from "../lib/app.mjs";
import { buttonNamed, click, find, openBlocker, shot, waitForText } from "./blocker-view-page.mjs";

const helperBinary = path.join(path.dirname(automationBinary), "sorvane-helper");

/** Scratch paths for one helper, and a pkexec stand-in that starts or removes it. */
function scratchHelper(t) {
  const root = mkdtempSync(path.join(os.tmpdir(), "sorvane-e2e-helper-"));
  const paths = {
    root,
    hosts: path.join(root, "hosts"),
    socket: path.join(root, "helper.sock"),
    pid: path.join(root, "helper.pid"),
    pkexec: path.join(root, "pkexec"),
  };
  writeFileSync(paths.hosts, "127.0.0.1 localhost\n::1 localhost\n");
  // Called as: pkexec SETUP install | pkexec SETUP uninstall (the setup program
  // would install the helper beside it: here the build's). The helper runs in
  // a network namespace of its own, where its firewall table lives and goes
  // with it; the program reaches it through its socket file.
  writeFileSync(
    paths.pkexec,
    `#!/bin/sh
case "$2" in
install)
  unshare --net -- sh -c 'ip link set lo up && exec "$0" "$@"' "${helperBinary}" run --hosts '${paths.hosts}' --socket '${paths.socket}' --state-dir '${root}' \\
    --log '${root}/helper.log' --allowed-users '${root}/allowed-users' --policy-root '${root}/policy-root' --no-listener >/dev/null 2>&1 &
  echo $! > '${paths.pid}' ;;
uninstall)
  kill "$(cat '${paths.pid}')" && while [ -e '${paths.socket}' ]; do sleep 0.1; done
  unshare --net "${helperBinary}" remove-section --hosts '${paths.hosts}' --state-dir '${root}' --policy-root '${root}/policy-root' 2>/dev/null ;;
esac
`,
    { mode: 0o755 },
  );
  t.after(() => {
    if (existsSync(paths.pid)) {
      try {
        process.kill(Number(readFileSync(paths.pid, "utf8")), "SIGKILL");
      } catch {
        // already gone
      }
    }
    rmSync(root, { recursive: true, force: true });
  });
  return paths;
}

test("install from the setup dialog, block a site into the hosts file, uninstall it out again", async (t) => {
  if (!existsSync(helperBinary)) return t.skip("sorvane-helper is not built");
  const helper = scratchHelper(t);
  const app = await launch(t, { env: { SORVANE_HELPER_SOCKET: helper.socket, SORVANE_PKEXEC: helper.pkexec } });
  await openBlocker(app);

  await click(app, buttonNamed("Install Helper"));
  await click(app, buttonNamed("Set Up Now"));
  await waitForText(app, "Enforcing");
  assert.equal((await app.invoke("get_blocker_status")).helper_ready, true);
  await shot(app, "helper-installed");

  await click(app, buttonNamed("Expand Always Blocked"));
  const row = await find(app, By.css('input[placeholder="Add domain…"]'));
  await row.sendKeys("news.example.com", Key.ENTER);
  await waitFor(() => readFileSync(helper.hosts, "utf8").includes("127.83.86.1 news.example.com www.news.example.com\n"), {
    what: "the site in the hosts file",
  });
  const hosts = readFileSync(helper.hosts, "utf8");
  assert.ok(hosts.startsWith("127.0.0.1 localhost\n::1 localhost\n"), hosts);
  assert.ok(hosts.includes("::ffff:127.83.86.1 news.example.com www.news.example.com\n"), hosts);
  await waitFor(async () => (await app.invoke("get_blocker_status")).last_sync_error === null, {
    what: "a sync without error",
  });

  await click(app, buttonNamed("Uninstall Helper"));
  await waitForText(app, "Install Helper");
  assert.equal(readFileSync(helper.hosts, "utf8"), "127.0.0.1 localhost\n::1 localhost\n");
  assert.equal((await app.invoke("get_blocker_status")).helper_ready, false);
});
