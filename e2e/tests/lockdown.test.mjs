// The page is locked down: nothing it does reaches another origin, its
// scheme serves built-in files only, it opens no second window, the core's
// channel answers only the host's own page script, and the data directory
// is its owner's alone.
import test from "node:test";
import assert from "node:assert/strict";
import { statSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { By } from "selenium-webdriver";
import { launch, waitFor } from "../lib/app.mjs";

const PAGE = "sorvane://app/index.html";

/** A server on the loopback that counts every connection made to it. */
async function startWatchedServer(t) {
  const watched = { connections: 0, requests: [] };
  const server = http.createServer((request, response) => {
    watched.requests.push(request.url);
    const script = request.url.endsWith(".js");
    response.writeHead(200, { "Content-Type": script ? "text/javascript" : "text/plain", "Access-Control-Allow-Origin": "*" });
    response.end(script ? "window.__crossOriginRan = true;" : "reached");
  });
  server.on("connection", () => (watched.connections += 1));
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  t.after(() => {
    server.closeAllConnections(); // a preconnected socket would otherwise hold the close for a minute
    return new Promise((resolve) => server.close(resolve));
  });
  watched.origin = `http://127.0.0.1:${server.address().port}`;
  return watched;
}

test("nothing the page does reaches another origin", { timeout: 90_000 }, async (t) => {
  const server = await startWatchedServer(t);
  const app = await launch(t);
  const outcome = await app.session.executeAsyncScript(
    `const [origin, done] = [arguments[0], arguments[arguments.length - 1]];
     const violations = [];
     document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
     const settle = (start) => new Promise((resolve) => {
       try { start(resolve); } catch (error) { resolve("threw " + error.name); }
       setTimeout(() => resolve("no answer"), 3000);
     });
     const element = (tag, props, resolve) => {
       const node = Object.assign(document.createElement(tag), props);
       node.onload = () => resolve("loaded");
       node.onerror = () => resolve("refused");
       document.head.appendChild(node);
     };
     const attempts = {
       script: (resolve) => element("script", { src: origin + "/x.js" }, resolve),
       moduleScript: (resolve) => element("script", { type: "module", src: origin + "/m.js" }, resolve),
       styleSheet: (resolve) => element("link", { rel: "stylesheet", href: origin + "/x.css" }, resolve),
       image: (resolve) => element("img", { src: origin + "/x.png" }, resolve),
       fetch: (resolve) => fetch(origin + "/fetch").then(() => resolve("loaded"), () => resolve("refused")),
       xhr: (resolve) => {
         const request = new XMLHttpRequest();
         request.open("GET", origin + "/xhr");
         request.onload = () => resolve("loaded");
         request.onerror = () => resolve("refused");
         request.send();
       },
       webSocket: (resolve) => {
         const socket = new WebSocket(origin.replace("http", "ws") + "/ws");
         socket.onopen = () => resolve("loaded");
         socket.onerror = () => resolve("refused");
       },
       eventSource: (resolve) => {
         const source = new EventSource(origin + "/events");
         source.onopen = () => resolve("loaded");
         source.onerror = () => { source.close(); resolve("refused"); };
       },
       // Queued either way; only the server tells whether it left.
       beacon: (resolve) => { navigator.sendBeacon(origin + "/beacon", "x"); resolve("see the server"); },
       frame: (resolve) => {
         const frame = Object.assign(document.createElement("iframe"), { src: origin + "/frame" });
         document.body.appendChild(frame);
         setTimeout(() => resolve("see the server"), 1000);
       },
     };
     const names = Object.keys(attempts);
     Promise.all(names.map((name) => settle(attempts[name]))).then((results) =>
       setTimeout(() => done({
         results: Object.fromEntries(names.map((name, i) => [name, results[i]])),
         ran: window.__crossOriginRan === true,
         violations: [...new Set(violations)].sort(),
       }), 500));`,
    server.origin,
  );
  assert.deepEqual(outcome.results, {
    script: "refused",
    moduleScript: "refused",
    styleSheet: "refused",
    image: "refused",
    fetch: "refused",
    xhr: "refused",
    webSocket: "threw SecurityError",
    eventSource: "threw SecurityError",
    beacon: "see the server",
    frame: "see the server",
  });
  assert.equal(outcome.ran, false, "a script from another origin ran");
  assert.deepEqual(outcome.violations, ["connect-src", "frame-src", "img-src", "script-src-elem", "style-src-elem"]);
  assert.deepEqual(server.requests, []);
  assert.equal(server.connections, 0);

  // Leaving the page for another origin: a link, a form and the location.
  await app.run(
    `const origin = arguments[0];
     const link = Object.assign(document.createElement("a"), { href: origin + "/link", textContent: "away" });
     link.id = "away";
     document.body.appendChild(link);
     const form = Object.assign(document.createElement("form"), { action: origin + "/form", method: "post" });
     document.body.appendChild(form);
     form.submit();`,
    server.origin,
  );
  await app.session.findElement(By.id("away")).click();
  await app.run(`location.href = arguments[0] + "/location";`, server.origin);
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.equal(await app.session.getCurrentUrl(), PAGE);
  assert.equal(await app.run(`return !!window.sorvane;`), true, "the page is still ours");
  // WebKit opens a connection ahead of a clicked link before the navigation
  // is refused; no request is ever sent on it.
  assert.deepEqual(server.requests, []);
});

test("no second window opens, whatever asks for one", { timeout: 90_000 }, async (t) => {
  const server = await startWatchedServer(t);
  const app = await launch(t);
  const opened = await app.run(
    `const [page, origin] = arguments;
     const link = (id, href) => {
       const a = Object.assign(document.createElement("a"), { href, target: "_blank", textContent: id, id });
       document.body.appendChild(a);
     };
     link("blank-own", page);
     link("blank-other", origin + "/blank");
     const form = Object.assign(document.createElement("form"), { action: origin + "/form", target: "_blank" });
     document.body.appendChild(form);
     form.submit();
     return [window.open(page), window.open(origin + "/open"), window.open("about:blank", "_blank")].map((w) => w === null);`,
    PAGE,
    server.origin,
  );
  assert.deepEqual(opened, [true, true, true]);
  // Real clicks, which count as the user's own gesture.
  for (const id of ["blank-own", "blank-other"]) await app.session.findElement(By.id(id)).click();
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.deepEqual(await app.session.getAllWindowHandles(), [await app.session.getWindowHandle()]);
  assert.equal(await app.session.getCurrentUrl(), PAGE);
  // WebKit opens a connection ahead of a clicked link's new window before the
  // window is refused; no request is ever sent on it.
  assert.deepEqual(server.requests, []);
});

test("the page scheme answers not found for every path that climbs out of the page files", { timeout: 90_000 }, async (t) => {
  const app = await launch(t);
  // Each path reaches the scheme with its escapes intact (the URL parser
  // itself resolves only plain and %2e dot segments, inside the origin).
  const climbing = [
    "..%2f..%2fetc%2fpasswd",
    "%2E%2E%2F%2E%2E%2Fetc%2Fpasswd",
    "assets%2f%2e%2e%2f%2e%2e%2fpage.gresource.xml",
    "assets/..%2findex.html",
    "%2e%2e%5cindex.html",
    "assets/..%5cindex.html",
    "%252e%252e/%252e%252e/etc/passwd",
    "%252e%252e%252fpage.gresource.xml",
    "assets/%252e%252e/index.html",
    "%25252e%25252e%25252findex.html",
    "index.html%00",
    "index.html%00.js",
    "%2fetc%2fpasswd",
    "%zz",
    "assets//index.js",
  ];
  const statuses = await app.session.executeAsyncScript(
    `const [paths, done] = [arguments[0], arguments[arguments.length - 1]];
     Promise.all(paths.map((p) => fetch(p).then((r) => r.status, () => "refused"))).then((s) =>
       done(Object.fromEntries(paths.map((p, i) => [p, s[i]]))));`,
    ["index.html", ...climbing],
  );
  assert.deepEqual(statuses, Object.fromEntries([["index.html", 200], ...climbing.map((p) => [p, 404])]));
});

test("the channel answers only the host's script in our own page's main frame", { timeout: 90_000 }, async (t) => {
  const app = await launch(t);
  const outcome = await app.session.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const channel = window.webkit.messageHandlers.sorvane;
     const send = (target, message) => {
       try {
         return Promise.resolve(target.postMessage(message)).then(
           (value) => ({ answered: value === undefined ? "undefined" : value }),
           (error) => ({ refused: String(error.message || error) }));
       } catch (error) {
         return Promise.resolve({ threw: String(error.message || error) });
       }
     };
     const call = { command: "list_block_groups", args: {} };
     const forged = {
       "null": null,
       "a bare command name": "list_block_groups",
       "a number": 42,
       "an array": [call],
       "no token": call,
       "an empty token": { ...call, token: "" },
       "a guessed token": { ...call, token: "00000000-0000-4000-8000-000000000000" },
       "a token that is a list": { ...call, token: ["x"] },
       "a null token": { ...call, token: null },
     };
     // A frame inside our page shares its origin but not the host's script.
     const frame = document.createElement("iframe");
     document.body.appendChild(frame);
     const inFrame = frame.contentWindow;
     const names = Object.keys(forged);
     Promise.all([
       ...names.map((name) => send(channel, forged[name])),
       send(inFrame.webkit.messageHandlers.sorvane, { ...call, token: "00000000-0000-4000-8000-000000000000" }),
     ]).then((results) => done({
       forged: Object.fromEntries(names.map((name, i) => [name, results[i]])),
       fromFrame: results[names.length],
       frameHasBridge: inFrame.sorvane !== undefined,
     }));`,
  );
  for (const [name, result] of Object.entries(outcome.forged)) {
    assert.ok(result.refused && /^refused/.test(result.refused), `${name}: ${JSON.stringify(result)}`);
  }
  assert.ok(outcome.fromFrame.refused, JSON.stringify(outcome.fromFrame));
  assert.equal(outcome.frameHasBridge, false);
  // The page's own calls still go through.
  assert.equal((await app.invoke("list_block_groups"))[0].id, "always-blocked");
});

test("the data directory is created readable by its owner only", { timeout: 90_000 }, async (t) => {
  const app = await launch(t);
  await waitFor(() => statSync(path.join(app.dataDir, "blocker.json"), { throwIfNoEntry: false }), { what: "blocker.json" });
  assert.equal((statSync(app.dataDir).mode & 0o777).toString(8), "700");
});
