// The real program with the real sorvane-helper in a network namespace of its
// own: a site added in the page reaches the helper's hosts file, and an HTTP
// request and a TLS client hello naming it (curl, at the blocking address on
// ports 80 and 443) are counted and shown in the Activity tab of the window.
import test from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { By, Key } from "selenium-webdriver";
import { launch, waitFor } from "../lib/app.mjs";
import { BLOCK_ADDRESS, helperBinary, inHelperNetwork, startHelper } from "../lib/helper.mjs";
import { buttonNamed, click, find, openBlocker, shot } from "./blocker-view-page.mjs";

/** Milliseconds from the page's add_blocked_site call to the domain's line in the hosts file. */
async function addAndTime(app, hostsFile, domain) {
  const line = `${BLOCK_ADDRESS} ${domain} www.${domain}\n`;
  let appearedAt = null;
  const poll = setInterval(() => {
    if (appearedAt === null && readFileSync(hostsFile, "utf8").includes(line)) appearedAt = Date.now();
  }, 10);
  try {
    // The call's time is taken in the page, right before it invokes the command.
    const reply = await app.session.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const calledAt = Date.now();
       window.sorvane.invoke("add_blocked_site", { domain: arguments[0] }).then(
         () => done({ calledAt, answeredAt: Date.now() }),
         (err) => done({ calledAt, err }));`,
      domain,
    );
    assert.equal(reply.err, undefined, `add_blocked_site ${domain}: ${JSON.stringify(reply.err)}`);
    await waitFor(() => appearedAt !== null, { intervalMs: 10, what: `${domain} in the hosts file` });
    return { toHostsFile: appearedAt - reply.calledAt, toAnswer: reply.answeredAt - reply.calledAt };
  } finally {
    clearInterval(poll);
  }
}

/** The body curl gets for http://HOST/ from the blocking address. */
async function httpRequest(helper, host) {
  return inHelperNetwork(helper, ["curl", "-s", "--max-time", "5", "--resolve", `${host}:80:${BLOCK_ADDRESS}`, `http://${host}/`]);
}

/** A TLS client hello naming `servername` at the blocking address; the listener reads the name and closes. */
async function tlsHello(helper, servername) {
  await inHelperNetwork(helper, [
    "sh", "-c", 'curl -s --max-time 5 --resolve "$0:443:$1" "https://$0/"; true', servername, BLOCK_ADDRESS,
  ]);
}

const countOf = (attempts, domain) => attempts.find((attempt) => attempt.domain === domain)?.count ?? 0;

/** The Activity tab's row for `domain`: its text and the count in its badge. */
async function activityRow(app, domain) {
  return app.run(
    `const row = [...document.querySelectorAll('[role="tabpanel"] li')].find(
       (li) => li.querySelector('span')?.textContent === arguments[0]);
     if (!row) return null;
     const spans = row.querySelectorAll('span');
     return { domain: spans[0].textContent, count: Number(spans[1].textContent) };`,
    domain,
  );
}

test("a site added in the page reaches the hosts file; an HTTP request and a TLS hello for it show in Activity", async (t) => {
  if (!existsSync(helperBinary)) return t.skip("sorvane-helper is not built");
  const helper = await startHelper(t, { prefix: "sorvane-e2e-attempts-" });
  const app = await launch(t, { env: { SORVANE_HELPER_SOCKET: helper.socket } });
  await openBlocker(app);
  await waitFor(async () => (await app.invoke("get_blocker_status")).helper_ready, { what: "the helper to be ready" });

  // The measured site first, then a few more for the figure.
  const timings = [];
  for (const domain of ["news.example.com", "a.example.org", "b.example.org", "c.example.org", "d.example.org"]) {
    timings.push({ domain, ...(await addAndTime(app, helper.hosts, domain)) });
  }
  for (const { domain, toHostsFile, toAnswer } of timings) {
    console.log(
      `site added in the page → its line in the hosts file: ${domain} ${toHostsFile} ms (command answered after ${toAnswer} ms)`,
    );
  }
  const sorted = timings.map((timing) => timing.toHostsFile).sort((a, b) => a - b);
  console.log(
    `site added in the page → its line in the hosts file: median ${sorted[Math.floor(sorted.length / 2)]} ms over ${sorted.length}`,
  );

  // Names the list does not hold are answered, not counted.
  const other = await httpRequest(helper, "unlisted.example.net");
  assert.doesNotMatch(other, /blocked by Sorvane/i);

  const blocked = await httpRequest(helper, "news.example.com");
  assert.match(blocked, /blocked by Sorvane/i);
  await waitFor(async () => countOf(await app.invoke("get_blocked_attempts"), "news.example.com") >= 1, {
    what: "the HTTP request counted",
  });
  // The www. twin is another name, so the listener does not merge its hello
  // into the request above; both count for the listed domain.
  await tlsHello(helper, "www.news.example.com");
  await waitFor(async () => countOf(await app.invoke("get_blocked_attempts"), "news.example.com") === 2, {
    what: "the TLS hello counted",
  });

  // The page reloads its copy when the view opens.
  await app.session.actions().keyDown(Key.CONTROL).sendKeys("1").keyUp(Key.CONTROL).perform();
  await openBlocker(app);
  await click(app, buttonNamed("Activity"));
  await find(app, By.xpath("//h2[normalize-space(.)='By website']"));
  const row = await waitFor(
    async () => {
      const found = await activityRow(app, "news.example.com");
      return found && found.count >= 2 ? found : null;
    },
    { what: "news.example.com with 2 attempts in the Activity tab" },
  );
  assert.deepEqual(row, { domain: "news.example.com", count: 2 });
  assert.equal(await activityRow(app, "unlisted.example.net"), null);
  const text = await app.run("return document.querySelector('[role=\"tabpanel\"]').textContent");
  assert.match(text, /Total blocked\s*2\s*attempts intercepted/);
  assert.match(text, /Sites tracked\s*1\s*domains blocked/);
  await shot(app, "helper-attempts-activity");
});
