import type { AllowanceRecord } from "./types";

/** Whole minutes, a colon and zero-padded seconds: 0:05, 12:30, 90:00. */
export function minutesSeconds(totalSeconds: number): string {
  const whole = Math.max(0, Math.floor(totalSeconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

export interface AllowanceFigures {
  totalSeconds: number;
  usedSeconds: number;
  remainingSeconds: number;
  usedUp: boolean;
  minutesLeft: number;
  /** How full the bar is, 0 to 100. */
  usedPercent: number;
  /** Seconds of extra time left, or null when none runs. */
  extraSeconds: number | null;
}

/** Seconds of granted extra time left at `nowMs`, or null when none runs. */
export function extraTimeSeconds(extraTimeEndsAt: string | null, nowMs: number): number | null {
  if (!extraTimeEndsAt) return null;
  const expires = Date.parse(extraTimeEndsAt);
  if (!(expires > nowMs)) return null;
  return Math.max(0, Math.floor((expires - nowMs) / 1000));
}

export function allowanceFigures(record: AllowanceRecord, nowMs: number): AllowanceFigures {
  const totalSeconds = (record.total ?? 0) * 60;
  const usedSeconds = record.used_seconds ?? 0;
  const remainingSeconds = Math.max(0, totalSeconds - usedSeconds);
  return {
    totalSeconds,
    usedSeconds,
    remainingSeconds,
    usedUp: totalSeconds > 0 && usedSeconds >= totalSeconds,
    minutesLeft: Math.ceil(remainingSeconds / 60),
    usedPercent: totalSeconds === 0 ? 0 : Math.min(100, (usedSeconds / totalSeconds) * 100),
    extraSeconds: extraTimeSeconds(record.bypass_expires_at, nowMs),
  };
}
