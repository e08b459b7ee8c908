// CPU used by the plain program (sorvane and WebKit's web and network
// processes) against two floors of its stack, in one run: the floor program
// on a static page, and the same program on a page that redraws a countdown
// and a ring once a second (`floor --ticking`). Each round measures, one
// program at a time: the static floor, the ticking floor, the ticking floor
// minimised, and Sorvane idle on the timer view, with a focus interval
// running, and running while minimised. While Sorvane is measured, a second
// ticking floor runs beside it and is measured over the same seconds, which
// gives a ratio that the machine's drifting speed does not blur. Rounds are
// repeated so that a change of the machine's load reaches all of them alike;
// the summary gives the median of each figure over the rounds, split by
// process.
//
// The plain programs are measured, not the automation builds: a driven web
// view carries an inspector connection that costs CPU of its own. The space
// bar and the minimising reach the window through the X server (xdotool, with
// a window manager running); the tray title, read over D-Bus as a panel would,
// tells when Sorvane's page is up and when the interval runs, and that it goes
// on counting while the window is minimised.
// Run through bench/page-cpu.sh, which provides the display.
import { execFileSync, spawn } from "node:child_process";
import { readFileSync, readdirSync, rmSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { makeHome, plainBinary, waitFor } from "../e2e/lib/app.mjs";
import { startTrayDesktop } from "../e2e/lib/tray.mjs";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const floorBinary = path.join(path.resolve(repo, process.env.FLOOR_BUILD_DIR ?? "build-floor"), "floor");
const seconds = Number(process.env.PAGE_CPU_SECONDS ?? 30);
const rounds = Number(process.env.PAGE_CPU_ROUNDS ?? 3);
// "sorvane" measures Sorvane alone, to try a change of the page quickly.
const only = process.env.PAGE_CPU_ONLY ?? "";
// Each window starts 15 s after its state is reached, so that it holds the
// state itself and not the way into it: a page's first seconds (fonts, the
// script's first compilation) and a focus interval's start (the header's
// fade, the ring's cross-fades, the session's toast and calls) are over by
// then. The same wait is taken for the floors.
const settleMs = Number(process.env.PAGE_CPU_SETTLE_SECONDS ?? 15) * 1000;
const ticksPerSecond = 100; // USER_HZ on Linux

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

/** Which of the three processes a process name is. */
function role(name) {
  if (name.startsWith("WebKitWebProces")) return "web";
  if (name.startsWith("WebKitNetworkPr")) return "network";
  return "program";
}

/** CPU ticks used so far by `root` and all its descendants, by role. */
function treeTicks(root) {
  const table = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      table.set(Number(entry), { name, parent: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone meanwhile
    }
  }
  const byRole = { program: 0, web: 0, network: 0 };
  for (const [pid, info] of table) {
    for (let p = pid; p > 1 && table.has(p); p = table.get(p).parent) {
      if (p === root) {
        byRole[role(info.name)] += info.ticks;
        break;
      }
    }
  }
  return byRole;
}

/**
 * The figures of each state, one per round: { total, program, web, network }
 * in % of one core, and for Sorvane `against`, its total over that of the
 * ticking floor running beside it in the same window.
 */
const results = new Map();

/**
 * CPU of `pid` over one window; with `beside`, the pid of a ticking floor
 * running at the same time, also the ratio of the two. The machine's speed
 * drifts by tens of per cent over minutes (a shared virtual machine), so a
 * ratio is only sound between figures taken over the same seconds.
 */
async function measure(pid, label, beside = null) {
  await sleep(settleMs);
  const before = treeTicks(pid);
  const besideBefore = beside === null ? null : treeTicks(beside);
  await sleep(seconds * 1000);
  const after = treeTicks(pid);
  const figure = shares(before, after);
  if (beside !== null) figure.against = figure.total / shares(besideBefore, treeTicks(beside)).total;
  if (!results.has(label)) results.set(label, []);
  results.get(label).push(figure);
  const split = ["program", "web", "network"].map((key) => `${key} ${figure[key].toFixed(2)}`).join(", ");
  const against = figure.against === undefined ? "" : `, ${figure.against.toFixed(2)} × the floor beside it`;
  console.log(
    `  ${label.padEnd(34)} ${figure.total.toFixed(2).padStart(5)} % of one core (${split}${against}); load ${loadAverage()}`,
  );
}

function shares(before, after) {
  const share = (key) => (100 * (after[key] - before[key])) / ticksPerSecond / seconds;
  const figure = { program: share("program"), web: share("web"), network: share("network") };
  figure.total = figure.program + figure.web + figure.network;
  return figure;
}

/** The program's top-level window, found through the X server. */
function windowOf(pid) {
  const found = execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--pid", String(pid)]);
  return found.toString().trim().split("\n").at(-1);
}

/** Presses the space bar in the program's window. */
function pressSpace(window) {
  execFileSync("xdotool", ["mousemove", "--window", window, "200", "200"]);
  execFileSync("xdotool", ["windowactivate", "--sync", window], { stdio: "ignore" });
  execFileSync("xdotool", ["key", "space"]);
}

const minimise = (window) => execFileSync("xdotool", ["windowminimize", "--sync", window]);

async function measureFloor(args, label) {
  const cleanups = [];
  const home = makeHome();
  // On a session bus as Sorvane is: with one, WebKit also serves the page's
  // accessibility tree on the desktop's accessibility bus, as it would for a user.
  const desktop = await startTrayDesktop({ after: (fn) => cleanups.push(fn) });
  const program = spawn(floorBinary, args, { env: { ...process.env, ...home.env, ...desktop.env }, stdio: "ignore" });
  try {
    const window = windowOf(program.pid);
    await measure(program.pid, label);
    if (args.includes("--ticking")) {
      minimise(window);
      await measure(program.pid, `${label}, minimised`);
    }
  } finally {
    program.kill("SIGKILL");
    for (const cleanup of cleanups.reverse()) await cleanup();
    rmSync(home.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    await sleep(500);
  }
}

async function measureSorvane() {
  const cleanups = [];
  const t = { after: (fn) => cleanups.push(fn) };
  const home = makeHome();
  const floorHome = makeHome();
  try {
    // The ticking floor runs beside Sorvane, on a bus and a data home of its own.
    const floorDesktop = await startTrayDesktop(t);
    const floor = spawn(floorBinary, ["--ticking"], {
      env: { ...process.env, ...floorHome.env, ...floorDesktop.env },
      stdio: "ignore",
    });
    cleanups.push(() => floor.kill("SIGKILL"));
    const desktop = await startTrayDesktop(t);
    const program = spawn(plainBinary, [], { env: { ...process.env, ...home.env, ...desktop.env }, stdio: "ignore" });
    cleanups.push(() => program.kill("SIGKILL"));
    const tray = await desktop.nextItem(60_000);
    const label = () => desktop.property(tray, "XAyatanaLabel");
    await waitFor(async () => (await label()) === "25:00", { timeoutMs: 60_000, what: "the page to show the idle timer" });
    const window = windowOf(program.pid);

    await measure(program.pid, "Sorvane idle, timer view", floor.pid);
    pressSpace(window);
    await waitFor(async () => /^24:5\d$/.test(await label()), { what: "the focus interval to run" });
    await measure(program.pid, "Sorvane focus running", floor.pid);
    minimise(window);
    const before = await label();
    await measure(program.pid, "Sorvane focus running, minimised", floor.pid);
    const after = await label();
    if (after === before) throw new Error(`the tray title stopped at ${before} while the window was minimised`);
  } finally {
    for (const cleanup of cleanups.reverse()) await cleanup();
    // WebKit's processes may still write their caches for a moment after the program is killed.
    rmSync(home.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    rmSync(floorHome.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    await sleep(500);
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function summary() {
  const ticking = median((results.get("floor, ticking page") ?? [{ total: NaN }]).map((f) => f.total));
  console.log(`\nMedians over ${rounds} rounds of ${seconds} s (% of one core):\n`);
  console.log(
    "| State | Total | Program | Web | Network | Against the ticking floor alone | Against the ticking floor beside it | Rounds |",
  );
  console.log("|---|---:|---:|---:|---:|---:|---:|---|");
  for (const [label, figures] of results) {
    const of = (key) => median(figures.map((f) => f[key])).toFixed(2);
    const total = median(figures.map((f) => f.total));
    const all = figures.map((f) => f.total.toFixed(2)).join(", ");
    const beside = figures[0].against === undefined ? "—" : `${of("against")} ×`;
    console.log(
      `| ${label} | ${total.toFixed(2)} | ${of("program")} | ${of("web")} | ${of("network")} | ${(total / ticking).toFixed(2)} × | ${beside} | ${all} |`,
    );
  }
}

// Iconifying a window needs a window manager; the virtual display has none.
const windowManager = spawn("openbox", [], { stdio: "ignore" });
await sleep(1000);
try {
  for (let round = 1; round <= rounds; round += 1) {
    console.log(`round ${round} of ${rounds}, load average ${loadAverage()}`);
    // The order turns each round, so that no program always runs first.
    const steps = [
      () => measureFloor([], "floor, static page"),
      () => measureFloor(["--ticking"], "floor, ticking page"),
      () => measureSorvane(),
    ].slice(only === "sorvane" ? 2 : 0);
    for (let i = 0; i < steps.length; i += 1) await steps[(i + round - 1) % steps.length]();
  }
  summary();
} finally {
  windowManager.kill();
}
