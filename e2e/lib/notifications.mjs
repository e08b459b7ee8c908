// A private D-Bus session with a stand-in notification daemon
// (org.freedesktop.Notifications), so that the program's desktop
// notifications can be read and clicked as a desktop would show them.
import { spawn } from "node:child_process";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { waitFor } from "./app.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const python = "/usr/bin/python3"; // Debian's, which has python3-dbus and python3-gi

function firstLine(stream, what, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: stream });
    const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeoutMs);
    lines.once("line", (line) => {
      clearTimeout(timer);
      lines.close();
      resolve(line);
    });
  });
}

/** Starts a session bus and the daemon; stops both when the test ends. */
export async function startNotificationDesktop(t) {
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "inherit"] });
  t.after(() => bus.kill());
  const address = (await firstLine(bus.stdout, "the session bus")).trim();
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };

  const daemon = spawn(python, [path.join(here, "fake_notifications.py")], { env, stdio: ["pipe", "pipe", "inherit"] });
  t.after(() => daemon.kill());
  const shown = [];
  let ready;
  const started = new Promise((resolve) => (ready = resolve));
  readline.createInterface({ input: daemon.stdout }).on("line", (line) => {
    const message = JSON.parse(line);
    if (message.ready) ready();
    else shown.push(message);
  });
  await started;

  return {
    /** Variables that put a program on this bus. */
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    /** Every notification received so far: {id, app, summary, body, actions}. */
    shown,
    /** Waits until `count` notifications have arrived; returns them all. */
    async waitForCount(count, timeoutMs = 15000) {
      await waitFor(() => shown.length >= count, { timeoutMs, what: `${count} notification(s)` });
      return shown;
    },
    /** Clicks notification `id` as a user would (its default action). */
    click(id) {
      daemon.stdin.write(`click ${id}\n`);
    },
  };
}
