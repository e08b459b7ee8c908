import { useCallback, useEffect, useState } from "preact/hooks";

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

/** How a view enters: its root's class, and the handler that notes the fade's end. */
export interface ViewEntrance {
  className: string;
  onAnimationEnd: (event: AnimationEvent) => void;
}

/**
 * A view's entrance: transparent at first, fading in over 0.35 s from 40 ms
 * after the view is shown; shown at once when `instant` (reduced motion).
 * The fade is a CSS animation with that delay, so it is timed from the view's
 * first style, not from a timer the first frame's work would hold up. Once it
 * has played (or the view appeared at once), the view stays opaque whatever
 * `instant` does next.
 */
export function useViewEntrance(instant: boolean): ViewEntrance {
  const [entered, setEntered] = useState(instant);
  useEffect(() => {
    if (instant) setEntered(true);
  }, [instant]);
  const onAnimationEnd = useCallback((event: AnimationEvent) => {
    if (event.target === event.currentTarget && event.animationName === "view-enter") setEntered(true);
  }, []);
  return { className: entered || instant ? "view-enter is-shown" : "view-enter", onAnimationEnd };
}
