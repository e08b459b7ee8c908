import { describe, expect, it } from "vitest";
import { attemptAgo, syncAgo } from "./relative-time";

const NOW = Date.parse("2026-01-02T12:00:00Z");
const before = (ms: number) => new Date(NOW - ms).toISOString().replace("Z", "+00:00");

describe("syncAgo", () => {
  it.each([
    [null, "never"],
    [before(-3000), "just now"],
    [before(4999), "just now"],
    [before(5000), "5s ago"],
    [before(59_999), "59s ago"],
    [before(60_000), "1m ago"],
    [before(59 * 60_000), "59m ago"],
    [before(65 * 60_000), "1h ago"],
    [before(26 * 3_600_000), "26h ago"],
  ])("%s reads %s", (at, text) => {
    expect(syncAgo(at, NOW)).toBe(text);
  });
});

describe("attemptAgo", () => {
  const seconds = NOW / 1000;
  it.each([
    [seconds, "just now"],
    [seconds - 59, "just now"],
    [seconds - 90, "1m ago"],
    [seconds - 3599, "59m ago"],
    [seconds - 3600, "1h ago"],
    [seconds - 86399, "23h ago"],
    [seconds - 2 * 86400, "2d ago"],
  ])("%i reads %s", (lastAt, text) => {
    expect(attemptAgo(lastAt, NOW)).toBe(text);
  });
});
