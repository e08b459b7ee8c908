// The tray title while the timer runs.

import { formatClock, remainingSeconds } from "./clock";
import type { TimerSession } from "./engine";

/** The text beside the tray icon: empty when the tray timer is off. */
export function trayTitle(session: TimerSession, trayEnabled: boolean): string {
  if (!trayEnabled) return "";
  switch (session.state) {
    case "concluding":
      return "00:00";
    case "running":
    case "paused":
      return formatClock(remainingSeconds(session));
    case "idle":
      return formatClock(session.totalSeconds);
  }
}
