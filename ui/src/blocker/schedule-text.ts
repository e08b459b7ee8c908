import type { BlockGroup, Schedule } from "./types";

export const DAY_NAMES = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"] as const;

/** Two-digit hours and minutes, e.g. 09:00. */
export function clockText([hour, minute]: readonly [number, number]): string {
  return `${String(hour).padStart(2, "0")}:${String(minute).padStart(2, "0")}`;
}

/** e.g. "Weekdays 09:00–17:00", "Sat,Sun 22:00–06:00". */
export function scheduleText(schedule: Schedule): string {
  const times = `${clockText(schedule.start_time)}–${clockText(schedule.end_time)}`;
  const days = schedule.days;
  const onDays = DAY_NAMES.filter((_, index) => days[index]);
  if (onDays.length === 7) return `Daily ${times}`;
  if (onDays.length === 5 && days.slice(0, 5).every(Boolean)) return `Weekdays ${times}`;
  if (onDays.length === 0) return `No days ${times}`;
  return `${onDays.join(",")} ${times}`;
}

/** The line under a group's name on its card. */
export function groupDescription(group: BlockGroup): string {
  if (group.schedule) return scheduleText(group.schedule);
  if (group.session_blocking) return "During Focus sessions";
  if (group.daily_limit_minutes !== null) return "Accessible by default";
  return "Always blocked";
}

/** Monday 0 … Sunday 6 of a local date. */
export function mondayFirstWeekday(date: Date): number {
  return (date.getDay() + 6) % 7;
}

/** Whether a schedule covers the local moment `now`. Only today's day flag counts, also past midnight. */
export function scheduleCovers(schedule: Schedule, now: Date): boolean {
  if (!schedule.days[mondayFirstWeekday(now)]) return false;
  const minutes = now.getHours() * 60 + now.getMinutes();
  const start = schedule.start_time[0] * 60 + schedule.start_time[1];
  const end = schedule.end_time[0] * 60 + schedule.end_time[1];
  if (end < start) return minutes >= start || minutes < end;
  return start <= minutes && minutes < end;
}

/** The group's own rule, as the page reckons it for the "Blocking now" badge. */
export function groupRuleBlocks(group: BlockGroup, sessionActive: boolean, now: Date): boolean {
  if (group.schedule) return scheduleCovers(group.schedule, now);
  if (group.session_blocking) return sessionActive;
  return group.daily_limit_minutes === null;
}

/** Whether a card shows "● Blocking now": its rule blocks, or its allowance ran out without extra time. */
export function isBlockingNow(
  group: BlockGroup,
  sessionActive: boolean,
  allowanceExhausted: boolean,
  now: Date,
): boolean {
  return groupRuleBlocks(group, sessionActive, now) || allowanceExhausted;
}
