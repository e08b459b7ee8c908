import { describe, expect, it } from "vitest";
import { groupDescription, isBlockingNow, scheduleText } from "./schedule-text";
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

describe("isBlockingNow", () => {
  // 2 January 2026 is a Friday; the dates are local.
  const friday = (hour: number, minute = 0) => new Date(2026, 0, 2, hour, minute);
  const saturday = (hour: number) => new Date(2026, 0, 3, hour, 0);
  const overnightFriday = group({ schedule: schedule(days(4), 22, 6) });
  const officeHours = group({ schedule: schedule(days(0, 1, 2, 3, 4), 9, 17) });

  it.each([
    ["overnight, Friday 23:00", overnightFriday, friday(23), true],
    ["overnight, Friday 05:59 (today's flag on)", overnightFriday, friday(5, 59), true],
    ["overnight, Saturday 01:00 (Saturday's flag off)", overnightFriday, saturday(1), false],
    ["overnight, Friday 12:00", overnightFriday, friday(12), false],
    ["office, Friday 09:00", officeHours, friday(9), true],
    ["office, Friday 16:59", officeHours, friday(16, 59), true],
    ["office, Friday 17:00", officeHours, friday(17), false],
    ["office, Saturday 10:00", officeHours, saturday(10), false],
  ])("%s", (_, subject, now, blocking) => {
    expect(isBlockingNow(subject, false, false, now)).toBe(blocking);
  });

  it.each([
    ["plain group", group({}), false, true],
    ["session group, no session", group({ session_blocking: true }), false, false],
    ["session group, session on", group({ session_blocking: true }), true, true],
    ["limited group", group({ daily_limit_minutes: 30 }), false, false],
  ])("without a schedule: %s", (_, subject, sessionActive, blocking) => {
    expect(isBlockingNow(subject, sessionActive, false, friday(12))).toBe(blocking);
  });

  it("a used-up allowance blocks even outside the group's own rule", () => {
    expect(isBlockingNow(group({ daily_limit_minutes: 30 }), false, true, friday(12))).toBe(true);
    expect(isBlockingNow(officeHours, false, true, saturday(10))).toBe(true);
  });
});
