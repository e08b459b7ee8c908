import { afterEach, describe, expect, it, vi } from "vitest";
import type { SessionRecord } from "../timer/session-log";
import { weekBars } from "./week";

// Friday 2 January 2026, 10:00 local time.
const NOW = new Date(2026, 0, 2, 10, 0).getTime();
const DAY = 86_400_000;
const record = (daysAgo: number, completed = true): SessionRecord => ({
  endedAt: NOW - daysAgo * DAY - 60_000,
  focusSeconds: 1500,
  completed,
});

describe("weekBars", () => {
  it("draws six days ago first and today last, with letters and names", () => {
    const bars = weekBars([], NOW);
    expect(bars.map((bar) => bar.letter)).toEqual(["S", "S", "M", "T", "W", "T", "F"]);
    expect(bars[6].label).toBe("Friday (today): 0 intervals");
    expect(bars[0].label).toBe("Saturday: 0 intervals");
    expect(bars.map((bar) => bar.isToday)).toEqual([false, false, false, false, false, false, true]);
  });

  it("scales completed intervals to the busiest day", () => {
    const log = [record(0), record(0), record(0), record(1), record(1, false), record(2, false), record(7)];
    const bars = weekBars(log, NOW);
    expect(bars[6].height).toBe(70);
    expect(bars[5].height).toBeCloseTo(23.33, 2);
    expect(bars[5].label).toBe("Thursday: 1 interval");
    expect(bars[4].height).toBe(2);
    expect(bars[4].count).toBe(0);
  });

  it("gives small counts at least 6 px and an empty week flat bars", () => {
    const log = [record(3), ...Array.from({ length: 20 }, () => record(0))];
    expect(weekBars(log, NOW)[3].height).toBe(6);
    expect(weekBars([], NOW).every((bar) => bar.height === 2)).toBe(true);
  });
});

describe("weekBars across a clock change", () => {
  afterEach(() => {
    vi.unstubAllEnvs();
  });

  it.each([
    { name: "after the autumn change, late in the evening", at: [2025, 9, 27, 23, 30] },
    { name: "after the spring change, just after midnight", at: [2025, 2, 31, 0, 30] },
  ])("gives seven different days in London $name", ({ at }) => {
    vi.stubEnv("TZ", "Europe/London");
    const [year, month, day, hour, minute] = at;
    const now = new Date(year, month, day, hour, minute).getTime();
    const completedAt = (daysBack: number) => new Date(year, month, day - daysBack, 12).getTime();
    const log = [0, 1, 2, 3, 4, 5, 6].flatMap((back) =>
      Array.from({ length: back + 1 }, () => ({ endedAt: completedAt(back), focusSeconds: 60, completed: true })),
    );
    const bars = weekBars(log, now);
    expect(bars.map((bar) => bar.letter)).toEqual(["T", "W", "T", "F", "S", "S", "M"]);
    expect(bars.map((bar) => bar.count)).toEqual([7, 6, 5, 4, 3, 2, 1]);
  });
});
