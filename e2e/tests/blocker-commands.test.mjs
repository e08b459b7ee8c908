// The blocker commands through the page's bridge, in the real program, with
// no blocker helper listening on its socket and a browser probe that sees nothing.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { launch, waitFor } from "../lib/app.mjs";

const blockerFile = (app) => JSON.parse(readFileSync(path.join(app.dataDir, "blocker.json"), "utf8"));

test("set_blocker_enabled saves the switch, then reports that the helper cannot be reached", async (t) => {
  const app = await launch(t);
  const outcome = await app.invokeSettled("set_blocker_enabled", { enabled: false });
  assert.deepEqual(outcome, { err: { error: "HelperUnreachable" } });
  assert.equal(blockerFile(app).enabled, false);
  const status = await app.invoke("get_blocker_status");
  assert.equal(status.enabled, false);
  assert.equal(status.helper_ready, false);
});

test("start_session_blocking reports the unreachable helper and keeps the session on", async (t) => {
  const app = await launch(t);
  const outcome = await app.invokeSettled("start_session_blocking");
  assert.deepEqual(outcome, { err: { error: "BlockerError", message: "helper unreachable" } });
  const status = await app.invoke("get_blocker_status");
  assert.equal(status.session_active, true);
  assert.equal(status.last_sync_error, "helper unreachable");
});

test("after the first tracking round the status is filled and the event comes every 5 seconds", async (t) => {
  const app = await launch(t);
  await app.run(`
    window.__changes = [];
    window.sorvane.listen("blocker:state-changed", (payload) => window.__changes.push({ at: Date.now(), payload }));`);
  await waitFor(() => app.run(`return window.__changes.length >= 1;`), { what: "the first event" });
  const status = await app.invoke("get_blocker_status");
  // No browser is connected to this copy's browser socket.
  assert.equal(status.tracking_ok, false);
  assert.match(status.tracking_error, /^No browser is connected\.\n/);
  assert.equal(status.last_sync_error, "helper unreachable");
  assert.equal(status.last_sync_at, null);
  assert.equal(status.helper_ready, false);

  await waitFor(() => app.run(`return window.__changes.length >= 3;`), { timeoutMs: 15000, what: "three events" });
  const changes = await app.run(`return window.__changes;`);
  for (const change of changes) assert.equal(change.payload, null);
  // The rounds keep to a fixed rate: one that comes late is followed by one
  // that comes early, so the mean gap holds at 5 s on a loaded machine too.
  const gaps = changes.slice(1).map((change, i) => change.at - changes[i].at);
  const meanGap = (changes.at(-1).at - changes[0].at) / gaps.length;
  assert.ok(meanGap > 4000 && meanGap < 6500, `mean gap between events ${meanGap} ms (gaps ${gaps})`);
  for (const gap of gaps) assert.ok(gap > 1000, `gap between events ${gap} ms (gaps ${gaps})`);
});
