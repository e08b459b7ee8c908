import { describe, expect, it } from "vitest";
import { swing, turn } from "./ambient";

describe("ambient motion", () => {
  it("swings from its start to its far value at half the period and back", () => {
    expect(swing(0, 3000, 1, 0.45)).toBeCloseTo(1, 10);
    expect(swing(1500, 3000, 1, 0.45)).toBeCloseTo(0.45, 10);
    expect(swing(3000, 3000, 1, 0.45)).toBeCloseTo(1, 10);
  });

  it("turns once per period, so a 12 s orbit stops on each of the twelve ticks once a second", () => {
    expect([0, 1000, 3000, 11_000, 12_000].map((t) => turn(t, 12_000))).toEqual([0, 30, 90, 330, 0]);
  });
});
