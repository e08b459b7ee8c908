// The ambient motion of the page (the idle ring's orbit dot and breathing,
// the running label's pulse, the armed ring's turn) moves on
// one shared beat of once a second instead of every display frame: each frame
// the web view paints costs the same few milliseconds whatever moved, so the
// page paints about once a second in all. While the timer runs, its tick gives
// the beat, so the countdown and the ambient motion share one paint. While the
// page is hidden there is no beat at all; it comes back with the page.

import { useEffect, useState } from "preact/hooks";
import { usePrefersReducedMotion } from "./motion";
import { followPageVisibility, isPageHidden } from "./visibility";

export const AMBIENT_BEAT_MS = 1000;
/** How long a beat from outside holds the own beat back, so the two do not alternate. */
const OWN_BEAT_GRACE_MS = 1100;

type Listener = (now: number) => void;

const listeners = new Set<Listener>();
let ownBeat: ReturnType<typeof setTimeout> | null = null;

function armOwnBeat(delay: number) {
  if (ownBeat !== null) clearTimeout(ownBeat);
  ownBeat = listeners.size > 0 && !isPageHidden() ? setTimeout(() => fire(AMBIENT_BEAT_MS), delay) : null;
}

function fire(nextDelay: number) {
  const now = Date.now();
  for (const listener of listeners) listener(now);
  armOwnBeat(nextDelay);
}

/** A beat from outside (the timer's tick): moves everything now and holds the own beat back. */
export function ambientBeat(): void {
  if (listeners.size > 0 && !isPageHidden()) fire(OWN_BEAT_GRACE_MS);
}

// Hidden, the pending beat is dropped; shown again, everything moves to where it stands now.
if (typeof document !== "undefined") {
  followPageVisibility((visible) => (visible ? ambientBeat() : armOwnBeat(0)));
}

function subscribe(listener: Listener): () => void {
  listeners.add(listener);
  if (listeners.size === 1) armOwnBeat(AMBIENT_BEAT_MS);
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0) armOwnBeat(0);
  };
}

/**
 * The time of the latest ambient beat, or null when there is no motion: not
 * `active`, or the user prefers reduced motion. A motion that is `calm` (the
 * idle ring's slow breathing and orbit) keeps moving with reduced motion.
 */
export function useAmbientTime(active = true, calm = false): number | null {
  const reducedMotion = usePrefersReducedMotion();
  const moving = active && (calm || !reducedMotion);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!moving) return;
    setNow(Date.now());
    return subscribe(setNow);
  }, [moving]);
  return moving ? now : null;
}

/** Position within a repeating cycle, from 0 to 1. */
function cyclePosition(now: number, periodMs: number): number {
  return (((now % periodMs) + periodMs) % periodMs) / periodMs;
}

/** A value swinging from `from` to `to` and back once per period, starting at `from`. */
export function swing(now: number, periodMs: number, from: number, to: number): number {
  const wave = (1 - Math.cos(2 * Math.PI * cyclePosition(now, periodMs))) / 2;
  return from + (to - from) * wave;
}

/** An angle in degrees turning once per period. */
export function turn(now: number, periodMs: number): number {
  return 360 * cyclePosition(now, periodMs);
}
