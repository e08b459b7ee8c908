// The insights view in the real program, reading the session log from local storage.
import test from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { By, Key, until } from "selenium-webdriver";
import { launch, waitFor } from "../lib/app.mjs";

async function press(app, key) {
  await app.session.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
}

async function openInsights(app) {
  await press(app, "3");
  await app.session.wait(until.elementLocated(By.css('[aria-label^="Focus score: "]')), 15000);
}

test("a completed interval in the session log shows in today's figures and the week", async (t) => {
  const app = await launch(t);
  await openInsights(app);
  const empty = await app.session.findElement(By.css('[aria-label^="Focus score: "]'));
  assert.equal(await empty.getAttribute("aria-label"), "Focus score: 0 of 100");

  await app.run(
    `localStorage.setItem("sorvane.sessionLog.v1", JSON.stringify([
       { endedAt: Date.now() - 60000, focusSeconds: 1500, completed: true },
       { endedAt: Date.now() - 30000, focusSeconds: 300, completed: false }
     ]))`,
  );
  // The log is read when the view is built: leave and come back.
  await press(app, "1");
  await openInsights(app);

  const ring = await app.session.findElement(By.css('[aria-label^="Focus score: "]'));
  assert.equal(await ring.getAttribute("aria-label"), "Focus score: 65 of 100");
  const text = await app.run("return document.body.innerText");
  assert.match(text, /30m\s+Focused/i);
  assert.match(text, /1\s+Intervals completed/i);
  assert.match(text, /0\s+Blocks caught/i);
  assert.ok(text.includes("No blocked attempts yet."));
  const today = await app.session.findElement(By.css('[aria-label$="(today): 1 interval"]'));
  assert.equal(await today.getCssValue("height"), "70px");
  if (process.env.SORVANE_E2E_SHOTS) await app.screenshot(path.join(process.env.SORVANE_E2E_SHOTS, "insights.png"));
});
