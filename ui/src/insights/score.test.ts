import { describe, expect, it } from "vitest";
import type { SessionRecord } from "../timer/session-log";
import { dayScore, focusedTimeText, scoreColour, topAttempts } from "./score";

// Noon of 2 January 2026, local time.
const NOW = new Date(2026, 0, 2, 12, 0).getTime();
const HOUR = 3_600_000;
const today = (completed: boolean, focusSeconds = 1500): SessionRecord => ({
  endedAt: NOW - HOUR,
  focusSeconds,
  completed,
});
const yesterday = (completed: boolean): SessionRecord => ({ endedAt: NOW - 24 * HOUR, focusSeconds: 1500, completed });
const blocks = (count: number, lastAt = NOW) => [{ domain: "x.com", count, last_at: Math.floor(lastAt / 1000) }];

describe("dayScore", () => {
  it.each([
    ["one completed, no blocks", [today(true)], 0, 100],
    ["one completed and one ended, no blocks", [today(true), today(false)], 0, 65],
    ["two completed, 8 blocks", [today(true), today(true)], 8, 70],
    ["one ended, 2 blocks", [today(false)], 2, 15],
    ["no records, 5 blocks", [], 5, 0],
    ["only yesterday's records", [yesterday(true)], 0, 0],
    // Exactly halfway, which the floating-point sums land just below.
    ["7 completed of 20, no blocks: 54.5", [...Array(7).fill(today(true)), ...Array(13).fill(today(false))], 0, 55],
    ["one ended, 1 block: 22.5", [today(false)], 1, 23],
  ])("%s scores %i", (_, log, blockCount, value) => {
    expect(dayScore(log, blockCount ? blocks(blockCount) : [], NOW).value).toBe(value);
  });

  it("counts completed intervals, all focused seconds and today's blocks", () => {
    const log = [today(true, 1500), today(false, 300), yesterday(true)];
    const attempts = [...blocks(3), ...blocks(10, NOW - 24 * HOUR)];
    // ratio 0.5, calm 1 − 3/4: 42.5, rounded up.
    expect(dayScore(log, attempts, NOW)).toEqual({ value: 43, intervals: 1, focusSeconds: 1800, attempts: 3 });
  });

  it("shows today's blocks even without records", () => {
    expect(dayScore([], blocks(5), NOW)).toEqual({ value: 0, intervals: 0, focusSeconds: 0, attempts: 5 });
  });
});

describe("focusedTimeText", () => {
  it.each([
    [0, "0m"],
    [59, "0m"],
    [2700, "45m"],
    [3599, "59m"],
    [3600, "1h 0m"],
    [3900, "1h 5m"],
  ])("%i s reads %s", (seconds, text) => {
    expect(focusedTimeText(seconds)).toBe(text);
  });
});

describe("scoreColour", () => {
  it.each([
    [0, "#ef4444"],
    [39, "#ef4444"],
    [40, "#f59e0b"],
    [69, "#f59e0b"],
    [70, "#22c55e"],
    [100, "#22c55e"],
  ])("%i is %s", (value, colour) => {
    expect(scoreColour(value)).toBe(colour);
  });
});

describe("topAttempts", () => {
  it("keeps the five largest counts over all time, ties in the core's order", () => {
    const attempts = [1, 7, 3, 7, 2, 9, 4].map((count, index) => ({ domain: `d${index}`, count, last_at: 0 }));
    expect(topAttempts(attempts).map((attempt) => attempt.domain)).toEqual(["d5", "d1", "d3", "d6", "d2"]);
  });
});
