// Groups in the real program's blocker view: made, edited and deleted through
// the editor, and a daily limit's allowance block.
import test from "node:test";
import assert from "node:assert/strict";
import { By, Key } from "selenium-webdriver";
import { launch, waitFor } from "../lib/app.mjs";
import {
  blockerFile,
  buttonNamed,
  click,
  find,
  labelled,
  openBlocker,
  shot,
  waitForNoText,
  waitForText,
} from "./blocker-view-page.mjs";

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
