// Whether the page can be seen. WebKitGTK reports the page hidden while its
// window is minimised; the page then does no view work at all: the timer and
// what goes with it (tray title, chime, core calls) go on, but nothing is
// drawn again until the page is shown, when it catches up at once.

export function isPageHidden(): boolean {
  return typeof document !== "undefined" && document.visibilityState === "hidden";
}

/** Calls `listener` with the page's visibility at each change; returns the unsubscribe function. */
export function followPageVisibility(listener: (visible: boolean) => void): () => void {
  const onChange = () => listener(!isPageHidden());
  document.addEventListener("visibilitychange", onChange);
  return () => document.removeEventListener("visibilitychange", onChange);
}
