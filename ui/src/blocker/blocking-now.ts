// The blocker's rule of what is blocked now, as the page shows it on a
// group's card: the same rule as the core's, tested against the same cases.

import { extraTimeSeconds } from "./allowance";
import type { AllowanceRecord, BlockGroup, Schedule } from "./types";

/** Monday 0 … Sunday 6 of a local date. */
export function mondayFirstWeekday(date: Date): number {
  return (date.getDay() + 6) % 7;
}

/**
 * Whether a schedule covers the local moment `now`. Only today's day flag
 * counts, also past midnight; a start equal to the end covers the whole day.
 */
export function scheduleCovers(schedule: Schedule, now: Date): boolean {
  if (!schedule.days[mondayFirstWeekday(now)]) return false;
  const minutes = now.getHours() * 60 + now.getMinutes();
  const start = schedule.start_time[0] * 60 + schedule.start_time[1];
  const end = schedule.end_time[0] * 60 + schedule.end_time[1];
  if (start === end) return true;
  if (end < start) return minutes >= start || minutes < end;
  return start <= minutes && minutes < end;
}

/**
 * Whether a card shows "● Blocking now": the blocker's own rule, step for
 * step, so the badge says what is enforced. Running extra time lifts the whole
 * group; a used-up allowance blocks; otherwise the schedule and focus sessions
 * decide, and a group with neither (nor a limit) blocks always. `allowance` is
 * the group's polled record, if any.
 */
export function isBlockingNow(
  group: BlockGroup,
  sessionActive: boolean,
  allowance: AllowanceRecord | undefined,
  now: Date,
): boolean {
  if (allowance && extraTimeSeconds(allowance.bypass_expires_at, now.getTime()) !== null) return false;
  if (group.daily_limit_minutes !== null) {
    if (allowance && (allowance.used_seconds ?? 0) >= group.daily_limit_minutes * 60) return true;
  } else if (!group.schedule) {
    return !group.session_blocking || sessionActive;
  }
  if (group.schedule && scheduleCovers(group.schedule, now)) return true;
  return group.session_blocking && sessionActive;
}
