// The desktop host end to end: page scheme and policy, the command channel,
// events, the key-value store, start-up and the tray.
import test from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launch, makeHome, plainBinary, waitFor } from "../lib/app.mjs";
import { startTrayDesktop } from "../lib/tray.mjs";

const POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  "connect-src 'self' sorvane://app; font-src 'self' data:; object-src 'none'; frame-ancestors 'none'; " +
  "base-uri 'self'";

test("the page loads from the built-in scheme under its policy, its text in the built-in faces; inline scripts are refused", { timeout: 90_000 }, async (t) => {
  const app = await launch(t);
  assert.equal(await app.session.getCurrentUrl(), "sorvane://app/index.html");
  assert.equal(await app.session.getTitle(), "Sorvane");
  const page = await app.session.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
    const inline = document.createElement("script");
    inline.textContent = "window.__inlineRan = true";
    document.head.appendChild(inline);
    fetch("index.html").then((r) => {
      setTimeout(() => done({
        policy: r.headers.get("content-security-policy"),
        type: r.headers.get("content-type"),
        inlineRan: window.__inlineRan === true,
        violations,
      }), 200);
    }, (e) => done({ error: String(e) }));`);
  assert.equal(page.policy, POLICY);
  assert.match(page.type, /^text\/html/);
  assert.equal(page.inlineRan, false);
  assert.ok(page.violations.some((d) => d.startsWith("script-src")), JSON.stringify(page.violations));

  // The text is set in the built-in faces, with only the system sans-serif behind them.
  // A face loads once a layout needs it, so the faces are read after a frame
  // and again until the clock's has come (a loaded machine may lay out late).
  const readText = () =>
    app.session.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => document.fonts.ready.then(() => done({
        family: getComputedStyle(document.body).fontFamily,
        clock: getComputedStyle(document.querySelector(".timer-clock")).fontFamily,
        faces: [...document.fonts].map((face) => face.family + " " + face.weight + " " + face.style + " " + face.status),
      })));`);
  const clockFaceSettled = (faces) => faces.some((face) => /^Inter 200 normal (loaded|error)$/.test(face));
  let text;
  await waitFor(async () => clockFaceSettled((text = await readText()).faces), { what: "the clock's face to load" });
  assert.equal(text.family, "Inter, sans-serif");
  assert.equal(text.clock, "Inter, sans-serif");
  assert.ok(text.faces.includes("Inter 200 normal loaded"), JSON.stringify(text.faces));
  assert.ok(!text.faces.some((face) => face.endsWith(" error")), JSON.stringify(text.faces));
});

test("only built-in files are served and navigation stays on the page", { timeout: 90_000 }, async (t) => {
  const app = await launch(t);
  const statuses = await app.session.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const paths = ["assets/index.js", "nope.js", "assets/", "%2e%2e/%2e%2e/etc/passwd", "assets/%2e%2e/index.html",
                   "..%2fpage.gresource.xml", "/etc/passwd"];
    Promise.all(paths.map((p) => fetch(p).then((r) => r.status, () => "refused"))).then((s) =>
      done(Object.fromEntries(paths.map((p, i) => [p, s[i]]))));`);
  assert.deepEqual(statuses, {
    "assets/index.js": 200,
    "nope.js": 404,
    "assets/": 404,
    "%2e%2e/%2e%2e/etc/passwd": 404,
    "assets/%2e%2e/index.html": 200, // the URL parser reads %2e%2e as "..": this is /index.html
    "..%2fpage.gresource.xml": 404,
    "/etc/passwd": 404,
  });
  const opened = await app.run(`return window.open("sorvane://app/index.html") === null;`);
  assert.equal(opened, true, "a new window must be refused");
  await app.run(`location.href = "file:///etc/passwd";`);
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await app.session.getCurrentUrl(), "sorvane://app/index.html");
});

test("invoke round trips: a direct and a task command, errors reach the page unchanged", { timeout: 90_000 }, async (t) => {
  const app = await launch(t);
  const groups = await app.invoke("list_block_groups"); // direct
  assert.equal(groups[0].id, "always-blocked");
  const status = await app.invoke("get_blocker_status"); // task
  assert.equal(typeof status.helper_ready, "boolean");

  assert.deepEqual(await app.invokeSettled("remove_block_group", { id: "always-blocked" }), {
    err: { error: "BlockerError", message: "Cannot delete the always-blocked group" },
  });
  const decoding = await app.invokeSettled("use_group_allowance", { groupId: "always-blocked", minutes: -1 });
  assert.equal(typeof decoding.err, "string");
  assert.ok(decoding.err.startsWith("invalid args `minutes` for command `use_group_allowance`: "), decoding.err);
  assert.deepEqual(await app.invokeSettled("List_Block_Groups"), { err: "command List_Block_Groups not found" });
  assert.deepEqual(await app.invokeSettled("set_tray_title", { title: "" }), { ok: null });
  assert.deepEqual(await app.invokeSettled("focus_and_maximize_window"), { ok: null });
});

test("focus_and_maximize_window brings a hidden window back on screen", { timeout: 90_000 }, async (t) => {
  const app = await launch(t);
  assert.equal(await xWindow("shown", "sorvane"), "true");
  await xWindow("hide", "sorvane");
  await waitFor(async () => (await xWindow("shown", "sorvane")) === "false", { what: "the window to go away" });
  assert.equal(await app.invoke("focus_and_maximize_window"), null);
  await waitFor(async () => (await xWindow("shown", "sorvane")) === "true", { what: "the window to come back" });
});

test("the window opens at 880 × 720 and keeps its minimum of 480 × 540", { timeout: 90_000 }, async (t) => {
  const app = await launch(t);
  const window = app.session.manage().window();
  const first = await window.getRect();
  assert.deepEqual([first.width, first.height], [880, 720]);
  await window.setRect({ width: 300, height: 300 });
  const shrunk = await waitFor(async () => {
    const rect = await window.getRect();
    return rect.width !== 880 ? rect : null;
  }, { what: "the window to resize" });
  assert.deepEqual([shrunk.width, shrunk.height], [480, 540]);
});

test("calls that do not come through the host's page script are refused", { timeout: 90_000 }, async (t) => {
  const app = await launch(t);
  const outcome = await app.session.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.sorvane
      .postMessage({ command: "list_block_groups", args: {} })
      .then((value) => done({ answered: value }), (error) => done({ refused: String(error.message || error) }));`);
  assert.ok(outcome.refused, JSON.stringify(outcome));
  assert.match(outcome.refused, /refused/);
});

test("events from the core reach every listener until it unlistens", { timeout: 90_000 }, async (t) => {
  const app = await launch(t);
  await app.run(`
    window.__got = { a: [], b: [] };
    window.sorvane.listen("blocker:state-changed", (p) => window.__got.a.push(p)).then((u) => (window.__unlistenA = u));
    window.sorvane.listen("blocker:state-changed", (p) => window.__got.b.push(p));`);
  // The tracking tick sends the event every 5 seconds.
  await waitFor(() => app.run(`return window.__got.a.length > 0 && window.__got.b.length > 0;`), {
    timeoutMs: 15000,
    what: "a blocker:state-changed event",
  });
  assert.deepEqual(await app.run(`return window.__got.a[0];`), null);
  const before = await app.run(`window.__unlistenA(); return window.__got.a.length;`);
  const bCount = await app.run(`return window.__got.b.length;`);
  await waitFor(() => app.run(`return window.__got.b.length > ${bCount};`), { timeoutMs: 15000, what: "another event" });
  assert.equal(await app.run(`return window.__got.a.length;`), before);
});

test("first start writes blocker.json with the built-in group; the store keeps saved values across a restart", { timeout: 90_000 }, async (t) => {
  const app = await launch(t);
  const file = path.join(app.dataDir, "blocker.json");
  await waitFor(() => existsSync(file), { what: "blocker.json" });
  const state = JSON.parse(readFileSync(file, "utf8"));
  assert.ok(JSON.stringify(state).includes('"always-blocked"'), "the built-in group is in blocker.json");

  const store = { path: "e2e.json" };
  await app.invoke("plugin:store|set", { ...store, key: "answer", value: { n: 42, list: ["a"] } });
  await app.invoke("plugin:store|set", { ...store, key: "unsaved-then-saved", value: true });
  assert.equal(await app.invoke("plugin:store|save", store), null);
  assert.deepEqual(JSON.parse(readFileSync(path.join(app.dataDir, "e2e.json"), "utf8")), {
    answer: { n: 42, list: ["a"] },
    "unsaved-then-saved": true,
  });
  await app.invoke("plugin:store|set", { ...store, key: "never-saved", value: 1 });

  await app.restart();
  assert.deepEqual(await app.invoke("plugin:store|get", { ...store, key: "answer" }), { n: 42, list: ["a"] });
  assert.equal(await app.invoke("plugin:store|get", { ...store, key: "never-saved" }), null);
  assert.equal(await app.invoke("plugin:store|has", { ...store, key: "never-saved" }), false);
  assert.deepEqual(await app.invokeSettled("plugin:store|get", { path: "../escape.json", key: "x" }), {
    err: 'invalid args `path` for command `plugin:store|get`: a store path must be a plain file name, got "../escape.json"',
  });
});

test("the program still starts when its data directory cannot be created", { timeout: 90_000 }, async (t) => {
  const home = makeHome();
  const blocked = path.join(home.root, "not-a-directory");
  writeFileSync(blocked, "a file where the data folder's parent should be");
  const app = await launch(t, { env: { XDG_DATA_HOME: path.join(blocked, "share") } });
  t.after(() => rmSync(home.root, { recursive: true, force: true }));
  const groups = await app.invoke("list_block_groups");
  assert.equal(groups[0].id, "always-blocked");
});

test("a start without a display fails with the application's failure message", { timeout: 90_000 }, async () => {
  const home = makeHome();
  const env = { ...process.env, ...home.env, DISPLAY: "", WAYLAND_DISPLAY: "" };
  const { code, stderr } = await runToEnd(plainBinary, env, 20000);
  assert.notEqual(code, 0);
  assert.match(stderr, /^error while running sorvane application: cannot open the display$/m);
});

test("tray: registers with the desktop, shows the title exactly, and Quit ends the program with status 0", { timeout: 90_000 }, async (t) => {
  const desktop = await startTrayDesktop(t);
  const app = await launch(t, { env: desktop.env });
  const item = await desktop.nextItem();
  assert.equal(await desktop.property(item, "Id"), "sorvane-main-tray");
  assert.equal(await desktop.property(item, "Status"), "Active");
  const icon = await desktop.property(item, "IconName");
  assert.ok(readFileSync(icon).subarray(1, 4).toString() === "PNG", `icon file ${icon}`);
  assert.deepEqual(await desktop.menuLabels(item), ["Show Sorvane", "Quit"]);

  for (const title of ["24:59 · Focus", " ", ""]) {
    assert.equal(await app.invoke("set_tray_title", { title }), null);
    assert.equal(await desktop.property(item, "XAyatanaLabel"), title);
  }
  await app.stop();

  // Quit, on the plain program whose exit status we can see.
  const home = makeHome();
  const program = spawn(plainBinary, [], { env: { ...process.env, ...home.env, ...desktop.env }, stdio: "ignore" });
  t.after(() => program.exitCode === null && program.kill("SIGKILL"));
  const exited = new Promise((resolve) => program.on("exit", (code, signal) => resolve({ code, signal })));
  const plainItem = await desktop.nextItem();
  await waitFor(async () => (await xWindow("shown", "sorvane")) === "true", { what: "the window on screen" });
  await xWindow("hide", "sorvane");
  await waitFor(async () => (await xWindow("shown", "sorvane")) === "false", { what: "the window to go away" });
  await desktop.click(plainItem, "Show Sorvane");
  await waitFor(async () => (await xWindow("shown", "sorvane")) === "true", { what: "Show Sorvane to bring it back" });
  assert.equal(program.exitCode, null, "Show Sorvane keeps the program running");
  await desktop.click(plainItem, "Quit");
  const result = await Promise.race([exited, new Promise((r) => setTimeout(() => r("still running"), 10000))]);
  assert.deepEqual(result, { code: 0, signal: null });
});

function runToEnd(binary, env, timeoutMs) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, [], { env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (chunk) => (stderr += chunk));
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error("the program did not end"));
    }, timeoutMs);
    child.on("exit", (code) => {
      clearTimeout(timer);
      resolve({ code, stderr });
    });
  });
}

test("closing the main window ends the program and takes its tray icon away", { timeout: 90_000 }, async (t) => {
  const desktop = await startTrayDesktop(t);
  const home = makeHome();
  t.after(() => rmSync(home.root, { recursive: true, force: true }));
  const program = spawn(plainBinary, [], { env: { ...process.env, ...home.env, ...desktop.env }, stdio: "ignore" });
  t.after(() => program.exitCode === null && program.kill("SIGKILL"));
  const exited = new Promise((resolve) => program.on("exit", (code, signal) => resolve({ code, signal })));
  const item = await desktop.nextItem();
  await waitFor(() => xWindow("close", "sorvane"), { what: "the window titled sorvane" });
  const result = await Promise.race([exited, new Promise((r) => setTimeout(() => r("still running"), 10000))]);
  assert.deepEqual(result, { code: 0, signal: null });
  await assert.rejects(desktop.property(item, "Id"), "the icon is gone from the bus");
});

/** Runs lib/x_window.py: resolves with its output ("" for close and hide), or false if there is no such window. */
function xWindow(action, name) {
  return new Promise((resolve) => {
    const script = fileURLToPath(new URL("../lib/x_window.py", import.meta.url));
    execFile("/usr/bin/python3", [script, action, name], (error, stdout) => resolve(error ? false : stdout.trim() || true));
  });
}
