import { sameLocalDay, type SessionRecord } from "../timer/session-log";

const DAY_LETTERS = ["S", "M", "T", "W", "T", "F", "S"] as const;
const DAY_NAMES = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"] as const;

export interface WeekBar {
  letter: string;
  label: string;
  count: number;
  /** Pixels. */
  height: number;
  isToday: boolean;
}

/**
 * Noon of the local calendar day `back` days before the day of `nowMs`.
 * Stepped by calendar days, not by 24 hours: across a clock change a day has
 * 23 or 25 hours, and 24-hour steps would land on one day twice.
 */
function dayBefore(nowMs: number, back: number): number {
  const now = new Date(nowMs);
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() - back, 12).getTime();
}

/** Seven bars of completed intervals, six days ago first and today last. */
export function weekBars(log: readonly SessionRecord[], nowMs: number): WeekBar[] {
  const days = [6, 5, 4, 3, 2, 1, 0].map((back) => dayBefore(nowMs, back));
  const counts = days.map(
    (day) => log.filter((record) => record.completed && sameLocalDay(record.endedAt, day)).length,
  );
  const top = Math.max(1, ...counts);
  return days.map((day, index) => {
    const count = counts[index];
    const weekday = new Date(day).getDay();
    const isToday = index === 6;
    return {
      letter: DAY_LETTERS[weekday],
      label: `${DAY_NAMES[weekday]}${isToday ? " (today)" : ""}: ${count} interval${count === 1 ? "" : "s"}`,
      count,
      height: count === 0 ? 2 : Math.max(6, (count / top) * 70),
      isToday,
    };
  });
}
