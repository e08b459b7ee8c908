import type { BlockedAttempt } from "../blocker/types";
import { sameLocalDay, type SessionRecord } from "../timer/session-log";

export interface DayScore {
  /** The focus score, 0 to 100. */
  value: number;
  intervals: number;
  focusSeconds: number;
  attempts: number;
}

/** Blocks caught today: the whole count of every record whose latest attempt was today. */
export function blocksToday(attempts: readonly BlockedAttempt[], nowMs: number): number {
  return attempts
    .filter((attempt) => sameLocalDay(attempt.last_at * 1000, nowMs))
    .reduce((sum, attempt) => sum + attempt.count, 0);
}

/**
 * Today's score: 70% for the share of intervals completed, 30% for calm
 * (blocks caught against four tolerated per completed interval, at least four).
 */
export function dayScore(log: readonly SessionRecord[], attempts: readonly BlockedAttempt[], nowMs: number): DayScore {
  const blocks = blocksToday(attempts, nowMs);
  const today = log.filter((record) => sameLocalDay(record.endedAt, nowMs));
  if (today.length === 0) return { value: 0, intervals: 0, focusSeconds: 0, attempts: blocks };
  const completed = today.filter((record) => record.completed).length;
  return {
    value: scoreValue(completed, today.length, blocks),
    intervals: completed,
    focusSeconds: today.reduce((sum, record) => sum + record.focusSeconds, 0),
    attempts: blocks,
  };
}

/**
 * (ratio × 0.7 + calm × 0.3) × 100 rounded half up, with ratio = completed ÷
 * records and calm = 1 − min(1, blocks ÷ tolerated), in whole numbers: as one
 * fraction over records × tolerated, so that a score of exactly x.5 is never
 * taken for a hair below it.
 */
function scoreValue(completed: number, records: number, blocks: number): number {
  const tolerated = Math.max(4, completed * 4);
  const calmBlocks = tolerated - Math.min(tolerated, blocks);
  const numerator = 70 * completed * tolerated + 30 * records * calmBlocks;
  const denominator = records * tolerated;
  // floor((n + d/2) / d) = floor((2n + d) / 2d), taken with an exact remainder.
  const twice = 2 * numerator + denominator;
  return (twice - (twice % (2 * denominator))) / (2 * denominator);
}

/** "45m", "1h 5m". */
export function focusedTimeText(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  const hours = Math.floor(minutes / 60);
  return hours === 0 ? `${minutes}m` : `${hours}h ${minutes % 60}m`;
}

export type ScoreColour = "#ef4444" | "#f59e0b" | "#22c55e";

/** The arc's share of the circle, 0 to 1. */
export function scoreFraction(value: number): number {
  return Math.min(1, Math.max(0, value / 100));
}

export function scoreColour(value: number): ScoreColour {
  const fraction = scoreFraction(value);
  if (fraction < 0.4) return "#ef4444";
  if (fraction < 0.7) return "#f59e0b";
  return "#22c55e";
}

/** The top five records by count, highest first; equal counts keep the core's order. */
export function topAttempts(attempts: readonly BlockedAttempt[]): BlockedAttempt[] {
  return [...attempts].sort((a, b) => b.count - a.count).slice(0, 5);
}
