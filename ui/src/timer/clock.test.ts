import { describe, expect, it } from "vitest";
import { formatClock } from "./clock";

describe("formatClock", () => {
  it.each([
    [0, "00:00"],
    [59, "00:59"],
    [61, "01:01"],
    [1500, "25:00"],
    [5999, "99:59"],
    [6000, "100:00"],
  ])("shows %i seconds as %s", (seconds, text) => {
    expect(formatClock(seconds)).toBe(text);
  });
});
