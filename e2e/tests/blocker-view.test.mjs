// The blocker view in the real program, whose helper is never ready: the
// install banner and its answer, and a site added from a card.
import test from "node:test";
import assert from "node:assert/strict";
import { By, Key } from "selenium-webdriver";
import { launch, waitFor } from "../lib/app.mjs";
import {
  blockerFile,
  buttonNamed,
  click,
  find,
  openBlocker,
  pageText,
  shot,
  waitForText,
} from "./blocker-view-page.mjs";

test("the helper banner's install ends in the platform's answer", async (t) => {
  const app = await launch(t);
  await openBlocker(app);
  await waitForText(app, "Sorvane needs one-time permission to install a local helper. Your browsing data is never read.");
  const text = await pageText(app);
  assert.ok(!text.includes("Block during focus"), "no quick add without a ready helper");
  assert.ok(!text.includes("Enforcing") && !text.includes("Last sync failed"), "no status panel without a ready helper");
  assert.ok(!text.includes("Reinstall Helper") && !text.includes("Uninstall Helper"));
  await shot(app, "blocker-banner");

  await click(app, buttonNamed("Install Helper"));
  await find(app, By.css('[role="dialog"][aria-label="Set Up Sorvane Blocker"]'));
  await waitForText(app, "One-time authorization required");
  await shot(app, "blocker-setup-dialog");
  await click(app, buttonNamed("Set Up Now"));

  await waitForText(app, "Authorization was dismissed; the helper was not installed.");
  assert.equal((await app.session.findElements(By.css('[role="dialog"]'))).length, 0);
  assert.equal(await (await find(app, buttonNamed("Install Helper"))).isEnabled(), true);
  await shot(app, "blocker-install-failed");
});

test("a site added from a card's row shows in the card and in blocker.json", async (t) => {
  const app = await launch(t);
  await openBlocker(app);
  await click(app, buttonNamed("Expand Always Blocked"));
  await waitForText(app, "No sites here yet.");
  const row = await find(app, By.css('input[placeholder="Add domain…"]'));
  await row.sendKeys("  News.Example.COM ", Key.ENTER);
  await find(app, buttonNamed("Remove news.example.com"));
  assert.equal(await row.getAttribute("value"), "");
  const site = await waitFor(() => blockerFile(app).sites.find((candidate) => candidate.domain === "news.example.com"), {
    what: "the site in blocker.json",
  });
  assert.equal(site.group_id, "always-blocked");
  await waitForText(app, "In a browser with the Sorvane extension, blocked sites show its block page.");
  await shot(app, "blocker-card-site");

  // Still there after the core's next reload, and after leaving and coming back.
  await app.session.actions().sendKeys(Key.ESCAPE).perform();
  await openBlocker(app);
  await click(app, buttonNamed("Expand Always Blocked"));
  await find(app, buttonNamed("Remove news.example.com"));
});
