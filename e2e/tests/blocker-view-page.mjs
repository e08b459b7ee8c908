// Finding things in the blocker view of the real program, shared by its end-to-end tests.
import { readFileSync } from "node:fs";
import path from "node:path";
import { By, Key, until } from "selenium-webdriver";
import { waitFor } from "../lib/app.mjs";

const WAIT_MS = 15000;

/** An XPath string literal for any text. */
function literal(text) {
  if (!text.includes("'")) return `'${text}'`;
  return `concat('${text.split("'").join(`', "'", '`)}')`;
}

export const buttonNamed = (name) =>
  By.xpath(`//button[normalize-space(.)=${literal(name)} or @aria-label=${literal(name)}]`);
export const labelled = (text) => By.xpath(`//label[normalize-space(.)=${literal(text)}]`);

export async function find(app, locator) {
  return app.session.wait(until.elementLocated(locator), WAIT_MS);
}

export async function click(app, locator) {
  await (await find(app, locator)).click();
}

export async function pageText(app) {
  return app.run("return document.body.textContent");
}

export async function waitForText(app, text) {
  return waitFor(async () => (await pageText(app)).includes(text), { what: `the text ${JSON.stringify(text)}` });
}

export async function waitForNoText(app, text) {
  return waitFor(async () => !(await pageText(app)).includes(text), { what: `${JSON.stringify(text)} to go` });
}

export function blockerFile(app) {
  return JSON.parse(readFileSync(path.join(app.dataDir, "blocker.json"), "utf8"));
}

export async function openBlocker(app) {
  await app.session.actions().keyDown(Key.CONTROL).sendKeys("2").keyUp(Key.CONTROL).perform();
  await find(app, buttonNamed("New Group"));
}

/** Writes a screenshot when SORVANE_E2E_SHOTS names a folder, for a person to look at. */
export async function shot(app, name) {
  if (process.env.SORVANE_E2E_SHOTS) await app.screenshot(path.join(process.env.SORVANE_E2E_SHOTS, `${name}.png`));
}
