// The focus timer: focus intervals, breaks and a long break after every
// fourth interval, timed on the wall clock. Elapsed time is always derived
// from Date.now() against an anchor, never counted up, so a late timer (a
// hidden or throttled window) lands on the right second.

import { appendSessionRecord, replaceSessionRecord, type SessionRecord } from "./session-log";

/** Where finished and ended focus intervals are written. */
export type SessionLogWriter = {
  append(record: SessionRecord): void;
  replace(previous: SessionRecord, next: SessionRecord): void;
};

const STORED_LOG: SessionLogWriter = { append: appendSessionRecord, replace: replaceSessionRecord };

export type Phase = "focus" | "break" | "longBreak";
export type TimerState = "idle" | "running" | "paused" | "concluding";

export type TimerSession = Readonly<{
  phase: Phase;
  state: TimerState;
  elapsedSeconds: number;
  totalSeconds: number;
  completedIntervals: number;
}>;

export type PhaseLengths = {
  focusMinutes: number;
  breakMinutes: number;
  longBreakMinutes: number;
};

export const INTERVALS_PER_CYCLE = 4;
export const CONCLUDING_DELAY_MS = 7000;
export const MIN_PARTIAL_FOCUS_SECONDS = 60;

type Timer = ReturnType<typeof setTimeout>;

export class FocusTimer {
  private record: TimerSession;
  /** Wall-clock ms at which this phase would have had 0 seconds elapsed; set only while running. */
  private anchor: number | null = null;
  private pausedElapsed = 0;
  private lengths: Record<Phase, number>;
  /** The completed record of this focus phase, while an extension may still complete it again. */
  private completion: SessionRecord | null = null;
  private tickTimer: Timer | null = null;
  private concludeTimer: Timer | null = null;
  private concludeAt: number | null = null;
  private readonly listeners = new Set<(session: TimerSession) => void>();

  constructor(
    lengths: PhaseLengths,
    private readonly log: SessionLogWriter = STORED_LOG,
  ) {
    this.lengths = phaseSeconds(lengths);
    this.record = {
      phase: "focus",
      state: "idle",
      elapsedSeconds: 0,
      totalSeconds: this.lengths.focus,
      completedIntervals: 0,
    };
  }

  get session(): TimerSession {
    return this.record;
  }

  /** Wall-clock ms at which the concluding hold ends and the timer advances; null outside the hold. */
  get concludingEndsAt(): number | null {
    return this.concludeAt;
  }

  /** Calls `listener` with every new record; returns the unsubscribe function. */
  subscribe(listener: (session: TimerSession) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  start(): void {
    if (this.record.state !== "idle") return;
    this.anchor = Date.now();
    this.pausedElapsed = 0;
    this.replace({ state: "running", elapsedSeconds: 0 });
    this.armTick();
  }

  pause(): void {
    if (this.record.state !== "running" || this.anchor === null) return;
    // A phase whose time ran out before its tick fired pauses at its end.
    const elapsed = Math.min(this.secondsSinceAnchor(this.anchor), this.record.totalSeconds);
    this.clearAnchor();
    this.pausedElapsed = elapsed;
    this.replace({ state: "paused", elapsedSeconds: elapsed });
  }

  resume(): void {
    if (this.record.state !== "paused") return;
    this.anchor = Date.now() - this.pausedElapsed * 1000;
    this.replace({ state: "running" });
    this.armTick();
  }

  end(): void {
    this.clearAnchor();
    const { state, phase, elapsedSeconds } = this.record;
    if (state !== "running" && state !== "paused") return;
    if (phase === "focus" && elapsedSeconds >= MIN_PARTIAL_FOCUS_SECONDS) {
      this.log.append({ endedAt: Date.now(), focusSeconds: elapsedSeconds, completed: false });
    }
    this.advance();
  }

  reset(): void {
    this.clearAnchor();
    this.cancelConclude();
    this.completion = null;
    this.replace({ phase: "focus", state: "idle", elapsedSeconds: 0, totalSeconds: this.lengths.focus });
  }

  skip(): void {
    this.clearAnchor();
    if (this.record.state !== "concluding") return;
    this.advance();
  }

  extend(seconds: number): void {
    if (!(seconds > 0)) return;
    const { state, totalSeconds } = this.record;
    if (state === "running" || state === "paused") {
      this.replace({ totalSeconds: totalSeconds + seconds });
    } else if (state === "concluding") {
      this.cancelConclude();
      this.anchor = Date.now() - totalSeconds * 1000;
      this.pausedElapsed = 0;
      this.replace({ state: "running", elapsedSeconds: totalSeconds, totalSeconds: totalSeconds + seconds });
      this.armTick();
    }
  }

  /** Takes new phase lengths: at once for an idle phase, from the next transition otherwise. */
  setLengths(lengths: PhaseLengths): void {
    this.lengths = phaseSeconds(lengths);
    if (this.record.state !== "idle") return;
    const total = this.lengths[this.record.phase];
    if (total !== this.record.totalSeconds || this.record.elapsedSeconds !== 0) {
      this.replace({ elapsedSeconds: 0, totalSeconds: total });
    }
  }

  /** Stops the timers; the engine does nothing more on its own. */
  dispose(): void {
    this.clearAnchor();
    this.cancelConclude();
    this.listeners.clear();
  }

  private tick(): void {
    this.tickTimer = null;
    if (this.record.state !== "running" || this.anchor === null) return;
    const elapsed = this.secondsSinceAnchor(this.anchor);
    if (elapsed >= this.record.totalSeconds) {
      this.conclude();
      return;
    }
    if (elapsed !== this.record.elapsedSeconds) this.replace({ elapsedSeconds: elapsed });
    this.armTick();
  }

  /** Aims the next tick at the next whole second counted from the anchor. */
  private armTick(): void {
    this.cancelTick();
    const now = Date.now();
    const sinceAnchor = now - (this.anchor ?? now);
    const delay = 1000 - (((sinceAnchor % 1000) + 1000) % 1000);
    this.tickTimer = setTimeout(() => this.tick(), delay);
  }

  private conclude(): void {
    this.clearAnchor();
    const { phase, totalSeconds } = this.record;
    if (phase === "focus") {
      // An extended interval completes again: its one record grows to the
      // new length instead of a second record counting the time twice.
      const record = { endedAt: Date.now(), focusSeconds: totalSeconds, completed: true };
      if (this.completion) this.log.replace(this.completion, record);
      else this.log.append(record);
      this.completion = record;
    }
    this.concludeAt = Date.now() + CONCLUDING_DELAY_MS;
    this.replace({ state: "concluding", elapsedSeconds: totalSeconds });
    this.concludeTimer = setTimeout(() => {
      this.concludeTimer = null;
      if (this.record.state === "concluding") this.advance();
    }, CONCLUDING_DELAY_MS);
  }

  private advance(): void {
    this.cancelTick();
    this.cancelConclude();
    this.completion = null;
    const { phase, completedIntervals } = this.record;
    if (phase === "focus") {
      const completed = completedIntervals + 1;
      const next: Phase = completed % INTERVALS_PER_CYCLE === 0 ? "longBreak" : "break";
      this.replace({
        phase: next,
        state: "idle",
        elapsedSeconds: 0,
        totalSeconds: this.lengths[next],
        completedIntervals: completed % INTERVALS_PER_CYCLE,
      });
    } else {
      this.replace({ phase: "focus", state: "idle", elapsedSeconds: 0, totalSeconds: this.lengths.focus });
    }
  }

  /** Whole seconds since the anchor; never negative, even if the clock was set back. */
  private secondsSinceAnchor(anchor: number): number {
    return Math.max(0, Math.floor((Date.now() - anchor) / 1000));
  }

  private clearAnchor(): void {
    this.anchor = null;
    this.pausedElapsed = 0;
    this.cancelTick();
  }

  private cancelTick(): void {
    if (this.tickTimer !== null) clearTimeout(this.tickTimer);
    this.tickTimer = null;
  }

  private cancelConclude(): void {
    if (this.concludeTimer !== null) clearTimeout(this.concludeTimer);
    this.concludeTimer = null;
    this.concludeAt = null;
  }

  private replace(change: Partial<TimerSession>): void {
    this.record = { ...this.record, ...change };
    for (const listener of this.listeners) listener(this.record);
  }
}

function phaseSeconds(lengths: PhaseLengths): Record<Phase, number> {
  return {
    focus: lengths.focusMinutes * 60,
    break: lengths.breakMinutes * 60,
    longBreak: lengths.longBreakMinutes * 60,
  };
}
