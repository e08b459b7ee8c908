import { describe, expect, it } from "vitest";
import type { TimerSession } from "./engine";
import { phaseEndNotice } from "./phase-end-notice";

const lengths = { focusMinutes: 25, breakMinutes: 5, longBreakMinutes: 15 };
const ended = (phase: TimerSession["phase"], completedIntervals: number): TimerSession => ({
  phase,
  state: "concluding",
  elapsedSeconds: 60,
  totalSeconds: 60,
  completedIntervals,
});

describe("phaseEndNotice", () => {
  it.each([
    { session: ended("focus", 0), title: "Focus complete", body: "Time for a 5-minute break." },
    { session: ended("focus", 2), title: "Focus complete", body: "Time for a 5-minute break." },
    { session: ended("focus", 3), title: "Focus complete", body: "Time for a 15-minute long break." },
    { session: ended("break", 1), title: "Break over", body: "Time to focus for 25 minutes." },
    { session: ended("longBreak", 0), title: "Long break over", body: "Time to focus for 25 minutes." },
  ])("$session.phase after $session.completedIntervals intervals: $title", ({ session, title, body }) => {
    expect(phaseEndNotice(session, lengths)).toEqual({ title, body });
  });

  it("names the lengths of the settings, one minute in the singular", () => {
    const short = { focusMinutes: 1, breakMinutes: 2, longBreakMinutes: 30 };
    expect(phaseEndNotice(ended("break", 0), short).body).toBe("Time to focus for 1 minute.");
    expect(phaseEndNotice(ended("focus", 0), short).body).toBe("Time for a 2-minute break.");
    expect(phaseEndNotice(ended("focus", 3), short).body).toBe("Time for a 30-minute long break.");
  });
});
