import { describe, expect, it } from "vitest";
import { findFocusGroup, isValidQuickAdd, normalizeQuickAdd } from "./quick-add";
import type { BlockGroup } from "./types";

describe("normalizeQuickAdd", () => {
  it.each([
    ["  HTTPS://WWW.YouTube.com:443/watch?v=1  ", "youtube.com"],
    ["http://news.example.org/a/b", "news.example.org"],
    ["reddit.com", "reddit.com"],
    ["www.www.example.com", "www.example.com"],
    ["ftp://example.com", "ftp"],
    ["example.com:8080", "example.com"],
    ["", ""],
  ])("%j becomes %j", (typed, expected) => {
    expect(normalizeQuickAdd(typed)).toBe(expected);
  });
});

describe("isValidQuickAdd", () => {
  it.each([
    ["youtube.com", true],
    ["a.b", true],
    ["xn--mnchen-3ya.example", true],
    ["my-site.co.uk", true],
    ["ab", false],
    ["localhost", false],
    ["192.168.1.10", false],
    ["exa mple.com", false],
    ["münchen.example", false],
    ["a_b.example", false],
    ["a".repeat(250) + ".com", false],
    ["a".repeat(249) + ".com", true],
  ])("%j is %s", (domain, valid) => {
    expect(isValidQuickAdd(domain)).toBe(valid);
  });
});

describe("findFocusGroup", () => {
  const group = (over: Partial<BlockGroup>): BlockGroup => ({
    id: "g",
    name: "During Focus",
    schedule: null,
    session_blocking: true,
    daily_limit_minutes: null,
    ...over,
  });

  it("takes the first plain During Focus group with session blocking", () => {
    const groups = [
      group({
        id: "scheduled",
        schedule: { days: [true, true, true, true, true, true, true], start_time: [9, 0], end_time: [17, 0] },
      }),
      group({ id: "limited", daily_limit_minutes: 30 }),
      group({ id: "not-session", session_blocking: false }),
      group({ id: "other-name", name: "during focus" }),
      group({ id: "first" }),
      group({ id: "second" }),
    ];
    expect(findFocusGroup(groups)?.id).toBe("first");
    expect(findFocusGroup(groups.slice(0, 4))).toBeUndefined();
  });
});
