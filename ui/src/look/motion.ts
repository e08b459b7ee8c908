import type { RefObject } from "preact";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

const REDUCED_MOTION = "(prefers-reduced-motion: reduce)";

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(REDUCED_MOTION).matches;
}

/** Whether the user prefers reduced motion, followed while the component is shown. */
export function usePrefersReducedMotion(): boolean {
  const [reduced, setReduced] = useState(prefersReducedMotion);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(REDUCED_MOTION);
    const onChange = () => setReduced(query.matches);
    query.addEventListener("change", onChange);
    onChange();
    return () => query.removeEventListener("change", onChange);
  }, []);
  return reduced;
}

/** How a view enters: its root's class and ref, and the handler that notes the fade's end. */
export interface ViewEntrance {
  className: string;
  onAnimationEnd: (event: AnimationEvent) => void;
  ref: RefObject<HTMLDivElement>;
}

/** The entrance's keyframes, its delay and its length (the `.view-enter` rule). */
const ENTRANCE_NAME = "view-enter";
export const ENTRANCE_DELAY_MS = 40;
export const ENTRANCE_FADE_MS = 350;

/**
 * A view's entrance: transparent at first, fading in over 0.35 s from 40 ms
 * after the view is shown; shown at once when `instant` (reduced motion).
 * The fade is a CSS animation with that delay. The engine times it from the
 * view's first frame, which at start waits 20 to 40 ms for the page's first
 * style, layout and fonts; so at that frame the fade is set back to when the
 * view was put into the page, unless the frame came later than a whole fade
 * (a hidden window), when the fade plays from there. Once it has played (or
 * the view appeared at once), the view stays opaque whatever `instant` does
 * next.
 */
export function useViewEntrance(instant: boolean): ViewEntrance {
  const [entered, setEntered] = useState(instant);
  const ref = useRef<HTMLDivElement>(null);
  useFadeTimedFromShown(ref);
  useEffect(() => {
    if (instant) setEntered(true);
  }, [instant]);
  const onAnimationEnd = useCallback((event: AnimationEvent) => {
    if (event.target === event.currentTarget && event.animationName === ENTRANCE_NAME) setEntered(true);
  }, []);
  return { className: entered || instant ? "view-enter is-shown" : "view-enter", onAnimationEnd, ref };
}

function useFadeTimedFromShown(ref: RefObject<HTMLElement>) {
  const [shownAt] = useState(() => performance.now());
  useLayoutEffect(() => {
    const frame = requestAnimationFrame(() => {
      if (performance.now() - shownAt > ENTRANCE_DELAY_MS + ENTRANCE_FADE_MS) return;
      for (const animation of ref.current?.getAnimations?.() ?? []) {
        if ((animation as CSSAnimation).animationName === ENTRANCE_NAME) animation.startTime = shownAt;
      }
    });
    return () => cancelAnimationFrame(frame);
  }, [shownAt, ref]);
}
