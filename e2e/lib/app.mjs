// Drives the real program (build/bin/sorvane-automation) through
// WebKitWebDriver. Each launch gets its own temporary HOME and XDG data
// home, so its data directory starts empty, and its own driver process.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Capabilities, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const buildDir = process.env.SORVANE_BUILD_DIR ? path.resolve(process.env.SORVANE_BUILD_DIR) : path.join(repo, "build");
export const automationBinary = path.join(buildDir, "bin", "sorvane-automation");
export const plainBinary = path.join(buildDir, "bin", "sorvane");

/** The settings a first start writes, as a user expects them: stated here, not read from the page's code. */
export const DEFAULT_SETTINGS = {
  focusMinutes: 25,
  breakMinutes: 5,
  longBreakMinutes: 15,
  soundEnabled: true,
  trayEnabled: true,
  autoFocusOnPhaseEnd: false,
  commitmentLockdown: false,
  notifyOnPhaseEnd: true,
};

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Resolves `check()` once it returns a truthy value; fails after `timeoutMs`. */
export async function waitFor(check, { timeoutMs = 15000, intervalMs = 100, what = "condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  while (Date.now() < deadline) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    await sleep(intervalMs);
  }
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${lastError ? `: ${lastError.message}` : ""}`);
}

/** A TCP port on 127.0.0.1 that nothing listens on now. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** The ids of the living processes whose parent is `pid`. */
function childrenOf(pid) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === pid && fields[0] !== "Z") found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

/**
 * A fresh HOME with the XDG folders inside it. The blocker helper's socket is
 * a path inside it where nothing listens, and pkexec's place is taken by a
 * script that answers as a dismissed authorization (126): a test never
 * reaches or installs the machine's own helper. A test may pass its own
 * SORVANE_HELPER_SOCKET / SORVANE_PKEXEC in `env`. The program serves
 * browsers on a socket of this copy's own (SORVANE_BROWSER_SOCKET); a browser
 * given the same variable reaches it.
 */
export function makeHome() {
  const root = mkdtempSync(path.join(os.tmpdir(), "sorvane-e2e-"));
  const home = path.join(root, "home");
  const dataHome = path.join(home, ".local", "share");
  const runtimeDir = path.join(root, "runtime");
  mkdirSync(dataHome, { recursive: true });
  mkdirSync(runtimeDir, { mode: 0o700 });
  const dismissedPkexec = path.join(root, "pkexec-dismissed");
  writeFileSync(dismissedPkexec, "#!/bin/sh\nexit 126\n", { mode: 0o755 });
  return {
    root,
    home,
    dataDir: path.join(dataHome, "com.kelo.sorvane"),
    env: {
      HOME: home,
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: path.join(home, ".config"),
      XDG_CACHE_HOME: path.join(home, ".cache"),
      XDG_RUNTIME_DIR: runtimeDir,
      SORVANE_HELPER_SOCKET: path.join(root, "no-helper.sock"),
      SORVANE_PKEXEC: dismissedPkexec,
      SORVANE_BROWSER_SOCKET: path.join(runtimeDir, "com.kelo.sorvane", "browser.sock"),
    },
  };
}

// Drivers still running. They sit in process groups of their own, so they
// would outlive this process if the runner ended it (a timeout, Ctrl-C):
// whatever ends it also ends them.
const liveDrivers = new Set();
function killLiveDrivers() {
  for (const pid of liveDrivers) {
    try {
      process.kill(-pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
  liveDrivers.clear();
}
process.on("exit", killLiveDrivers);
for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
  process.once(signal, () => {
    killLiveDrivers();
    process.kill(process.pid, signal);
  });
}

class Driver {
  constructor(env) {
    this.env = env;
  }

  async start() {
    this.port = await freePort();
    // Its own process group, so that stopping it takes the program and
    // WebKit's helper processes along.
    this.process = spawn("WebKitWebDriver", [`--port=${this.port}`], {
      env: this.env,
      detached: true,
      stdio: ["ignore", "ignore", "pipe"],
    });
    this.stderr = "";
    this.process.stderr.on("data", (chunk) => {
      this.stderr = (this.stderr + chunk).slice(-4000);
    });
    liveDrivers.add(this.process.pid);
    this.exited = new Promise((resolve) => this.process.on("exit", resolve));
    this.exited.then(() => liveDrivers.delete(this.process.pid));
    const url = `http://127.0.0.1:${this.port}`;
    await waitFor(async () => (await fetch(`${url}/status`)).ok, { what: "WebKitWebDriver to listen" });
    this.executor = new Executor(new HttpClient(url));
  }

  /** Ids of the program processes this driver started and that still run. */
  programs() {
    return childrenOf(this.process.pid);
  }

  async stop() {
    if (!this.process || this.process.exitCode !== null) return;
    try {
      process.kill(-this.process.pid, "SIGTERM");
    } catch {
      return;
    }
    const stopped = await Promise.race([this.exited.then(() => true), sleep(3000).then(() => false)]);
    if (!stopped) {
      try {
        process.kill(-this.process.pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
  }
}

export class App {
  constructor({ env = {}, home = makeHome() } = {}) {
    this.home = home;
    /** The program's data directory: $XDG_DATA_HOME/com.kelo.sorvane. */
    this.dataDir = home.dataDir;
    this.driver = new Driver({ ...process.env, ...home.env, ...env });
    this.session = null;
  }

  /** Starts the driver and a session of the program, then waits for the page. */
  async start() {
    if (!this.driver.executor) await this.driver.start();
    const capabilities = new Capabilities({
      "webkitgtk:browserOptions": { binary: automationBinary, args: [] },
    });
    this.session = await WebDriver.createSession(this.driver.executor, capabilities);
    await this.waitForPage();
    return this;
  }

  async waitForPage() {
    await waitFor(
      () => this.session.executeScript("return document.readyState === 'complete' && !!window.sorvane"),
      { what: "the page to load" },
    );
  }

  /** Calls a core command from the page; resolves with the result or throws an InvokeError. */
  async invoke(command, args = {}) {
    const reply = await this.invokeSettled(command, args);
    if ("err" in reply) throw new InvokeError(command, reply.err);
    return reply.ok;
  }

  /** Calls a core command from the page; resolves with {ok: result} or {err: error value}. */
  async invokeSettled(command, args = {}) {
    return this.session.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.sorvane.invoke(arguments[0], arguments[1]).then(
         (ok) => done({ ok: ok === undefined ? null : ok }),
         (err) => done({ err: err === undefined ? null : err }));`,
      command,
      args,
    );
  }

  /** Runs `script` in the page (WebDriver's executeScript) and returns its value. */
  async run(script, ...args) {
    return this.session.executeScript(script, ...args);
  }

  async screenshot(file) {
    const png = await this.session.takeScreenshot();
    mkdirSync(path.dirname(path.resolve(file)), { recursive: true });
    writeFileSync(file, Buffer.from(png, "base64"));
    return file;
  }

  /** Ends the program and starts it again on the same data directory. */
  async restart() {
    await this.endSession();
    await this.start();
    return this;
  }

  async endSession() {
    if (!this.session) return;
    const session = this.session;
    this.session = null;
    try {
      await session.quit();
    } catch {
      // deleting the session may take the program down before it answers
    }
    // The next session must not meet the previous program still running.
    try {
      await waitFor(() => this.driver.programs().length === 0, { timeoutMs: 5000, what: "the program to end" });
    } catch {
      for (const pid of this.driver.programs()) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // already gone
        }
      }
    }
  }

  async stop() {
    await this.endSession();
    await this.driver.stop();
    if (!process.env.SORVANE_E2E_KEEP) rmSync(this.home.root, { recursive: true, force: true });
  }
}

export class InvokeError extends Error {
  constructor(command, value) {
    super(`${command} failed: ${JSON.stringify(value)}`);
    /** The rejection value exactly as the page received it. */
    this.value = value;
  }
}

/**
 * Starts the program for one test and stops it when the test ends.
 * Options: `env` (extra variables for the program), `files` (name -> text,
 * written into the data directory before the start).
 */
export async function launch(t, { env = {}, files = {} } = {}) {
  const app = new App({ env });
  t.after(() => app.stop());
  if (Object.keys(files).length > 0) {
    mkdirSync(app.dataDir, { recursive: true });
    for (const [name, text] of Object.entries(files)) writeFileSync(path.join(app.dataDir, name), text);
  }
  await app.start();
  return app;
}
