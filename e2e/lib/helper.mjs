// The real sorvane-helper for end-to-end tests: on scratch paths, in a network
// namespace of its own (it sets firewall rules and listens on the blocking
// address there; the program reaches it through its socket file all the
// same), ended with the test.
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { automationBinary, waitFor } from "./app.mjs";

export const helperBinary = path.join(path.dirname(automationBinary), "sorvane-helper");
export const BLOCK_ADDRESS = "127.83.86.1";

/** `argv` run in a fresh network namespace whose loopback is up (root only). */
export function inPrivateNetwork(argv) {
  return ["unshare", "--net", "--", "sh", "-c", 'ip link set lo up && exec "$0" "$@"', ...argv];
}

/**
 * Starts the helper; resolves to its paths and pid once its socket is there.
 * `listener: false` runs it without the attempt listener.
 */
export async function startHelper(t, { prefix = "sorvane-e2e-helper-", listener = true } = {}) {
  const root = mkdtempSync(path.join(os.tmpdir(), prefix));
  const paths = { root, hosts: path.join(root, "hosts"), socket: path.join(root, "helper.sock") };
  writeFileSync(paths.hosts, "127.0.0.1 localhost\n::1 localhost\n");
  const [program, ...args] = inPrivateNetwork([
    helperBinary, "run",
    "--hosts", paths.hosts, "--socket", paths.socket, "--state-dir", root,
    "--log", path.join(root, "helper.log"), "--allowed-users", path.join(root, "allowed-users"),
    // Never the machine's browser policies.
    "--policy-root", path.join(root, "policy-root"),
    ...(listener ? [] : ["--no-listener"]),
  ]);
  const helper = spawn(program, args, { stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  helper.stderr.on("data", (chunk) => (stderr = (stderr + chunk).slice(-4000)));
  t.after(async () => {
    if (helper.exitCode === null) {
      const ended = new Promise((resolve) => helper.once("exit", resolve));
      helper.kill("SIGTERM");
      await ended;
    }
    rmSync(root, { recursive: true, force: true });
  });
  await waitFor(() => existsSync(paths.socket) || helper.exitCode !== null, { what: "the helper's socket" });
  if (helper.exitCode !== null) throw new Error(`the helper ended: ${stderr}`);
  return { ...paths, pid: helper.pid };
}

/** Runs `argv` in the helper's network namespace; resolves to its stdout. */
export async function inHelperNetwork(helper, argv) {
  const { stdout } = await promisify(execFile)("nsenter", ["-t", String(helper.pid), "-n", "--", ...argv], {
    timeout: 15000,
  });
  return stdout;
}
