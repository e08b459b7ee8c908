import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FocusTimer, type PhaseLengths } from "./engine";
import { readSessionLog } from "./session-log";

const DEFAULTS: PhaseLengths = { focusMinutes: 25, breakMinutes: 5, longBreakMinutes: 15 };
const T0 = new Date(2026, 2, 10, 9, 0, 0, 0).getTime();

let timer: FocusTimer;

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  timer = new FocusTimer(DEFAULTS);
});

afterEach(() => {
  timer.dispose();
  vi.useRealTimers();
});

/** Runs a focus interval to its end and through the seven concluding seconds. */
function finishPhase() {
  timer.start();
  vi.advanceTimersByTime(timer.session.totalSeconds * 1000);
  expect(timer.session.state).toBe("concluding");
  vi.advanceTimersByTime(7000);
  expect(timer.session.state).toBe("idle");
}

describe("FocusTimer", () => {
  it("starts idle in focus with the focus length", () => {
    expect(timer.session).toEqual({
      phase: "focus",
      state: "idle",
      elapsedSeconds: 0,
      totalSeconds: 1500,
      completedIntervals: 0,
    });
  });

  it("ticks on whole seconds from the start and replaces the record only when the second changes", () => {
    const seen: number[] = [];
    timer.subscribe((session) => seen.push(session.elapsedSeconds));
    vi.setSystemTime(T0 + 250);
    timer.start();
    vi.advanceTimersByTime(999);
    expect(timer.session.elapsedSeconds).toBe(0);
    vi.advanceTimersByTime(1);
    expect(timer.session.elapsedSeconds).toBe(1);
    vi.advanceTimersByTime(3000);
    expect(seen).toEqual([0, 1, 2, 3, 4]);
  });

  it("keeps whole seconds on pause: paused at 10.9 s shows 10, and the 11th second takes a full second", () => {
    timer.start();
    vi.advanceTimersByTime(10_900);
    timer.pause();
    expect(timer.session).toMatchObject({ state: "paused", elapsedSeconds: 10 });
    vi.advanceTimersByTime(60_000);
    expect(timer.session.elapsedSeconds).toBe(10);
    timer.resume();
    expect(timer.session.state).toBe("running");
    vi.advanceTimersByTime(999);
    expect(timer.session.elapsedSeconds).toBe(10);
    vi.advanceTimersByTime(1);
    expect(timer.session.elapsedSeconds).toBe(11);
  });

  it("reads the wall clock: a clock moved ahead is picked up at the next tick", () => {
    timer.start();
    vi.advanceTimersByTime(5000);
    vi.setSystemTime(Date.now() + 600_000);
    vi.advanceTimersByTime(1000);
    expect(timer.session.elapsedSeconds).toBe(606);
  });

  it("jumps straight to concluding when a late tick finds the time run out, logging the full length", () => {
    timer.start();
    vi.advanceTimersByTime(3000);
    vi.setSystemTime(T0 + 1_600_000);
    vi.advanceTimersToNextTimer();
    expect(timer.session).toMatchObject({ state: "concluding", elapsedSeconds: 1500, totalSeconds: 1500 });
    expect(readSessionLog()).toEqual([{ endedAt: Date.now(), focusSeconds: 1500, completed: true }]);
    expect(Date.now()).toBeGreaterThanOrEqual(T0 + 1_600_000);
  });

  it("holds in concluding for 7000 ms, then waits idle in a break", () => {
    timer.start();
    vi.advanceTimersByTime(1_500_000);
    expect(timer.session.state).toBe("concluding");
    vi.advanceTimersByTime(6999);
    expect(timer.session.state).toBe("concluding");
    vi.advanceTimersByTime(1);
    expect(timer.session).toEqual({
      phase: "break",
      state: "idle",
      elapsedSeconds: 0,
      totalSeconds: 300,
      completedIntervals: 1,
    });
  });

  it("follows the fourth focus interval with the long break and starts a new cycle", () => {
    const phases: string[] = [];
    for (let i = 0; i < 4; i++) {
      finishPhase(); // focus
      phases.push(`${timer.session.phase}:${timer.session.completedIntervals}`);
      finishPhase(); // break: the count stays
      phases.push(`${timer.session.phase}:${timer.session.completedIntervals}`);
    }
    expect(phases).toEqual([
      "break:1",
      "focus:1",
      "break:2",
      "focus:2",
      "break:3",
      "focus:3",
      "longBreak:0",
      "focus:0",
    ]);
    expect(readSessionLog().map((r) => r.completed)).toEqual([true, true, true, true]);
  });

  it.each([
    { elapsed: 59, logged: [] },
    { elapsed: 60, logged: [{ focusSeconds: 60, completed: false }] },
  ])(
    "ends a focus interval at $elapsed s: logs $logged.length record(s) and a break follows",
    ({ elapsed, logged }) => {
      timer.start();
      vi.advanceTimersByTime(elapsed * 1000 + 500);
      timer.end();
      expect(readSessionLog()).toEqual(logged.map((r) => ({ ...r, endedAt: T0 + elapsed * 1000 + 500 })));
      expect(timer.session).toMatchObject({ phase: "break", state: "idle", completedIntervals: 1 });
    },
  );

  it("ends the fourth interval early into the long break, and ending a break logs nothing", () => {
    for (let i = 0; i < 3; i++) {
      finishPhase();
      finishPhase();
    }
    timer.start();
    timer.end();
    expect(timer.session).toMatchObject({ phase: "longBreak", totalSeconds: 900, completedIntervals: 0 });
    timer.start();
    vi.advanceTimersByTime(120_000);
    timer.end();
    expect(timer.session).toMatchObject({ phase: "focus", state: "idle", completedIntervals: 0 });
    expect(readSessionLog()).toHaveLength(3);
  });

  it("extends a concluded interval: running again from its end, no automatic advance, one record of the full length", () => {
    timer.start();
    vi.advanceTimersByTime(1_500_000);
    timer.extend(300);
    expect(timer.session).toMatchObject({ state: "running", elapsedSeconds: 1500, totalSeconds: 1800 });
    vi.advanceTimersByTime(7000);
    expect(timer.session).toMatchObject({ phase: "focus", state: "running", elapsedSeconds: 1507 });
    vi.advanceTimersByTime(293_000);
    expect(timer.session.state).toBe("concluding");
    expect(readSessionLog()).toEqual([{ endedAt: Date.now(), focusSeconds: 1800, completed: true }]);
    vi.advanceTimersByTime(7000); // to the break
    timer.start();
    timer.end(); // to the next focus interval, whose completion is a record of its own
    timer.start();
    vi.advanceTimersByTime(1_500_000);
    expect(readSessionLog().map((r) => r.focusSeconds)).toEqual([1800, 1500]);
  });

  it("extends a running or paused phase by growing its length only", () => {
    timer.start();
    vi.advanceTimersByTime(2000);
    timer.extend(300);
    expect(timer.session).toMatchObject({ state: "running", elapsedSeconds: 2, totalSeconds: 1800 });
    timer.pause();
    timer.extend(60);
    timer.extend(0);
    timer.extend(-5);
    expect(timer.session).toMatchObject({ state: "paused", elapsedSeconds: 2, totalSeconds: 1860 });
  });

  it("applies new phase lengths at once when idle and from the next phase otherwise", () => {
    timer.setLengths({ ...DEFAULTS, focusMinutes: 50 });
    expect(timer.session.totalSeconds).toBe(3000);
    timer.setLengths(DEFAULTS);
    timer.start();
    timer.setLengths({ ...DEFAULTS, focusMinutes: 30, breakMinutes: 10 });
    expect(timer.session.totalSeconds).toBe(1500);
    timer.end();
    expect(timer.session).toMatchObject({ phase: "break", totalSeconds: 600 });
    timer.start();
    timer.end();
    expect(timer.session).toMatchObject({ phase: "focus", totalSeconds: 1800 });
  });

  it.each([
    { name: "skip in idle", act: (t: FocusTimer) => t.skip() },
    { name: "resume in idle", act: (t: FocusTimer) => t.resume() },
    { name: "pause in idle", act: (t: FocusTimer) => t.pause() },
    { name: "end in idle", act: (t: FocusTimer) => t.end() },
  ])("leaves the record unchanged: $name", ({ act }) => {
    const before = timer.session;
    act(timer);
    expect(timer.session).toBe(before);
  });

  it("leaves the record unchanged on start while running", () => {
    timer.start();
    vi.advanceTimersByTime(4000);
    const before = timer.session;
    timer.start();
    expect(timer.session).toBe(before);
    vi.advanceTimersByTime(1000);
    expect(timer.session.elapsedSeconds).toBe(5);
  });

  it("skips the concluding hold straight to the next idle phase", () => {
    timer.start();
    vi.advanceTimersByTime(1_500_000);
    timer.skip();
    expect(timer.session).toMatchObject({ phase: "break", state: "idle", completedIntervals: 1 });
    vi.advanceTimersByTime(7000);
    expect(timer.session).toMatchObject({ phase: "break", state: "idle" });
  });

  it("resets from concluding to an idle focus phase, cancelling the advance and keeping the log", () => {
    finishPhase();
    finishPhase();
    timer.start();
    vi.advanceTimersByTime(1_500_000);
    timer.reset();
    expect(timer.session).toEqual({
      phase: "focus",
      state: "idle",
      elapsedSeconds: 0,
      totalSeconds: 1500,
      completedIntervals: 1,
    });
    vi.advanceTimersByTime(10_000);
    expect(timer.session.phase).toBe("focus");
    expect(readSessionLog()).toHaveLength(2);
  });

  it("never shows negative time when the clock is set back", () => {
    timer.start();
    vi.advanceTimersByTime(3000);
    vi.setSystemTime(T0 - 3_600_000);
    vi.advanceTimersToNextTimer();
    expect(timer.session.elapsedSeconds).toBe(0);
    timer.pause();
    expect(timer.session.elapsedSeconds).toBe(0);
  });
});
