// How schedules and groups read on the page.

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
