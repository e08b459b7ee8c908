// The focus timer in the real program: the timer view, its keys, the focus
// session in the core, the tray title and the view shortcuts.
import test from "node:test";
import assert from "node:assert/strict";
import { Key } from "selenium-webdriver";
import { launch, waitFor } from "../lib/app.mjs";
import { startTrayDesktop } from "../lib/tray.mjs";

const text = (app, selector) => app.run(`return document.querySelector(arguments[0])?.textContent ?? null`, selector);
const clock = (app) => text(app, "time");
const heading = (app) => text(app, "h1");
const pressKeys = (app, ...keys) => app.session.actions({ async: true }).sendKeys(...keys).perform();
const pressWithCtrl = (app, key) =>
  app.session.actions({ async: true }).keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
const sessionActive = async (app) => (await app.invoke("get_blocker_status")).session_active;

/** Moves the page's wall clock by `ms` from now on (the timer reads Date.now() at every reading). */
const moveClock = (app, ms) =>
  app.run(
    `const shift = arguments[0]; const now = Date.now.bind(Date);
     Date.now = () => now() + shift;`,
    ms,
  );

async function toast(app) {
  return waitFor(
    () => app.run(`return [...document.querySelectorAll('[role=status][aria-live=polite]')].map(e => e.textContent).join('|') || null`),
    { what: "a toast" },
  );
}

test("space starts a focus interval: the core's session opens, the tray counts down, pausing holds it", async (t) => {
  const desktop = await startTrayDesktop(t);
  const app = await launch(t, { env: desktop.env });
  const tray = await desktop.nextItem();

  assert.equal(await clock(app), "25:00");
  assert.equal(await text(app, ".timer-status"), "ready");
  await waitFor(async () => (await desktop.property(tray, "XAyatanaLabel")) === "25:00", { what: "the idle tray title" });
  assert.equal(await sessionActive(app), false);

  await pressKeys(app, Key.SPACE);
  await waitFor(async () => (await text(app, ".timer-status")) === "in flow", { what: "the running label" });
  await waitFor(() => sessionActive(app), { what: "the core's focus session" });
  // This program has no blocker helper: the core opens the session but reports the helper unreachable.
  assert.equal(await toast(app), "Focus started · blocker unavailable");
  const counting = await waitFor(
    async () => {
      const label = await desktop.property(tray, "XAyatanaLabel");
      return /^24:5\d$/.test(label) && label;
    },
    { what: "the tray title to count down" },
  );
  assert.match(counting, /^24:5\d$/);

  await pressKeys(app, Key.SPACE);
  await waitFor(async () => (await text(app, ".timer-status")) === "paused", { what: "the paused label" });
  const held = await clock(app);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.equal(await clock(app), held);
  assert.equal(await desktop.property(tray, "XAyatanaLabel"), held);
  assert.equal(await sessionActive(app), true, "pausing keeps the focus session");

  await app.session.findElement({ xpath: "//button[normalize-space()='Reset']" }).click();
  await waitFor(async () => !(await sessionActive(app)), { what: "the focus session to close on reset" });
  assert.equal(await clock(app), "25:00");
});

test("a focus interval that runs out concludes, logs, closes the session and moves to the break", async (t) => {
  const app = await launch(t);
  await pressKeys(app, Key.SPACE);
  await waitFor(() => sessionActive(app), { what: "the core's focus session" });

  await moveClock(app, 1500 * 1000);
  await waitFor(async () => (await text(app, ".timer-status")) === "focus complete", { what: "the concluding state" });
  assert.equal(await clock(app), "00:00");
  assert.match(await text(app, ".keyboard-hint"), /^press S to skip · auto-continues in [0-7]s$/);
  const log = JSON.parse(await app.run(`return localStorage.getItem("sorvane.sessionLog.v1")`));
  assert.deepEqual(log.map((r) => [r.focusSeconds, r.completed]), [[1500, true]]);

  await waitFor(async () => (await text(app, ".timer-status")) === "break ready", { timeoutMs: 10000, what: "the break" });
  assert.equal(await heading(app), "Break");
  assert.equal(await clock(app), "05:00");
  assert.equal(
    await app.run(`return document.querySelector('[aria-label$="intervals complete"]').getAttribute('aria-label')`),
    "1 of 4 intervals complete",
  );
  await waitFor(async () => !(await sessionActive(app)), { what: "the focus session to close with the phase" });
});

test("the header counts the sites armed for focus, and the core arms them when focus starts", async (t) => {
  const app = await launch(t);
  const group = await app.invoke("add_block_group", { name: "During Focus", sessionBlocking: true });
  await app.invoke("add_site_to_group", { domain: "example.com", groupId: group.id });
  await app.invoke("add_site_to_group", { domain: "example.org", groupId: group.id });

  // The core's next tracking event makes the page count again.
  await waitFor(() => app.run(`return !!document.querySelector('[aria-label="2 sites armed during focus"]')`), {
    what: "the armed count in the header",
  });
  await pressKeys(app, Key.SPACE);
  await waitFor(() => sessionActive(app), { what: "the core's focus session" });
  const status = await app.invoke("get_blocker_status");
  assert.equal(status.active_domain_count, 2);
  assert.equal(await toast(app), "Focus started · blocker unavailable");
});

test("Ctrl+2 from a text field does nothing; from the settings view it opens the blocker", async (t) => {
  const app = await launch(t);
  await app.run(`const field = document.createElement("input"); field.id = "probe-field"; document.body.append(field); field.focus();`);
  await pressWithCtrl(app, "2");
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(await clock(app), "25:00");

  await app.run(`document.getElementById("probe-field").remove()`);
  await pressWithCtrl(app, ",");
  await waitFor(async () => (await heading(app)) === "Settings", { what: "the settings view" });
  await pressWithCtrl(app, "2");
  await waitFor(async () => (await heading(app)) === "Blocker", { what: "the blocker view" });
  await pressKeys(app, Key.ESCAPE);
  await pressWithCtrl(app, "1");
  await waitFor(async () => (await clock(app)) === "25:00", { what: "the timer view" });
});

test("space on a focused Pause button pauses once; S skips the concluding hold", async (t) => {
  const app = await launch(t);
  await pressKeys(app, Key.SPACE);
  await waitFor(async () => (await text(app, ".timer-status")) === "in flow", { what: "the running label" });
  const pause = await app.session.findElement({ xpath: "//button[normalize-space()='Pause']" });
  await app.run(`arguments[0].focus()`, pause);
  await pressKeys(app, Key.SPACE);
  await waitFor(async () => (await text(app, ".timer-status")) === "paused", { what: "the paused label" });
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await text(app, ".timer-status"), "paused", "one press, one action");

  await pressKeys(app, Key.SPACE);
  await waitFor(async () => (await text(app, ".timer-status")) === "in flow", { what: "running again" });
  await moveClock(app, 1500 * 1000);
  await waitFor(async () => (await text(app, ".timer-status")) === "focus complete", { what: "the concluding state" });
  await pressKeys(app, "s");
  await waitFor(async () => (await text(app, ".timer-status")) === "break ready", { timeoutMs: 3000, what: "the break at once" });
});

test("a clicked button keeps the focus but not the next action: Space after Extend pauses, Space in the hold does nothing", async (t) => {
  const app = await launch(t);
  const status = () => text(app, ".timer-status");
  const click = async (name) => app.session.findElement({ xpath: `//button[normalize-space()='${name}']` }).click();
  const loggedRecords = async () =>
    JSON.parse((await app.run(`return localStorage.getItem("sorvane.sessionLog.v1")`)) ?? "[]").length;

  await pressKeys(app, Key.SPACE);
  await waitFor(async () => (await status()) === "in flow", { what: "the running label" });
  await moveClock(app, 1500 * 1000);
  await waitFor(async () => (await status()) === "focus complete", { what: "the concluding hold" });
  const recordsAtEnd = await loggedRecords();

  // WebKitGTK focuses the clicked button; the "End" that takes its place must not take the next Space.
  await click("Extend +5 min");
  await waitFor(async () => (await status()) === "in flow", { what: "the extended interval" });
  await pressKeys(app, Key.SPACE);
  await waitFor(async () => (await status()) === "paused", { what: "Space to pause" });
  assert.equal(await loggedRecords(), recordsAtEnd, "nothing was logged as ended");
  assert.equal(await sessionActive(app), true, "the focus session stays open");

  // Resumed by mouse, then run out again: Space in the hold neither starts the break nor skips.
  await click("Resume");
  await waitFor(async () => (await status()) === "in flow", { what: "running again" });
  await moveClock(app, 301 * 1000);
  await waitFor(async () => (await status()) === "focus complete", { what: "the second hold" });
  await pressKeys(app, Key.SPACE);
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await status(), "focus complete");
});
