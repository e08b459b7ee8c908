// The program as a desktop citizen: it starts at login when the user asks,
// and tells the desktop when a phase ends while its window is not in front.
import test from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { Key } from "selenium-webdriver";
import { automationBinary, launch, waitFor } from "../lib/app.mjs";
import { startNotificationDesktop } from "../lib/notifications.mjs";

const run = promisify(execFile);
const xWindow = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "lib", "x_window.py");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function openSettings(app) {
  await app.session.actions({ async: true }).keyDown(Key.CONTROL).sendKeys(",").keyUp(Key.CONTROL).perform();
  await waitFor(() => app.run(`return document.querySelector("h1")?.textContent === "Settings"`), {
    what: "the settings view",
  });
}

const loginSwitch = (app) => app.session.findElement({ css: '[role="switch"][aria-label="Start at login"]' });
const checked = async (app) => (await (await loginSwitch(app)).getAttribute("aria-checked")) === "true";

test("Start at login writes and removes the autostart entry, and shows it after a restart", async (t) => {
  const app = await launch(t);
  const entry = path.join(app.home.env.XDG_CONFIG_HOME, "autostart", "com.kelo.sorvane.desktop");
  await openSettings(app);
  assert.equal(await checked(app), false);
  assert.equal(existsSync(entry), false);

  await (await loginSwitch(app)).click();
  await waitFor(() => existsSync(entry), { what: "the autostart entry" });
  const text = readFileSync(entry, "utf8");
  // The build folder is not in PATH, so the entry names the program by its path.
  assert.ok(text.split("\n").includes(`Exec=${automationBinary}`), text);
  assert.match(text, /^X-GNOME-Autostart-enabled=true$/m);
  assert.match(text, /^\[Desktop Entry\]$/m);

  await app.restart();
  await openSettings(app);
  await waitFor(() => checked(app), { what: "the switch to show the entry on disk" });

  await (await loginSwitch(app)).click();
  await waitFor(() => !existsSync(entry), { what: "the entry to go" });
  await app.restart();
  await openSettings(app);
  await sleep(500); // the reading arrives at once; give a wrong one time to show
  assert.equal(await checked(app), false);
});

/** Moves the page's wall clock by `ms` from now on (the timer reads Date.now() at every reading). */
const moveClock = (app, ms) =>
  app.run(`const shift = arguments[0]; const now = Date.now.bind(Date); Date.now = () => now() + shift;`, ms);
const status = (app) => app.run(`return document.querySelector(".timer-status")?.textContent ?? null`);
const pageHasFocus = (app) => app.run(`return document.hasFocus()`);
const windowShown = async () => (await run("/usr/bin/python3", [xWindow, "shown", "sorvane"])).stdout.trim() === "true";

test("a phase end with the window in the background sends one notification; clicking it brings the window back", async (t) => {
  const desktop = await startNotificationDesktop(t);
  const app = await launch(t, { env: desktop.env });
  await app.session.actions({ async: true }).sendKeys(" ").perform();
  await waitFor(async () => (await status(app)) !== "ready", { what: "the focus interval to start" });

  // Minimised away: the window is not in front.
  await run("/usr/bin/python3", [xWindow, "hide", "sorvane"]);
  await waitFor(async () => !(await windowShown()), { what: "the window to go" });
  await moveClock(app, 1500 * 1000);
  const [notice] = await desktop.waitForCount(1);
  assert.equal(notice.summary, "Focus complete");
  assert.equal(notice.body, "Time for a 5-minute break.");
  assert.ok(notice.actions.includes("default"), `a click has an action: ${notice.actions}`);
  await sleep(2000);
  assert.equal(desktop.shown.length, 1, "one notification per phase end");

  desktop.click(notice.id);
  await waitFor(windowShown, { what: "the click to bring the window back" });
  await waitFor(() => pageHasFocus(app), { what: "the window to be in front" });

  // In front: the break's end needs no notification.
  await waitFor(async () => (await status(app)) === "break ready", { timeoutMs: 20000, what: "the break to be ready" });
  await app.session.actions({ async: true }).sendKeys(" ").perform();
  await waitFor(async () => (await status(app)) !== "break ready", { what: "the break to start" });
  await moveClock(app, 300 * 1000);
  await waitFor(async () => (await status(app)) === "break complete", { what: "the break to end" });
  await sleep(2000);
  assert.equal(desktop.shown.length, 1, "no notification while the window is in front");
});
