// The real program against what an attacker or bad luck throws at it: a crash
// of WebKit's web process, calls that are not plain data, and the page's local
// storage, which holds the session log and must stay owner-only.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { App, launch, makeHome, waitFor } from "../lib/app.mjs";

const timerShown = (app) =>
  app.run(`return document.readyState === "complete" && !!window.sorvane && document.querySelector("time")?.textContent`);

/** The ids of `pid` and every process below it. */
function processTree(pid) {
  const all = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      all.push({ pid: Number(entry), ppid: Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) });
    } catch {
      // gone meanwhile
    }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) for (const p of all) if (p.ppid === tree[i]) tree.push(p.pid);
  return tree;
}

function webProcessesOf(programPid) {
  return processTree(programPid).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "utf8").trim().startsWith("WebKitWebProces");
    } catch {
      return false;
    }
  });
}

test("a crash of the web process loads the page again", { timeout: 120_000 }, async (t) => {
  const app = await launch(t);
  assert.equal(await waitFor(() => timerShown(app), { what: "the timer view" }), "25:00");
  const [program] = app.driver.programs();
  const crashed = webProcessesOf(program);
  assert.ok(crashed.length >= 1, "the program runs a web process");
  for (const pid of crashed) process.kill(pid, "SIGKILL");

  // WebKitWebDriver loses its hold on the page with the process, so the new
  // page shows itself by the web process that loading it starts: the engine
  // starts none on its own, and without a new load the window stays empty.
  const fresh = await waitFor(
    () => {
      const now = webProcessesOf(program).filter((pid) => !crashed.includes(pid));
      return now.length > 0 && now;
    },
    { timeoutMs: 30_000, what: "a new web process for the page" },
  );
  assert.ok(fresh.length >= 1);
  assert.ok(app.driver.programs().includes(program), "the program itself kept running");
});

test("invoke rejects arguments that are not plain JSON data, and never leaves a call unsettled", { timeout: 90_000 }, async (t) => {
  const app = await launch(t);
  const outcomes = await app.session.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    let deep = {};
    for (let i = 0; i < 100000; i++) deep = { deep };
    const cyclic = {};
    cyclic.self = cyclic;
    const calls = {
      fn: [{ path: "e2e.json", key: "k", value: () => 1 }],
      symbol: [{ path: "e2e.json", key: "k", value: Symbol("s") }],
      bigint: [{ path: "e2e.json", key: "k", value: 10n }],
      deep: [{ path: "e2e.json", key: "k", value: deep }],
      cyclic: [{ path: "e2e.json", key: "k", value: cyclic }],
      surrogate: [{ path: "e2e.json", key: "\\ud800", value: 1 }],
      fine: [{ path: "e2e.json", key: "k", value: { list: [1, "two", null] } }],
    };
    const settle = (args) => Promise.race([
      window.sorvane.invoke("plugin:store|set", ...args).then((ok) => ({ ok: ok ?? null }), (err) => ({ err })),
      new Promise((resolve) => setTimeout(() => resolve("unsettled"), 5000)),
    ]);
    Promise.all(Object.entries(calls).map(async ([name, args]) => [name, await settle(args)]))
      .then((entries) => done(Object.fromEntries(entries)));`);
  const prefix = "invalid args for command plugin:store|set: ";
  assert.deepEqual(outcomes.fn, { err: prefix + "function values cannot be sent" });
  assert.deepEqual(outcomes.symbol, { err: prefix + "symbol values cannot be sent" });
  assert.deepEqual(outcomes.bigint, { err: prefix + "bigint values cannot be sent" });
  assert.deepEqual(outcomes.deep, { err: prefix + "arguments nest deeper than 64 levels" });
  assert.match(outcomes.cyclic.err, /^invalid args for command plugin:store\|set: arguments are not plain JSON data \(/);
  assert.deepEqual(outcomes.surrogate, { err: prefix + "texts with a lone UTF-16 surrogate cannot be sent" });
  assert.deepEqual(outcomes.fine, { ok: null });
});

/** Writes a local-storage database as WebKit keeps it: values are UTF-16LE blobs. */
function writeOldLocalStorage(file, items) {
  mkdirSync(path.dirname(file), { recursive: true, mode: 0o755 });
  const script = `
import sqlite3, sys, json
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL)")
for key, value in json.loads(sys.argv[2]).items():
    db.execute("INSERT INTO ItemTable VALUES (?, ?)", (key, value.encode("utf-16-le")))
db.commit()
`;
  execFileSync("python3", ["-c", script, file, JSON.stringify(items)]);
}

test("the page's local storage lives owner-only in the data directory; an earlier version's moves in", { timeout: 120_000 }, async (t) => {
  const home = makeHome();
  const dataHome = home.env.XDG_DATA_HOME;
  const oldDir = path.join(dataHome, "sorvane-automation");
  const log = JSON.stringify([{ endedAt: 1765000000000, focusSeconds: 1500, completed: true }]);
  writeOldLocalStorage(path.join(oldDir, "localstorage", "sorvane_app_0.localstorage"), { "sorvane.sessionLog.v1": log });

  const app = new App({ home });
  t.after(() => app.stop());
  await app.start();
  assert.equal(await app.run(`return localStorage.getItem("sorvane.sessionLog.v1")`), log);
  await app.run(`localStorage.setItem("sorvane.e2e.v1", "written now")`);
  await app.restart();
  assert.equal(await app.run(`return localStorage.getItem("sorvane.e2e.v1")`), "written now");

  const webData = path.join(app.dataDir, "web-data");
  assert.equal(statSync(webData).mode & 0o777, 0o700);
  assert.equal(statSync(path.join(app.dataDir, "web-cache")).mode & 0o777, 0o700);
  assert.ok(readdirSync(path.join(webData, "localstorage")).length > 0);
  assert.equal(existsSync(oldDir), false, "nothing is left in the world-readable place");
  assert.equal(existsSync(path.join(home.env.XDG_CACHE_HOME, "sorvane-automation")), false);
});
