// The timer's clock text.

import type { TimerSession } from "./engine";

/** Seconds as MM:SS; minutes take three digits from 100 on. */
export function formatClock(totalSeconds: number): string {
  const seconds = Math.max(0, Math.floor(totalSeconds));
  const minutes = Math.floor(seconds / 60);
  return `${String(minutes).padStart(2, "0")}:${String(seconds % 60).padStart(2, "0")}`;
}

export function remainingSeconds(session: TimerSession): number {
  return Math.max(0, session.totalSeconds - session.elapsedSeconds);
}
