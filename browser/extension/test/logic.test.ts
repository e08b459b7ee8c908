import { describe, expect, it } from "vitest";
import {
  closeDomains,
  hostOf,
  matchesDomain,
  parseCloseRequest,
  reconnectDelay,
  reportFor,
  tabsToClose,
  windowsEmptiedBy,
} from "../src/logic";

describe("hostOf", () => {
  it.each([
    ["https://Mail.Example.TEST/inbox?x=1", "mail.example.test"],
    ["http://example.test:8080/", "example.test"],
    ["https://user:pw@example.test/", "example.test"],
    ["https://example.test./", "example.test"],
    ["https://münchen.example/", "xn--mnchen-3ya.example"],
    ["http://127.0.0.1/", "127.0.0.1"],
    ["http://[::1]/", null],
    ["ftp://example.test/", null],
    ["file:///home/user/page.html", null],
    ["chrome://newtab/", null],
    ["about:blank", null],
    ["moz-extension://abc/page.html", null],
    ["not a url", null],
    ["", null],
    [undefined, null],
  ])("%s gives %s", (url, host) => {
    expect(hostOf(url)).toBe(host);
  });
});

describe("matchesDomain", () => {
  it.each([
    ["example.test", "example.test", true],
    ["mail.example.test", "example.test", true],
    ["a.b.example.test", "example.test", true],
    ["notexample.test", "example.test", false],
    ["example.test", "mail.example.test", false],
    ["example.test.evil", "example.test", false],
  ])("%s in %s: %s", (host, domain, expected) => {
    expect(matchesDomain(host, domain)).toBe(expected);
  });
});

describe("reportFor", () => {
  it("reports the focused window's active page", () => {
    expect(reportFor({ focused: true, activeTabUrl: "https://www.example.test/a" })).toEqual({
      type: "report",
      domain: "www.example.test",
      focused: true,
    });
  });

  it.each([
    ["focus left the browser", { focused: false, activeTabUrl: "https://example.test/" }],
    ["no window", null],
  ])("%s: no domain and no focus", (_name, window) => {
    expect(reportFor(window)).toEqual({ type: "report", domain: null, focused: false });
  });

  it("a focused window on a page that is not on the web reports focus without a domain", () => {
    expect(reportFor({ focused: true, activeTabUrl: "chrome://settings/" })).toEqual({
      type: "report",
      domain: null,
      focused: true,
    });
  });
});

describe("close requests", () => {
  it("accepts a request and normalises its domains", () => {
    expect(
      parseCloseRequest({ type: "close", id: 7, domains: ["EXAMPLE.test.", 3, "a b", "x.test"] }),
    ).toEqual({ type: "close", id: 7, domains: ["example.test", "x.test"] });
  });

  it.each([
    null,
    "close",
    { type: "report", id: 1, domains: [] },
    { type: "close", id: "1", domains: [] },
    { type: "close", id: 1.5, domains: [] },
    { type: "close", id: 1, domains: "example.test" },
  ])("ignores %j", (message) => {
    expect(parseCloseRequest(message)).toBeNull();
  });

  it("drops empty and unusable domains", () => {
    expect(closeDomains(["", ".", "ok.test", "bad_host.test"])).toEqual(["ok.test"]);
  });
});

describe("tabsToClose", () => {
  const tabs = [
    { id: 1, windowId: 1, url: "https://example.test/" },
    { id: 2, windowId: 1, url: "https://mail.example.test:8443/x" },
    { id: 3, windowId: 1, url: "https://notexample.test/" },
    { id: 4, windowId: 2, url: "https://other.test/" },
    { id: 5, windowId: 2, url: "view-source:https://example.test/" },
    { windowId: 2, url: "https://example.test/" },
    { id: 6, windowId: 3, url: "https://other.test/" },
  ];

  it("closes the domain and its subdomains only, on web pages only", () => {
    expect(tabsToClose(tabs, ["example.test"])).toEqual([1, 2]);
    expect(tabsToClose(tabs, ["example.test", "other.test"])).toEqual([1, 2, 4, 6]);
    expect(tabsToClose(tabs, [])).toEqual([]);
  });

  it("names the windows that would be left without a tab", () => {
    expect(windowsEmptiedBy(tabs, [1, 2])).toEqual([]);
    expect(windowsEmptiedBy(tabs, [6])).toEqual([3]);
    expect(windowsEmptiedBy(tabs, [1, 2, 3, 6])).toEqual([1, 3]);
  });
});

describe("reconnectDelay", () => {
  it.each([
    [0, 5000],
    [1, 10000],
    [2, 20000],
    [3, 40000],
    [4, 60000],
    [50, 60000],
  ])("after %i quick failures waits %i ms", (failures, wait) => {
    expect(reconnectDelay(failures)).toBe(wait);
  });
});
