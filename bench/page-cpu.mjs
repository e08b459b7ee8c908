// CPU used by the whole program (sorvane and WebKit's web and network
// processes) over a measured window, with the timer idle and with a focus
// interval running, with and without reduced motion. The plain program is
// measured, not the automation build: a driven web view carries an inspector
// connection that costs CPU of its own. The space bar reaches the window
// through the X server (xdotool); the tray title, read over D-Bus as a panel
// would, tells when the page is up and when the interval runs.
// Run through bench/page-cpu.sh, which provides the virtual display.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { makeHome, plainBinary, waitFor } from "../e2e/lib/app.mjs";
import { startTrayDesktop } from "../e2e/lib/tray.mjs";

const seconds = Number(process.env.PAGE_CPU_SECONDS ?? 60);
const settleMs = 5000;
const ticksPerSecond = 100; // USER_HZ on Linux

/** CPU ticks used so far by `root` and all its descendants, in all and by process name. */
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
  let total = 0;
  const byName = new Map();
  for (const [pid, info] of table) {
    for (let p = pid; p > 1 && table.has(p); p = table.get(p).parent) {
      if (p === root) {
        total += info.ticks;
        byName.set(info.name, (byName.get(info.name) ?? 0) + info.ticks);
        break;
      }
    }
  }
  return { total, byName };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function measure(pid, label) {
  await sleep(settleMs);
  const before = treeTicks(pid);
  await sleep(seconds * 1000);
  const after = treeTicks(pid);
  const used = (after.total - before.total) / ticksPerSecond;
  const percent = (100 * used) / seconds;
  const parts = [...after.byName].map(([name, ticks]) => {
    const share = (100 * (ticks - (before.byName.get(name) ?? 0))) / ticksPerSecond / seconds;
    return `${name} ${share.toFixed(2)} %`;
  });
  console.log(`${label.padEnd(30)} ${used.toFixed(2).padStart(6)} s CPU in ${seconds} s = ${percent.toFixed(2)} % of one core (${parts.join(", ")})`);
}

/** Presses the space bar in the program's window, through the X server. */
function pressSpace(pid) {
  const windows = execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--pid", String(pid)]).toString().trim().split("\n");
  const window = windows[windows.length - 1];
  execFileSync("xdotool", ["mousemove", "--window", window, "200", "200"]);
  execFileSync("xdotool", ["windowfocus", "--sync", window]);
  execFileSync("xdotool", ["key", "space"]);
}

async function run(reducedMotion) {
  const cleanups = [];
  const t = { after: (fn) => cleanups.push(fn) };
  const home = makeHome();
  try {
    if (reducedMotion) {
      // WebKitGTK answers prefers-reduced-motion from GTK's animation setting.
      const gtkDir = path.join(home.env.XDG_CONFIG_HOME, "gtk-3.0");
      mkdirSync(gtkDir, { recursive: true });
      writeFileSync(path.join(gtkDir, "settings.ini"), "[Settings]\ngtk-enable-animations=false\n");
    }
    const desktop = await startTrayDesktop(t);
    const program = spawn(plainBinary, [], { env: { ...process.env, ...home.env, ...desktop.env }, stdio: "ignore" });
    cleanups.push(() => program.kill("SIGKILL"));
    const tray = await desktop.nextItem(60_000);
    const label = () => desktop.property(tray, "XAyatanaLabel");
    await waitFor(async () => (await label()) === "25:00", { what: "the page to show the idle timer" });

    const suffix = reducedMotion ? ", reduced motion" : "";
    await measure(program.pid, `idle${suffix}`);
    pressSpace(program.pid);
    await waitFor(async () => /^24:5\d$/.test(await label()), { what: "the focus interval to run" });
    await measure(program.pid, `focus running${suffix}`);
  } finally {
    for (const cleanup of cleanups.reverse()) await cleanup();
    rmSync(home.root, { recursive: true, force: true });
  }
}

await run(false);
await run(true);
