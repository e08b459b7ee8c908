import { describe, expect, it } from "vitest";
import { CHIME_TONES, toneSchedule } from "./chime";

describe("chime", () => {
  it("plays E5 then A4, overlapping by 0.14 s", () => {
    expect(CHIME_TONES).toEqual([
      { frequency: 659.25, offset: 0, length: 0.42 },
      { frequency: 440, offset: 0.28, length: 0.5 },
    ]);
    const first = CHIME_TONES[0];
    expect(first.offset + first.length - CHIME_TONES[1].offset).toBeCloseTo(0.14, 10);
  });

  it.each([
    { start: 10, length: 0.42, hold: 0.2 },
    { start: 10.28, length: 0.5, hold: 0.28 },
    { start: 0, length: 0.1, hold: 0 },
  ])("shapes a $length s tone: 0.04 s attack to 0.65, hold $hold s, 0.18 s release", ({ start, length, hold }) => {
    const schedule = toneSchedule(start, length);
    const expected = [
      { time: start, value: 0 },
      { time: start + 0.04, value: 0.65 },
      { time: start + 0.04 + hold, value: 0.65 },
      { time: start + 0.04 + hold + 0.18, value: 0 },
    ];
    schedule.gain.forEach((point, i) => {
      expect(point.time).toBeCloseTo(expected[i].time, 10);
      expect(point.value).toBe(expected[i].value);
    });
    expect(schedule.start).toBe(start);
    expect(schedule.stop).toBeCloseTo(start + length + 0.05, 10);
  });
});
