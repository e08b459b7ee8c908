// The blocker view in the real program, whose helper is never ready: the
// install banner, groups made, edited and deleted through the editor, sites
// added from a card, and a daily limit's allowance block.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { By, Key, until } from "selenium-webdriver";
import { launch, waitFor } from "../lib/app.mjs";

const WAIT_MS = 15000;

/** An XPath string literal for any text. */
function literal(text) {
  if (!text.includes("'")) return `'${text}'`;
  return `concat('${text.split("'").join(`', "'", '`)}')`;
}

const buttonNamed = (name) =>
  By.xpath(`//button[normalize-space(.)=${literal(name)} or @aria-label=${literal(name)}]`);
const labelled = (text) => By.xpath(`//label[normalize-space(.)=${literal(text)}]`);

async function find(app, locator) {
  return app.session.wait(until.elementLocated(locator), WAIT_MS);
}

async function click(app, locator) {
  await (await find(app, locator)).click();
}

async function pageText(app) {
  return app.run("return document.body.textContent");
}

async function waitForText(app, text) {
  return waitFor(async () => (await pageText(app)).includes(text), { what: `the text ${JSON.stringify(text)}` });
}

async function waitForNoText(app, text) {
  return waitFor(async () => !(await pageText(app)).includes(text), { what: `${JSON.stringify(text)} to go` });
}

function blockerFile(app) {
  return JSON.parse(readFileSync(path.join(app.dataDir, "blocker.json"), "utf8"));
}

async function openBlocker(app) {
  await app.session.actions().keyDown(Key.CONTROL).sendKeys("2").keyUp(Key.CONTROL).perform();
  await find(app, buttonNamed("New Group"));
}

/** Writes a screenshot when SORVANE_E2E_SHOTS names a folder, for a person to look at. */
async function shot(app, name) {
  if (process.env.SORVANE_E2E_SHOTS) await app.screenshot(path.join(process.env.SORVANE_E2E_SHOTS, `${name}.png`));
}

test("the helper banner's install ends in the platform's answer", async (t) => {
  const app = await launch(t);
  await openBlocker(app);
  await waitForText(app, "Sorvane needs one-time permission to install a local helper and certificate.");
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

  await waitForText(app, "Windows helper installation not yet implemented");
  assert.equal((await app.session.findElements(By.css('[role="dialog"]'))).length, 0);
  assert.equal(await (await find(app, buttonNamed("Install Helper"))).isEnabled(), true);
  await shot(app, "blocker-install-failed");
});

test("a group is created, edited and deleted through the editor", async (t) => {
  const app = await launch(t);
  await openBlocker(app);

  await click(app, buttonNamed("New Group"));
  const name = await find(app, By.id("group-name"));
  await waitFor(async () => (await app.run("return document.activeElement && document.activeElement.id")) === "group-name", {
    what: "the name field to take the focus",
  });
  await name.sendKeys("  Social  ");
  await click(app, labelled("Also block during Focus sessions"));
  await click(app, buttonNamed("Preset"));
  await click(app, buttonNamed("15m"));
  await shot(app, "blocker-editor-new");
  await click(app, buttonNamed("Create Group"));
  await waitForNoText(app, "Create a new blocking group");

  const created = await waitFor(() => blockerFile(app).groups.find((group) => group.name === "Social"), {
    what: "the group in blocker.json",
  });
  assert.equal(created.session_blocking, true);
  assert.equal(created.daily_limit_minutes, 15);
  assert.equal(created.schedule, null);
  await waitForText(app, "During Focus sessions");
  await waitForText(app, "15m / day");

  // Its daily limit shows the allowance block once the card is open.
  await click(app, buttonNamed("Expand Social"));
  await waitForText(app, "Daily Allowance");
  await waitForText(app, "15 / 15m left");
  await waitForText(app, "15:00");
  await waitForText(app, "0:00 used");
  await shot(app, "blocker-allowance");

  await click(app, buttonNamed("Edit"));
  const editName = await find(app, By.id("group-name"));
  assert.equal(await editName.getAttribute("value"), "Social");
  await editName.clear();
  await editName.sendKeys("Evenings");
  await click(app, labelled("Block on a specific schedule"));
  await click(app, buttonNamed("None"));
  await editName.sendKeys(Key.ENTER);
  await waitForNoText(app, "Update group settings");

  await waitForText(app, "Weekdays 09:00–17:00");
  const edited = await waitFor(
    () => blockerFile(app).groups.find((group) => group.id === created.id && group.name === "Evenings"),
    { what: "the edit in blocker.json" },
  );
  assert.deepEqual(edited.schedule.days, [true, true, true, true, true, false, false]);
  assert.equal(edited.daily_limit_minutes, null);

  await click(app, buttonNamed("Delete"));
  await waitForText(app, "Delete Evenings?");
  await waitForText(app, "Removes all 0 sites. This can't be undone.");
  await click(app, buttonNamed("Yes"));
  await waitForNoText(app, "Evenings");
  await waitFor(() => !blockerFile(app).groups.some((group) => group.id === created.id), {
    what: "the group to leave blocker.json",
  });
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
  await waitForText(app, "Blocked sites show a browser security error or block page.");
  await shot(app, "blocker-card-site");

  // Still there after the core's next reload, and after leaving and coming back.
  await app.session.actions().sendKeys(Key.ESCAPE).perform();
  await openBlocker(app);
  await click(app, buttonNamed("Expand Always Blocked"));
  await find(app, buttonNamed("Remove news.example.com"));
});
