// Debian's Chromium for the end-to-end tests of browser tracking: a small
// page server on the loopback address, and the browser in a virtual X display
// of its own with the built extension loaded, every *.test name sent to that
// server, and a profile folder the test chooses.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { automationBinary, waitFor } from "./app.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = path.dirname(path.dirname(automationBinary));
export const chromiumBinary = "/usr/bin/chromium";
export const chromiumExtension = path.join(buildDir, "browser", "extension-dist", "chromium");
export const browserHostBinary = path.join(path.dirname(automationBinary), "sorvane-browser-host");

/** Answers every request with a small page; stopped when the test ends. */
export async function startPageServer(t) {
  const server = http.createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end(`<!doctype html><title>${request.headers.host}</title><p>A test page.`);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return server.address().port;
}

// Browsers and displays run in process groups of their own, so they would
// outlive this test process if it were stopped (the test command stops a
// stage's process group when another stage fails): they end with it.
const groups = new Set();
process.once("exit", () => {
  for (const pid of groups) {
    try {
      process.kill(-pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
});
for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
  process.once(signal, () => process.exit(128 + os.constants.signals[signal]));
}

function spawnGroup(command, args, options) {
  const child = spawn(command, args, { ...options, detached: true });
  groups.add(child.pid);
  child.once("exit", () => groups.delete(child.pid));
  return child;
}

function endGroup(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const ended = new Promise((resolve) => child.once("exit", resolve));
  try {
    process.kill(-child.pid, "SIGTERM");
  } catch {
    return Promise.resolve();
  }
  const timer = setTimeout(() => {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // already gone
    }
  }, 5000);
  return ended.finally(() => clearTimeout(timer));
}

/** Xvfb on a display number it picks itself (-displayfd); resolves with ":N". */
async function startXvfb(t) {
  const xvfb = spawnGroup("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  t.after(() => endGroup(xvfb));
  let number = "";
  xvfb.stdio[3].on("data", (chunk) => {
    number += chunk;
  });
  await waitFor(() => number.includes("\n"), { what: "Xvfb to choose a display" });
  return `:${number.trim()}`;
}

/**
 * Starts Chromium on `urls` (the first one in front) with `profile` as its
 * user data folder, in a display of its own. `env` goes to the browser, which
 * hands it to the native host it starts. Stopped when the test ends.
 *
 * The pages are opened over DevTools once the browser runs: an unpacked
 * extension with network rules, loaded from the command line, can leave the
 * tabs named on that command line waiting forever (Chromium 156). Installed
 * by policy, as users get it, it does not.
 */
export async function startChromium(t, { profile, port, urls, env }) {
  const display = await startXvfb(t);
  const args = [
    "--no-sandbox",
    "--disable-gpu",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    `--user-data-dir=${profile}`,
    `--load-extension=${chromiumExtension}`,
    `--disable-extensions-except=${chromiumExtension}`,
    `--host-resolver-rules=MAP *.test 127.0.0.1:${port}`,
    "--remote-debugging-address=127.0.0.1",
    "--remote-debugging-port=0",
    "about:blank",
  ];
  const activePort = path.join(profile, "DevToolsActivePort");
  rmSync(activePort, { force: true });
  const chromium = spawnGroup(chromiumBinary, args, {
    env: { ...process.env, ...env, DISPLAY: display },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let log = "";
  chromium.stderr.on("data", (chunk) => {
    log = (log + chunk).slice(-8000);
  });
  t.after(() => endGroup(chromium));
  await openTabs(activePort, urls);
  return { display, log: () => log, stop: () => endGroup(chromium) };
}

/** Opens `urls` in new tabs (the first one last, so in front) and closes the start tab. */
async function openTabs(activePort, urls) {
  let devtools = "";
  await waitFor(
    () => {
      // The file's first line, once written whole, is the port.
      const text = existsSync(activePort) ? readFileSync(activePort, "utf8") : "";
      if (!text.includes("\n")) return false;
      devtools = `http://127.0.0.1:${text.split("\n")[0]}`;
      return true;
    },
    { timeoutMs: 60_000, what: "Chromium's DevTools port" },
  );
  const startTabs = (await (await fetch(`${devtools}/json/list`)).json()).filter((tab) => tab.type === "page");
  for (const url of [...urls].reverse()) {
    const opened = await fetch(`${devtools}/json/new?${url}`, { method: "PUT" });
    if (!opened.ok) throw new Error(`Chromium did not open ${url}: ${opened.status}`);
  }
  for (const tab of startTabs) await fetch(`${devtools}/json/close/${tab.id}`);
}

/**
 * Another window takes the keyboard focus of `display` until the returned
 * function is called, which gives it back.
 */
export async function stealFocus(display) {
  const thief = spawn("python3", [path.join(here, "focus_thief.py")], {
    env: { ...process.env, DISPLAY: display },
    stdio: ["pipe", "pipe", "inherit"],
  });
  let out = "";
  thief.stdout.on("data", (chunk) => {
    out += chunk;
  });
  await waitFor(() => out.includes("focused"), { what: "the other window to take the focus" });
  return async () => {
    const ended = new Promise((resolve) => thief.once("exit", resolve));
    thief.stdin.end();
    await ended;
  };
}

/** Whether Chromium and Xvfb are installed. */
export function chromiumAvailable() {
  return existsSync(chromiumBinary) && spawnSync("which", ["Xvfb"]).status === 0;
}
