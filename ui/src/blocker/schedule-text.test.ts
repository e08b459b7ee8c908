import { describe, expect, it } from "vitest";
import { groupDescription, scheduleText } from "./schedule-text";
import type { BlockGroup, DayFlags, Schedule } from "./types";

const days = (...on: number[]) => [0, 1, 2, 3, 4, 5, 6].map((day) => on.includes(day)) as DayFlags;
const schedule = (flags: DayFlags, start: number, end: number): Schedule => ({
  days: flags,
  start_time: [start, 0],
  end_time: [end, 0],
});
const group = (over: Partial<BlockGroup>): BlockGroup => ({
  id: "g",
  name: "Group",
  schedule: null,
  session_blocking: false,
  daily_limit_minutes: null,
  ...over,
});

describe("scheduleText", () => {
  it.each([
    [days(0, 1, 2, 3, 4), 9, 17, "Weekdays 09:00–17:00"],
    [days(5, 6), 9, 17, "Sat,Sun 09:00–17:00"],
    [days(0, 1, 2, 3, 4, 5, 6), 0, 23, "Daily 00:00–23:00"],
    [days(), 22, 6, "No days 22:00–06:00"],
    [days(0, 1, 2, 3, 5), 8, 12, "Mon,Tue,Wed,Thu,Sat 08:00–12:00"],
  ])("%j from %i to %i reads %s", (flags, start, end, text) => {
    expect(scheduleText(schedule(flags, start, end))).toBe(text);
  });

  it("shows minutes as two digits", () => {
    expect(scheduleText({ days: days(2), start_time: [7, 5], end_time: [19, 30] })).toBe("Wed 07:05–19:30");
  });
});

describe("groupDescription", () => {
  it.each([
    [group({ schedule: schedule(days(0), 9, 17), session_blocking: true }), "Mon 09:00–17:00"],
    [group({ session_blocking: true, daily_limit_minutes: 30 }), "During Focus sessions"],
    [group({ daily_limit_minutes: 30 }), "Accessible by default"],
    [group({}), "Always blocked"],
  ])("%#: %s", (subject, text) => {
    expect(groupDescription(subject)).toBe(text);
  });
});
