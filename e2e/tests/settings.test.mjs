// The settings in the real program: the store "settings.json" and the local
// copy, across restarts.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { DEFAULT_SETTINGS, launch, waitFor } from "../lib/app.mjs";

const clock = (app) => app.run(`return document.querySelector("time")?.textContent ?? null`);
const localCopy = async (app) => JSON.parse(await app.run(`return localStorage.getItem("sorvane.settings.v1")`));
const storedCopy = (app) => {
  try {
    return JSON.parse(readFileSync(path.join(app.dataDir, "settings.json"), "utf8")).pomodoro;
  } catch {
    return undefined;
  }
};

async function openSettings(app) {
  await app.session.actions({ async: true }).keyDown(Key.CONTROL).sendKeys(",").keyUp(Key.CONTROL).perform();
  await waitFor(() => app.run(`return document.querySelector("h1")?.textContent === "Settings"`), {
    what: "the settings view",
  });
}

const button = (app, name) => app.session.findElement({ css: `[aria-label="${name}"]` });

test("first run: the defaults are shown and written to both copies", async (t) => {
  const app = await launch(t);
  assert.equal(await clock(app), "25:00");
  await waitFor(() => storedCopy(app), { what: "settings.json to be written" });
  assert.deepEqual(storedCopy(app), DEFAULT_SETTINGS);
  assert.deepEqual(await localCopy(app), DEFAULT_SETTINGS);
});

// A view's entrance is timed from when it was put into the page; it must still
// play to the end in the engine, at start and for a view opened later.
const fadedIn = (app) =>
  app.run(`const view = document.querySelector(".view-enter");
    return !!view && view.classList.contains("is-shown") && getComputedStyle(view).opacity === "1"`);

test("the timer view at start and the settings view when opened fade in fully", async (t) => {
  const app = await launch(t);
  await waitFor(() => fadedIn(app), { what: "the timer view to fade in" });
  await openSettings(app);
  await waitFor(() => fadedIn(app), { what: "the settings view to fade in" });
});

test("a changed setting is saved at once and survives a restart", async (t) => {
  const app = await launch(t);
  await openSettings(app);
  await button(app, "Increase Focus. Use arrow keys to adjust.").click();
  const lockdown = await app.session.findElement({ css: '[role="switch"][aria-label="Commitment Lockdown"]' });
  await lockdown.click();
  assert.equal(await lockdown.getAttribute("aria-checked"), "true");
  await waitFor(() => storedCopy(app)?.focusMinutes === 30 && storedCopy(app)?.commitmentLockdown === true, {
    what: "settings.json to hold the change",
  });

  await app.restart();
  assert.equal(await clock(app), "30:00");
  await openSettings(app);
  const again = await app.session.findElement({ css: '[role="switch"][aria-label="Commitment Lockdown"]' });
  assert.equal(await again.getAttribute("aria-checked"), "true");
});

test("the store wins over the local copy, which is rewritten from it", async (t) => {
  const app = await launch(t, {
    files: { "settings.json": JSON.stringify({ pomodoro: { focusMinutes: 50, keptField: "x" } }) },
  });
  await waitFor(async () => (await clock(app)) === "50:00", { what: "the stored focus length" });
  await waitFor(async () => (await localCopy(app))?.focusMinutes === 50, { what: "the local copy to follow" });
  assert.equal((await localCopy(app)).keptField, "x");

  // A stale local copy does not overwrite the store at the next start.
  await app.run(`localStorage.setItem("sorvane.settings.v1", JSON.stringify({ focusMinutes: 10 }))`);
  await app.restart();
  await waitFor(async () => (await clock(app)) === "50:00", { what: "the store to win again" });
  assert.equal(storedCopy(app).focusMinutes, 50);
});

test("arrow keys step a focused stepper button and switch a focused switch", async (t) => {
  const app = await launch(t);
  await openSettings(app);
  const increase = await button(app, "Increase Break. Use arrow keys to adjust.");
  await app.run(`arguments[0].focus()`, increase);
  await app.session.actions({ async: true }).sendKeys(Key.ARROW_UP, Key.ARROW_UP, Key.ARROW_DOWN).perform();
  await waitFor(() => storedCopy(app)?.breakMinutes === 6, { what: "Break to be 6" });

  const sound = await app.session.findElement({ css: '[role="switch"][aria-label="Sound"]' });
  await app.run(`arguments[0].focus()`, sound);
  await app.session.actions({ async: true }).sendKeys(Key.ARROW_RIGHT).perform();
  assert.equal(await sound.getAttribute("aria-checked"), "true");
  await app.session.actions({ async: true }).sendKeys(Key.SPACE).perform();
  assert.equal(await sound.getAttribute("aria-checked"), "false");
  await app.session.actions({ async: true }).sendKeys(Key.ENTER).perform();
  assert.equal(await sound.getAttribute("aria-checked"), "true");
  await waitFor(() => storedCopy(app)?.soundEnabled === true, { what: "Sound to be saved on" });
});
