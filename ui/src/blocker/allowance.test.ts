import { describe, expect, it } from "vitest";
import { allowanceFigures, minutesSeconds } from "./allowance";

const NOW = Date.parse("2026-01-02T12:00:00Z");

describe("minutesSeconds", () => {
  it.each([
    [0, "0:00"],
    [5, "0:05"],
    [59, "0:59"],
    [60, "1:00"],
    [750, "12:30"],
    [5400, "90:00"],
    [61.9, "1:01"],
  ])("%d s reads %s", (seconds, text) => {
    expect(minutesSeconds(seconds)).toBe(text);
  });
});

describe("allowanceFigures", () => {
  it("counts down what is left", () => {
    const figures = allowanceFigures({ total: 30, used_seconds: 725, bypass_expires_at: null }, NOW);
    expect(figures).toEqual({
      totalSeconds: 1800,
      usedSeconds: 725,
      remainingSeconds: 1075,
      usedUp: false,
      minutesLeft: 18,
      usedPercent: (725 / 1800) * 100,
      extraSeconds: null,
    });
  });

  it("is used up at the limit, with the bar full and nothing left", () => {
    const figures = allowanceFigures({ total: 30, used_seconds: 1900, bypass_expires_at: null }, NOW);
    expect(figures.usedUp).toBe(true);
    expect(figures.remainingSeconds).toBe(0);
    expect(figures.minutesLeft).toBe(0);
    expect(figures.usedPercent).toBe(100);
  });

  it("treats a missing or zero total as nothing to use up", () => {
    for (const total of [null, 0]) {
      const figures = allowanceFigures({ total, used_seconds: 50, bypass_expires_at: null }, NOW);
      expect(figures.usedUp).toBe(false);
      expect(figures.usedPercent).toBe(0);
    }
  });

  it.each([
    ["2026-01-02T12:10:00+00:00", 600],
    ["2026-01-02T12:00:01.500+00:00", 1],
    ["2026-01-02T12:00:00+00:00", null],
    ["2026-01-02T11:59:00+00:00", null],
    [null, null],
  ])("extra time until %s leaves %s s", (expiry, seconds) => {
    expect(allowanceFigures({ total: 30, used_seconds: 1800, bypass_expires_at: expiry }, NOW).extraSeconds).toBe(
      seconds,
    );
  });
});
