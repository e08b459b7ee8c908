import { useEffect, useLayoutEffect, useState } from "preact/hooks";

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

export const VIEW_FADE_DELAY_MS = 40;

/**
 * The class of a view's root: transparent at first, fading in 40 ms after the
 * view is shown; shown at once when `instant` (reduced motion).
 */
export function useViewEntrance(instant: boolean): string {
  const [shown, setShown] = useState(false);
  // Counted from the view's first render, not from the later effect pass after its first paint.
  useLayoutEffect(() => {
    const timer = setTimeout(() => setShown(true), VIEW_FADE_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);
  if (instant) return "view-enter is-instant";
  return shown ? "view-enter is-shown" : "view-enter";
}
