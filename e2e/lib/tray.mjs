// A private D-Bus session with a stand-in StatusNotifierWatcher, so that the
// program's tray icon registers and can be read and clicked as a panel would.
import { execFile, spawn } from "node:child_process";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const here = path.dirname(fileURLToPath(import.meta.url));
const python = "/usr/bin/python3"; // Debian's, which has python3-dbus and python3-gi
const run = promisify(execFile);

function firstLine(stream, accept, what, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: stream });
    const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeoutMs);
    lines.on("line", (line) => {
      const value = accept(line);
      if (value === undefined) return;
      clearTimeout(timer);
      resolve(value);
    });
  });
}

/** Starts a session bus and the watcher; stops both when the test ends. */
export async function startTrayDesktop(t) {
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "inherit"] });
  t.after(() => bus.kill());
  const address = await firstLine(bus.stdout, (line) => line.trim() || undefined, "the session bus");
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };

  const watcher = spawn(python, [path.join(here, "fake_watcher.py")], { env, stdio: ["ignore", "pipe", "inherit"] });
  t.after(() => watcher.kill());
  const registrations = [];
  const waiting = [];
  readline.createInterface({ input: watcher.stdout }).on("line", (line) => {
    const message = JSON.parse(line);
    if (message.ready) return waiting.splice(0).forEach((w) => w.ready?.());
    registrations.push(message);
    waiting.splice(0).forEach((w) => w.item?.(message));
  });
  await new Promise((resolve) => waiting.push({ ready: resolve }));

  const probe = async (...args) => {
    const { stdout } = await run(python, [path.join(here, "tray_probe.py"), ...args], { env, timeout: 10000 });
    return JSON.parse(stdout);
  };

  return {
    /** Variables that put a program on this bus. */
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    /** The first tray icon that registers: {service, path}. */
    async nextItem(timeoutMs = 15000) {
      if (registrations.length > 0) return registrations.shift();
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error("no tray icon registered")), timeoutMs);
        waiting.push({
          item: (item) => {
            clearTimeout(timer);
            registrations.splice(registrations.indexOf(item), 1);
            resolve(item);
          },
        });
      });
    },
    property: (item, name) => probe("get", item.service, item.path, name),
    menuLabels: (item) => probe("menu", item.service, item.path),
    click: (item, label) => probe("click", item.service, item.path, label),
  };
}
