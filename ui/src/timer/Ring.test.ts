import { describe, expect, it } from "vitest";
import { drawnProgress } from "./Ring";

describe("drawnProgress", () => {
  const circumference = 2 * Math.PI * 130;
  it("moves the drawn arc only in whole units, so a long phase repaints less than once a second", () => {
    const drawn = Array.from({ length: 10 }, (_, s) => drawnProgress(s / 1500));
    expect(new Set(drawn).size).toBeLessThan(10);
    for (const value of drawn) expect(value * circumference).toBeCloseTo(Math.round(value * circumference), 6);
  });

  it("keeps the ends exact", () => {
    expect(drawnProgress(0)).toBe(0);
    expect(drawnProgress(1)).toBe(1);
    expect(drawnProgress(1.2)).toBe(1);
  });
});
