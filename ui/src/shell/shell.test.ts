import { describe, expect, it } from "vitest";
import { armedSiteCount, countArmedSites } from "./armed-count";
import { isTextEntry, shortcutView } from "./keys";
import { sessionStartNotice } from "./session-toast";

describe("armedSiteCount", () => {
  const groups = [
    { id: "always-blocked", session_blocking: false },
    { id: "g-focus", session_blocking: true },
    { id: "g-other", session_blocking: true },
  ];
  it.each([
    { name: "sites in session-blocking groups", sites: [{ group_id: "g-focus" }, { group_id: "g-other" }], count: 2 },
    { name: "not sites in other groups", sites: [{ group_id: "always-blocked" }, { group_id: "g-focus" }], count: 1 },
    { name: "not sites without a group", sites: [{ group_id: null }, {}, { group_id: "g-focus" }], count: 1 },
    { name: "not sites of a group that no longer exists", sites: [{ group_id: "gone" }], count: 0 },
    { name: "nothing in an empty list", sites: [], count: 0 },
  ])("counts $name", ({ sites, count }) => {
    expect(armedSiteCount(sites, groups)).toBe(count);
  });

  it("counts 0 when the core cannot be reached", async () => {
    expect(window.sorvane).toBeUndefined();
    await expect(countArmedSites()).resolves.toBe(0);
  });
});

describe("sessionStartNotice", () => {
  it.each([
    { armed: 3, message: "Blocker engaged · 3 sites", variant: "armed" },
    { armed: 1, message: "Blocker engaged · 1 site", variant: "armed" },
    { armed: 0, message: "Focus started · add sites to block during sessions", variant: "ok" },
    { armed: null, message: "Focus started · blocker unavailable", variant: "ok" },
  ])("with $armed armed sites: '$message'", ({ armed, message, variant }) => {
    expect(sessionStartNotice(armed)).toEqual({ message, variant });
  });
});

describe("view shortcuts", () => {
  it.each([
    { key: "1", ctrlKey: true, metaKey: false, view: "timer" },
    { key: "2", ctrlKey: false, metaKey: true, view: "blocker" },
    { key: "3", ctrlKey: true, metaKey: false, view: "insights" },
    { key: ",", ctrlKey: true, metaKey: false, view: "settings" },
    { key: "2", ctrlKey: false, metaKey: false, view: undefined },
    { key: "4", ctrlKey: true, metaKey: false, view: undefined },
  ])("$key with ctrl $ctrlKey, meta $metaKey → $view", ({ view, ...event }) => {
    expect(shortcutView(event)).toBe(view);
  });

  it("treats text inputs and text areas as text entry, nothing else", () => {
    const input = (type: string) => Object.assign(document.createElement("input"), { type });
    expect(isTextEntry(document.createElement("input"))).toBe(true);
    for (const type of ["text", "search", "url", "number"]) expect(isTextEntry(input(type))).toBe(true);
    expect(isTextEntry(document.createElement("textarea"))).toBe(true);
    for (const type of ["checkbox", "radio", "range"]) expect(isTextEntry(input(type))).toBe(false);
    expect(isTextEntry(document.createElement("button"))).toBe(false);
    expect(isTextEntry(null)).toBe(false);
  });
});
