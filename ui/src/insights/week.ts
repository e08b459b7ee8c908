import { sameLocalDay, type SessionRecord } from "../timer/session-log";

const DAY_MS = 86_400_000;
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

/** Seven bars of completed intervals, six days ago first and today last. */
export function weekBars(log: readonly SessionRecord[], nowMs: number): WeekBar[] {
  const days = [6, 5, 4, 3, 2, 1, 0].map((back) => nowMs - back * DAY_MS);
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
