// One running copy per data directory: a second start hands over to the
// running copy (bringing its window forward where a session bus carries the
// request) and ends with status 0 without loading or writing blocker.json.
import test from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launch, makeHome, plainBinary, waitFor } from "../lib/app.mjs";
import { startTrayDesktop } from "../lib/tray.mjs";

/** Starts the plain program; `exit` resolves with {code, signal}. Killed when the test ends. */
function startPlain(t, env) {
  const child = spawn(plainBinary, [], { env, stdio: "ignore" });
  const exit = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  t.after(() => child.exitCode === null && child.signalCode === null && child.kill("SIGKILL"));
  return { child, exit };
}

function within(promise, ms) {
  return Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve("still running"), ms))]);
}

/** The environment of a program on `home`, with the session bus as given (undefined: none at all). */
function programEnv(home, bus) {
  const env = { ...process.env, ...home.env };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  if (bus !== undefined) env.DBUS_SESSION_BUS_ADDRESS = bus;
  return env;
}

/** Name → [size, mtime in ns, text] of every file in `dir` (the web view's folders aside). */
function snapshot(dir) {
  return Object.fromEntries(
    readdirSync(dir, { withFileTypes: true }).filter((entry) => !entry.isDirectory()).map(({ name }) => {
      const file = path.join(dir, name);
      const info = statSync(file, { bigint: true });
      return [name, [info.size, info.mtimeNs, readFileSync(file, "utf8")]];
    }),
  );
}

/** Waits until a first start has written its files: blocker.json, and settings.json from the page. */
function firstFilesWritten(dataDir) {
  const written = () => ["blocker.json", "settings.json"].every((name) => existsSync(path.join(dataDir, name)));
  return waitFor(written, { what: "blocker.json and settings.json" });
}

const busSetups = [
  { name: "with a session bus", bus: async (t) => (await startTrayDesktop(t)).env.DBUS_SESSION_BUS_ADDRESS },
  { name: "with a session bus address that leads nowhere", bus: async () => "unix:path=/nonexistent/bus" },
  { name: "without a session bus", bus: async () => undefined },
];

for (const setup of busSetups) {
  test(`${setup.name}, a second start ends at once with status 0 and never touches blocker.json`, { timeout: 90_000 }, async (t) => {
    const bus = await setup.bus(t);
    const app = await launch(t, { env: bus === undefined ? {} : { DBUS_SESSION_BUS_ADDRESS: bus } });
    const blocker = path.join(app.dataDir, "blocker.json");
    await firstFilesWritten(app.dataDir);
    await app.invoke("add_block_group", { name: "Before", sessionBlocking: true });
    // A copy that loaded this would set it aside and write a fresh state.
    writeFileSync(blocker, "not the blocker state");
    const before = snapshot(app.dataDir);

    const second = startPlain(t, programEnv(app.home, bus));
    assert.deepEqual(await within(second.exit, 15000), { code: 0, signal: null });
    assert.deepEqual(snapshot(app.dataDir), before);

    // The running copy goes on, and its state is still the one that reaches disk.
    await app.invoke("add_block_group", { name: "After", sessionBlocking: true });
    const saved = JSON.parse(readFileSync(blocker, "utf8"));
    const names = JSON.stringify(saved);
    assert.ok(names.includes('"Before"') && names.includes('"After"'), names);
  });
}

test("a second start brings the running window forward; the copy after a crash starts normally", { timeout: 120_000 }, async (t) => {
  const desktop = await startTrayDesktop(t);
  const bus = desktop.env.DBUS_SESSION_BUS_ADDRESS;
  const home = makeHome();
  t.after(() => rmSync(home.root, { recursive: true, force: true }));
  const first = startPlain(t, programEnv(home, bus));
  await desktop.nextItem();
  await waitFor(async () => (await xWindow("shown", "sorvane")) === "true", { what: "the window on screen" });
  await firstFilesWritten(home.dataDir);
  await xWindow("hide", "sorvane");
  await waitFor(async () => (await xWindow("shown", "sorvane")) === "false", { what: "the window to go away" });
  const before = snapshot(home.dataDir);

  const second = startPlain(t, programEnv(home, bus));
  assert.deepEqual(await within(second.exit, 15000), { code: 0, signal: null });
  await waitFor(async () => (await xWindow("shown", "sorvane")) === "true", { what: "the running window to come back" });
  assert.equal(first.child.exitCode, null, "the running copy goes on");
  assert.deepEqual(snapshot(home.dataDir), before);

  // A copy on another data directory on the same bus is a separate program and runs.
  const otherHome = makeHome();
  t.after(() => rmSync(otherHome.root, { recursive: true, force: true }));
  const other = startPlain(t, programEnv(otherHome, bus));
  await desktop.nextItem();
  await waitFor(() => existsSync(path.join(otherHome.dataDir, "blocker.json")), { what: "the other copy's blocker.json" });
  assert.equal(other.child.exitCode, null);
  other.child.kill("SIGKILL");

  // A crash leaves no lock behind.
  first.child.kill("SIGKILL");
  await first.exit;
  await other.exit;
  const next = startPlain(t, programEnv(home, bus));
  await desktop.nextItem();
  assert.equal(await within(next.exit, 2000), "still running");
});

/** Runs lib/x_window.py: resolves with its output ("" for close and hide), or false if there is no such window. */
function xWindow(action, name) {
  return new Promise((resolve) => {
    const script = fileURLToPath(new URL("../lib/x_window.py", import.meta.url));
    execFile("/usr/bin/python3", [script, action, name], (error, stdout) => resolve(error ? false : stdout.trim() || true));
  });
}
