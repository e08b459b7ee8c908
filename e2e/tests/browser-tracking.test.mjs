// Browser tracking end to end: Debian's Chromium with the Sorvane extension,
// the native host it starts, the real program and the real sorvane-helper on
// scratch paths. The program tells the browser where its host is, sees the
// front tab, charges a limited group only while the browser has the focus,
// shows the block page in the site's tab and blocks it when the allowance runs
// out, and closes a group's tabs on request.
import test from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { App, makeHome, waitFor } from "../lib/app.mjs";
import { browserHostBinary, chromiumAvailable, startChromium, startPageServer, stealFocus } from "../lib/chromium.mjs";
import { helperBinary, startHelper } from "../lib/helper.mjs";
import { openBlocker, shot, waitForText } from "./blocker-view-page.mjs";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test("Chromium's front tab is charged while the browser is in front, and its block page shows", { timeout: 420_000 }, async (t) => {
  if (!chromiumAvailable()) return t.skip("chromium or Xvfb is not installed");
  if (!existsSync(helperBinary)) return t.skip("sorvane-helper is not built");
  const helper = await startHelper(t, { prefix: "sorvane-e2e-tracking-", listener: false });

  // Chromium's user data folder in the program's home: the program writes the
  // host manifest where that Chromium looks for it.
  const home = makeHome();
  const profile = path.join(home.home, ".config", "chromium");
  mkdirSync(profile, { recursive: true });
  const app = new App({ home, env: { SORVANE_HELPER_SOCKET: helper.socket } });
  t.after(() => app.stop());
  await app.start();

  const manifest = JSON.parse(readFileSync(path.join(profile, "NativeMessagingHosts", "com.kelo.sorvane.json"), "utf8"));
  assert.equal(manifest.path, browserHostBinary);
  assert.deepEqual(manifest.allowed_origins, ["chrome-extension://nohcaohceanfoclgpgpalecmeomncgmf/"]);
  await waitFor(
    async () =>
      // The lines after the first say what to do in each browser of this machine.
      (await app.invoke("diagnose_tracking")).error?.startsWith("No browser is connected.\n"),
    { what: "the probe to say that no browser is connected" },
  );

  const group = (name, minutes) =>
    app.invoke("add_block_group", { name, schedule: null, sessionBlocking: false, dailyLimitMinutes: minutes });
  const video = await group("Video", 1);
  await app.invoke("add_site_to_group", { domain: "video.test", groupId: video.id });
  const news = await group("News", 30);
  await app.invoke("add_site_to_group", { domain: "news.test", groupId: news.id });

  const port = await startPageServer(t);
  const chromium = await startChromium(t, {
    profile,
    port,
    urls: ["http://mail.video.test/", "http://news.test/"],
    env: { HOME: home.home, SORVANE_BROWSER_SOCKET: home.env.SORVANE_BROWSER_SOCKET },
  });
  try {
    await checkTracking(app, chromium, helper, video, news);
  } catch (error) {
    console.error(`Chromium's output:\n${chromium.log()}`);
    throw error;
  } finally {
    // The browser ends before its profile (in the program's home) goes.
    await chromium.stop();
    await app.stop();
  }
});

async function checkTracking(app, chromium, helper, video, news) {
  const diagnose = () => app.invoke("diagnose_tracking");
  const videoUsed = async () => (await app.invoke("get_allowance_status", { groupId: video.id })).used_seconds;

  // The front tab's host, matched to its group as the usage accounting does.
  await waitFor(async () => (await diagnose()).domain === "mail.video.test", {
    timeoutMs: 90_000,
    what: "the program to see Chromium's front tab",
  });
  assert.deepEqual(await diagnose(), {
    domain: "mail.video.test",
    error: null,
    matched_group_name: "Video",
    allowance_group_count: 2,
  });
  await openBlocker(app);
  await waitForText(app, "Tracking · mail.video.test");
  await waitForText(app, "Counting your time on this site right now.");
  await shot(app, "tracking-video");

  // Charged over the rounds of the tracking tick (one every 5 s).
  const charged = await waitFor(async () => (await videoUsed()) || false, { what: "a first charge" });
  await waitFor(async () => (await videoUsed()) >= charged + 10, { timeoutMs: 20_000, what: "more charges" });
  assert.equal((await app.invoke("get_allowance_status", { groupId: news.id })).used_seconds, 0);

  // Another window in front: the browser no longer counts.
  const giveFocusBack = await stealFocus(chromium.display);
  await waitFor(async () => (await diagnose()).domain === null, { timeoutMs: 30_000, what: "the probe to let go" });
  await sleep(6_000); // a round that probed just before may still be charging
  const paused = await videoUsed();
  assert.ok(paused < 60, `the allowance ran out before the pause (${paused} s)`);
  await sleep(12_000); // two rounds and more
  assert.equal(await videoUsed(), paused, "charged while another window had the focus");
  assert.deepEqual(await diagnose(), {
    domain: null,
    error: null,
    matched_group_name: null,
    allowance_group_count: 2,
  });
  await giveFocusBack();

  // Back in front until the allowance runs out: the site's tab switches to the
  // extension's block page (no web page, so nothing is in use) and the helper
  // blocks the site.
  await waitFor(async () => (await videoUsed()) === 60, { timeoutMs: 120_000, what: "the allowance to run out" });
  await waitFor(async () => (await diagnose()).domain === null, {
    timeoutMs: 30_000,
    what: "the video tab to switch to the block page",
  });
  await waitFor(() => readFileSync(helper.hosts, "utf8").includes("127.83.86.1 video.test www.video.test\n"), {
    what: "video.test in the helper's hosts file",
  });
  const usage = await app.invoke("list_group_time_usage");
  assert.deepEqual(
    usage.find((entry) => entry.group_id === video.id),
    { group_id: video.id, group_name: "Video", minutes_used: 1, minutes_total: 1 },
  );

  // A group's tabs closed on request: the news tab behind the block page goes.
  assert.equal(await app.invoke("close_browser_tabs_for_group", { groupId: news.id }), 1);
  assert.equal(await app.invoke("close_browser_tabs_for_group", { groupId: news.id }), 0);
  assert.equal((await diagnose()).error, null);
}
