// Measures Sorvane side by side with the floor program (bench/floor: a bare
// GTK window with a WebKitGTK web view on a static page from a custom scheme)
// in one run: start-up to the first frame and memory (the plain programs),
// a command's round trip and CPU while idle and while a focus interval runs
// (the automation builds, driven by WebKitWebDriver), and one save of
// blocker.json with 10,000 sites. Run it through bench/compare.sh, which
// builds what is missing and provides the X display.
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from "node:fs";
import { randomUUID } from "node:crypto";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { By, Capabilities, WebDriver } from "../e2e/node_modules/selenium-webdriver/index.js";
import { Executor, HttpClient } from "../e2e/node_modules/selenium-webdriver/http/index.js";
import { freePort, makeHome, waitFor } from "../e2e/lib/app.mjs";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const sorvaneBuild = path.resolve(repo, process.env.SORVANE_BUILD_DIR ?? "build");
const floorBuild = path.resolve(repo, process.env.FLOOR_BUILD_DIR ?? "build-floor");

const PROGRAMS = {
  sorvane: {
    plain: path.join(sorvaneBuild, "bin", "sorvane"),
    automation: path.join(sorvaneBuild, "bin", "sorvane-automation"),
  },
  floor: {
    plain: path.join(floorBuild, "floor"),
    automation: path.join(floorBuild, "floor-automation"),
  },
};

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const STARTUP_RUNS = option("startup-runs", 7);
const ROUND_TRIPS = option("round-trips", 500);
const CPU_SECONDS = option("cpu-seconds", 60);
const CLOCK_TICKS = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => quantile(values, 0.5);
function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
}
const fixed = (value, digits = 1) => (value === undefined ? "n/a" : value.toFixed(digits));
// Round trips are timed in whole milliseconds: a 0 gives no ratio.
const ratio = (ours, floor) => (ours > 0 && floor > 0 ? `${(ours / floor).toFixed(2)} ×` : "n/a");

// ---- processes --------------------------------------------------------------

function statFields(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  return stat.slice(stat.lastIndexOf(")") + 2).split(" ");
}

/** `pid` and every living process below it. */
function processTree(pid) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const fields = statFields(entry);
      if (fields[0] !== "Z") parents.set(Number(entry), Number(fields[1]));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i += 1) {
    for (const [child, parent] of parents) if (parent === tree[i]) tree.push(child);
  }
  return tree.filter((p) => parents.has(p));
}

/**
 * Summed `field` of the processes' /proc/PID/smaps_rollup, in MiB. Pss shares
 * each page among all the processes that map it, so it moves with whatever
 * else runs on the machine (other WebKit programs share the same libraries);
 * Private_Dirty, the pages written by the process alone, does not.
 */
function rollupMiB(pids, fields) {
  let kib = 0;
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      for (const field of fields) kib += Number(rollup.match(new RegExp(`^${field}:\\s+(\\d+) kB`, "m"))[1]);
    } catch {
      // gone meanwhile
    }
  }
  return kib / 1024;
}
const pssMiB = (pids) => rollupMiB(pids, ["Pss"]);
const privateMiB = (pids) => rollupMiB(pids, ["Private_Dirty"]);

/** user + system CPU seconds per process. */
function cpuSeconds(pids) {
  const seconds = new Map();
  for (const pid of pids) {
    try {
      const fields = statFields(pid);
      seconds.set(pid, (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS);
    } catch {
      // gone meanwhile
    }
  }
  return seconds;
}

/** A data home that has seen one start already, as a user's has. */
function warmHome(files = {}) {
  const home = makeHome();
  mkdirSync(home.dataDir, { recursive: true });
  for (const [name, text] of Object.entries(files)) writeFileSync(path.join(home.dataDir, name), text);
  return home;
}

// ---- programs under WebKitWebDriver ---------------------------------------------

class Driven {
  /** Starts a driver and, through it, `binary` with `home`; resolves once the page is loaded. */
  static async start(binary, home) {
    const driven = new Driven();
    const port = await freePort();
    driven.driver = spawn("WebKitWebDriver", [`--port=${port}`], {
      env: { ...process.env, ...home.env },
      detached: true,
      stdio: "ignore",
    });
    const url = `http://127.0.0.1:${port}`;
    await waitFor(async () => (await fetch(`${url}/status`)).ok, { what: "WebKitWebDriver to listen" });
    const capabilities = new Capabilities({ "webkitgtk:browserOptions": { binary, args: [] } });
    driven.session = await WebDriver.createSession(new Executor(new HttpClient(url)), capabilities);
    await driven.session.manage().setTimeouts({ script: 600_000 });
    await waitFor(() => driven.session.executeScript("return document.readyState === 'complete'"), {
      what: "the page to load",
    });
    driven.pid = processTree(driven.driver.pid).find((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === binary;
      } catch {
        return false;
      }
    });
    return driven;
  }

  tree() {
    return processTree(this.pid);
  }

  async stop() {
    try {
      process.kill(-this.driver.pid, "SIGKILL");
    } catch {
      // already gone
    }
    await sleep(300);
  }
}

// ---- the measurements -------------------------------------------------------------

/**
 * One start of the plain program with the first-frame probe preloaded
 * (bench/floor/first_frame_probe.c): from just before the spawn to the page's
 * first contentful paint, and from navigation start to that paint. Then the
 * summed Pss of its processes once settled: at least 3 s after the first
 * frame, four samples 0.5 s apart within 1 % of each other.
 */
async function startOnce(name, home) {
  const began = Date.now();
  const child = spawn(PROGRAMS[name].plain, [], {
    env: { ...process.env, ...home.env, LD_PRELOAD: path.join(floorBuild, "first-frame-probe.so") },
    detached: true,
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  try {
    const [, at, sinceNavigation] = await waitFor(() => stderr.match(/first-frame ([\d.]+) ([\d.]+)/), {
      timeoutMs: 60000,
      intervalMs: 20,
      what: `the first frame of ${name}`,
    });
    const framed = Date.now();
    const samples = [];
    for (;;) {
      await sleep(500);
      samples.push(pssMiB(processTree(child.pid)));
      const last = samples.slice(-4);
      const steady = last.length === 4 && Math.max(...last) - Math.min(...last) <= 0.01 * Math.max(...last);
      if ((steady && Date.now() - framed > 3000) || Date.now() - framed > 30000) break;
    }
    const byProcess = processTree(child.pid).map((pid) => {
      const name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      return `${name} ${fixed(pssMiB([pid]))} (dirty ${fixed(privateMiB([pid]))})`;
    });
    const tree = processTree(child.pid);
    return {
      byProcess,
      toFrame: Number(at) - began,
      navigationToFrame: Number(sinceNavigation),
      pss: samples.at(-1),
      private: privateMiB(tree),
      processes: tree.length,
    };
  } finally {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // already gone
    }
    await sleep(300);
  }
}

/** Start-up and memory of both programs, runs taken in turns so that a change of load hits both. */
async function measureStartAndMemory() {
  const homes = { sorvane: warmHome(), floor: warmHome() };
  const runs = { sorvane: [], floor: [] };
  for (const name of Object.keys(runs)) await startOnce(name, homes[name]); // caches and data as after a first start
  for (let i = 0; i < STARTUP_RUNS; i += 1) {
    for (const name of Object.keys(runs)) runs[name].push(await startOnce(name, homes[name]));
  }
  const summary = (list) => ({
    toFrame: median(list.map((r) => r.toFrame)),
    navigationToFrame: median(list.map((r) => r.navigationToFrame)),
    pss: median(list.map((r) => r.pss)),
    private: median(list.map((r) => r.private)),
    processes: list.at(-1).processes,
    all: list.map((r) => Math.round(r.toFrame)),
    byProcess: list.at(-1).byProcess,
    pssRuns: list.map((r) => fixed(r.pss)),
  });
  return { sorvane: summary(runs.sorvane), floor: summary(runs.floor) };
}

// What the page's endless CSS animations cost is seen by pausing them all.
const PAUSE_ANIMATIONS = "document.getAnimations().forEach((a) => a.pause()); return document.getAnimations().length;";
const PLAY_ANIMATIONS = "document.getAnimations().forEach((a) => a.play());";

// In the page: `count` calls one after the other after `warmup` unmeasured
// ones; the time of each, in ms. Kinds: "invoke" (Sorvane's command channel),
// "echo" (the floor's channel answering its own message at once), and
// "echoSites" / "echoSitesText" (the floor answering a short message with
// 1,000 site records, as values built from JSON as Sorvane builds its answers,
// or as one JSON text that the page parses).
const TIME_CALLS = `
  const [kind, command, count, warmup] = arguments;
  const done = arguments[arguments.length - 1];
  const echo = (value) => window.webkit.messageHandlers.floor.postMessage(value);
  const calls = {
    invoke: () => window.sorvane.invoke(command, {}).catch(() => {}),
    echo: () => echo({ command, args: {} }),
    echoSites: () => echo("sites"),
    echoSitesText: () => echo("sites-text").then((text) => JSON.parse(text)),
  };
  (async () => {
    const times = [];
    for (let i = 0; i < warmup + count; i += 1) {
      const began = performance.now();
      await calls[kind]();
      if (i >= warmup) times.push(performance.now() - began);
    }
    done(times);
  })();`;

async function timeCalls(driven, kind, command = "", count = ROUND_TRIPS) {
  const times = await driven.session.executeAsyncScript(TIME_CALLS, kind, command, count, Math.min(50, count / 10));
  return { median: median(times), p99: quantile(times, 0.99) };
}

function blockerState(siteCount) {
  const sites = Array.from({ length: siteCount }, (_, i) => ({
    id: randomUUID(),
    domain: `site-${i}.example`,
    added_at: "2026-01-02T03:04:05Z",
    block_mode: { mode: "permanent" },
    group_id: "always-blocked",
  }));
  const builtIn = { id: "always-blocked", name: "Always Blocked", schedule: null, session_blocking: false, daily_limit_minutes: null };
  return JSON.stringify(
    { schema_version: 1, enabled: true, groups: [builtIn], sites, daily_used_seconds: {}, daily_used_date: "2026-01-02", group_bypass: {} },
    null,
    2,
  );
}

const COMMANDS = { direct: "list_block_groups", task: "list_blocked_sites", refused: "bench_no_such_command" };

/** Each command with the page as it is, then with its animations paused; the floor's echoes. */
async function measureRoundTrips() {
  const sorvane = await Driven.start(PROGRAMS.sorvane.automation, warmHome({ "blocker.json": blockerState(1000) }));
  const listed = await sorvane.session.executeAsyncScript(
    "const done = arguments[arguments.length - 1]; window.sorvane.invoke('list_blocked_sites', {}).then((s) => done(s.length));",
  );
  if (listed !== 1000) throw new Error(`expected 1000 sites, the program lists ${listed}`);
  const result = { animated: {}, still: {} };
  for (const [key, command] of Object.entries(COMMANDS)) result.animated[key] = await timeCalls(sorvane, "invoke", command);
  await sorvane.session.executeScript(PAUSE_ANIMATIONS);
  for (const [key, command] of Object.entries(COMMANDS)) result.still[key] = await timeCalls(sorvane, "invoke", command);
  await sorvane.stop();
  const floor = await Driven.start(PROGRAMS.floor.automation, warmHome());
  result.echo = await timeCalls(floor, "echo", "echo");
  result.echoSites = await timeCalls(floor, "echoSites", "", ROUND_TRIPS / 5);
  result.echoSitesText = await timeCalls(floor, "echoSitesText", "", ROUND_TRIPS / 5);
  await floor.stop();
  return result;
}

/**
 * One change that saves (a site added to a group, which has no size limit),
 * with `siteCount` sites, the page's animations paused.
 */
async function measureChangeWithSave(siteCount) {
  const sorvane = await Driven.start(PROGRAMS.sorvane.automation, warmHome({ "blocker.json": blockerState(siteCount) }));
  await sorvane.session.executeScript(PAUSE_ANIMATIONS);
  const times = await sorvane.session.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    (async () => {
      const times = [];
      for (let i = 0; i < 30; i += 1) {
        const began = performance.now();
        await window.sorvane.invoke("add_site_to_group", { domain: "added-" + i + ".example", groupId: "always-blocked" });
        times.push(performance.now() - began);
      }
      done(times);
    })();`);
  await sorvane.stop();
  return median(times);
}

async function cpuOver(pids, seconds) {
  const before = cpuSeconds(pids);
  await sleep(seconds * 1000);
  const after = cpuSeconds(pids);
  let used = 0;
  for (const [pid, end] of after) if (before.has(pid)) used += end - before.get(pid);
  return (100 * used) / seconds; // % of one core
}

async function measureCpu() {
  const sorvane = await Driven.start(PROGRAMS.sorvane.automation, warmHome());
  await sleep(5000);
  const idle = await cpuOver(sorvane.tree(), CPU_SECONDS);
  const animations = await sorvane.session.executeScript(PAUSE_ANIMATIONS);
  const idleStill = await cpuOver(sorvane.tree(), CPU_SECONDS);
  await sorvane.session.executeScript(PLAY_ANIMATIONS);
  await sorvane.session.findElement(By.xpath("//button[normalize-space()='Start Focus']")).click();
  await sorvane.session.findElement(By.xpath("//button[normalize-space()='Pause']"));
  const focus = await cpuOver(sorvane.tree(), CPU_SECONDS);
  await sorvane.stop();
  // The page reloads the blocker state on every tick's event: with many sites
  // that reload is what idling costs.
  const busy = await Driven.start(PROGRAMS.sorvane.automation, warmHome({ "blocker.json": blockerState(1000) }));
  await sleep(5000);
  const idleThousand = await cpuOver(busy.tree(), CPU_SECONDS);
  await busy.stop();
  const floor = await Driven.start(PROGRAMS.floor.automation, warmHome());
  await sleep(5000);
  const floorIdle = await cpuOver(floor.tree(), CPU_SECONDS);
  await floor.stop();
  return { idle, idleStill, animations, focus, idleThousand, floorIdle };
}

/** blocker_bench's save of 10,000 sites, in ms (Google Benchmark's real time). */
function measureSave() {
  const bench = path.join(sorvaneBuild, "bin", "blocker_bench");
  try {
    const out = execFileSync(bench, ["--benchmark_filter=^Save/10000$", "--benchmark_format=json"], {
      stdio: ["ignore", "pipe", "ignore"],
    });
    const run = JSON.parse(out.toString()).benchmarks.find((b) => b.run_type === "iteration");
    const toMs = { ns: 1e-6, us: 1e-3, ms: 1, s: 1000 }[run.time_unit];
    return run.real_time * toMs;
  } catch (error) {
    return undefined;
  }
}

// ---- the report ----------------------------------------------------------------------

function machineLine() {
  const load = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  return `${os.cpus().length} cores, load average at the end ${load}`;
}

const skip = new Set((process.env.BENCH_SKIP ?? "").split(",").filter(Boolean));
const report = [];
const line = (text) => {
  report.push(text);
  console.log(text);
};

line(`# Sorvane against the floor, ${new Date().toISOString()}`);
line("");
line("| Measure | Sorvane | Floor | Ratio (aim) |");
line("|---|---|---|---|");
if (!skip.has("startup")) {
  const { sorvane: ours, floor } = await measureStartAndMemory();
  line(`| Start to first frame, median of ${STARTUP_RUNS} (ms) | ${fixed(ours.toFrame, 0)} | ${fixed(floor.toFrame, 0)} | ${ratio(ours.toFrame, floor.toFrame)} (≤ 1.15 ×) |`);
  line(`| Navigation start to first frame, median (ms) | ${fixed(ours.navigationToFrame, 0)} | ${fixed(floor.navigationToFrame, 0)} | ${ratio(ours.navigationToFrame, floor.navigationToFrame)} |`);
  line(`| Memory, summed Pss of ${ours.processes} vs ${floor.processes} processes, median (MiB) | ${fixed(ours.pss)} | ${fixed(floor.pss)} | ${ratio(ours.pss, floor.pss)} (≤ 1.15 ×) |`);
  line(`| Memory, summed Private_Dirty, median (MiB) | ${fixed(ours.private)} | ${fixed(floor.private)} | ${ratio(ours.private, floor.private)} |`);
  console.error(`start-up runs (ms): sorvane ${ours.all.join(", ")}; floor ${floor.all.join(", ")}`);
  console.error(`Pss of each run (MiB): sorvane ${ours.pssRuns.join(", ")}; floor ${floor.pssRuns.join(", ")}`);
  console.error(`Pss by process (MiB), last run: sorvane ${ours.byProcess.join(", ")}; floor ${floor.byProcess.join(", ")}`);
}
if (!skip.has("calls")) {
  const trips = await measureRoundTrips();
  const ms = (t) => `${fixed(t.median, 1)} / ${fixed(t.p99, 1)}`;
  const row = (label, key, floor) =>
    line(`| ${label}, median / p99 (ms) | ${ms(trips.animated[key])}; paused ${ms(trips.still[key])} | ${ms(floor)} | ${ratio(trips.still[key].median, floor.median)} paused |`);
  row("`list_block_groups` (direct), 1,000 sites", "direct", trips.echo);
  row("`list_blocked_sites` (task), 1,000 sites; floor: 1,000 sites as values from JSON", "task", trips.echoSites);
  row("Unknown command, refused at once by the channel", "refused", trips.echo);
  line(`| Floor: 1,000 sites as one JSON text, parsed by the page, median / p99 (ms) | | ${ms(trips.echoSitesText)} | |`);
}
if (!skip.has("cpu")) {
  const cpu = await measureCpu();
  line(`| CPU idle over ${CPU_SECONDS} s, all processes (% of one core) | ${fixed(cpu.idle, 2)} | ${fixed(cpu.floorIdle, 2)} | |`);
  line(`| CPU idle, the page's ${cpu.animations} endless animations paused (% of one core) | ${fixed(cpu.idleStill, 2)} | ${fixed(cpu.floorIdle, 2)} | |`);
  line(`| CPU idle with 1,000 sites (% of one core) | ${fixed(cpu.idleThousand, 2)} | ${fixed(cpu.floorIdle, 2)} | |`);
  line(`| CPU during a focus interval over ${CPU_SECONDS} s (% of one core) | ${fixed(cpu.focus, 2)} | ${fixed(cpu.floorIdle, 2)} (idle) | |`);
}
if (!skip.has("save")) {
  line(`| One save of blocker.json, 10,000 sites (blocker_bench, ms) | ${fixed(measureSave(), 2)} | | |`);
  const small = await measureChangeWithSave(10);
  const large = await measureChangeWithSave(10000);
  line(`| \`add_site_to_group\` round trip incl. its save, 10 vs 10,000 sites (ms) | ${fixed(small, 2)} / ${fixed(large, 2)} | | |`);
}
line("");
line(`Machine: ${machineLine()}.`);
