// CPU used by the whole program (sorvane and WebKit's web and network
// processes) over a measured window, with the timer idle and with a focus
// interval running, with and without reduced motion. Run through
// bench/page-cpu.sh, which provides the virtual display.
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { App, makeHome, waitFor } from "../e2e/lib/app.mjs";

const seconds = Number(process.env.PAGE_CPU_SECONDS ?? 60);
const settleMs = 5000;
const ticksPerSecond = 100; // USER_HZ on Linux

/** Parent of every living process, by id. */
function parents() {
  const map = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      map.set(Number(entry), { parent: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone meanwhile
    }
  }
  return map;
}

/** CPU ticks used so far by the given processes and all their descendants. */
function treeTicks(roots) {
  const table = parents();
  let total = 0;
  for (const [pid, info] of table) {
    for (let p = pid; p > 1 && table.has(p); p = table.get(p).parent) {
      if (roots.includes(p)) {
        total += info.ticks;
        break;
      }
    }
  }
  return total;
}

async function measure(app, label) {
  await new Promise((resolve) => setTimeout(resolve, settleMs));
  const roots = app.driver.programs();
  const before = treeTicks(roots);
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const used = (treeTicks(roots) - before) / ticksPerSecond;
  const percent = (100 * used) / seconds;
  console.log(`${label.padEnd(34)} ${used.toFixed(2).padStart(6)} s CPU in ${seconds} s = ${percent.toFixed(2)} % of one core`);
  return percent;
}

async function run(reducedMotion) {
  const home = makeHome();
  if (reducedMotion) {
    // WebKitGTK answers prefers-reduced-motion from GTK's animation setting.
    const gtkDir = path.join(home.env.XDG_CONFIG_HOME, "gtk-3.0");
    mkdirSync(gtkDir, { recursive: true });
    writeFileSync(path.join(gtkDir, "settings.ini"), "[Settings]\ngtk-enable-animations=false\n");
  }
  const app = new App({ home });
  try {
    await app.start();
    const reduced = await app.run(`return matchMedia("(prefers-reduced-motion: reduce)").matches`);
    if (reduced !== reducedMotion) throw new Error(`prefers-reduced-motion is ${reduced}, wanted ${reducedMotion}`);
    const suffix = reducedMotion ? ", reduced motion" : "";
    await measure(app, `idle${suffix}`);
    await app.session.actions({ async: true }).sendKeys(Key.SPACE).perform();
    await waitFor(() => app.run(`return document.querySelector(".timer-status")?.textContent === "in flow"`), {
      what: "the focus interval to run",
    });
    await measure(app, `focus running${suffix}`);
  } finally {
    await app.stop();
  }
}

await run(false);
await run(true);
