// The desktop notification at a phase end: the phase that ended and what
// comes next, with the length it will have.

import { INTERVALS_PER_CYCLE, type PhaseLengths, type TimerSession } from "./engine";

export type PhaseEndNotice = { title: string; body: string };

/** The notice for `ended`, the record of a phase that has just concluded. */
export function phaseEndNotice(ended: TimerSession, lengths: PhaseLengths): PhaseEndNotice {
  if (ended.phase === "focus") {
    const longBreakNext = (ended.completedIntervals + 1) % INTERVALS_PER_CYCLE === 0;
    return longBreakNext
      ? { title: "Focus complete", body: `Time for a ${lengths.longBreakMinutes}-minute long break.` }
      : { title: "Focus complete", body: `Time for a ${lengths.breakMinutes}-minute break.` };
  }
  const minutes = lengths.focusMinutes === 1 ? "1 minute" : `${lengths.focusMinutes} minutes`;
  return {
    title: ended.phase === "break" ? "Break over" : "Long break over",
    body: `Time to focus for ${minutes}.`,
  };
}
