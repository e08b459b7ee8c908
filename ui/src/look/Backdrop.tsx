import { useRef } from "preact/hooks";
import { drift, useAmbientTime } from "./ambient";

/**
 * The glows cover most of the window, and without compositing WebKit repaints
 * all it covers whenever one moves: they take every fourth beat, a step of a
 * few pixels of a soft edge.
 */
const GLOW_STEP_MS = 4000;

/**
 * The background of the timer, settings and insights views: the gradient, the
 * vignette and two drifting glows. `tone` colours the large glow (blue in
 * breaks); `bright` shows it at full strength (a running timer). While the
 * timer runs the glows hold where they are: the countdown is the motion then,
 * and a glow's step would repaint the whole window for a change too slow to see.
 */
export function Backdrop(props: { tone?: "focus" | "break"; bright?: boolean }) {
  const tone = props.tone ?? "focus";
  const beat = useAmbientTime(!props.bright);
  const held = useRef<number | null>(null);
  if (beat !== null) held.current = beat - (beat % GLOW_STEP_MS);
  else if (!props.bright) held.current = null; // reduced motion: at rest
  const now = held.current;
  return (
    <div class="view-backdrop" aria-hidden="true">
      <div
        class="glow glow-main"
        style={{ opacity: props.bright ? 1 : 0.75, transform: now === null ? undefined : drift(now, 20_000) }}
      >
        <span class="glow-focus" style={{ opacity: tone === "focus" ? 1 : 0 }} />
        <span class="glow-break" style={{ opacity: tone === "break" ? 1 : 0 }} />
      </div>
      <div class="glow glow-second" style={{ transform: now === null ? undefined : drift(now, 28_000, true) }} />
      <div class="view-backdrop-vignette" />
    </div>
  );
}
