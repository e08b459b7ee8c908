import { vi } from "vitest";

/**
 * Fakes the page's timers and display frames, and the wall clock unless
 * `wallClock` is false. The page runs its effects and some steps on the next
 * frame, so a real frame would make a test's timing depend on the machine.
 */
export function useFakePageClock({ wallClock = true } = {}): void {
  vi.useFakeTimers({
    toFake: [
      "setTimeout",
      "clearTimeout",
      "setInterval",
      "clearInterval",
      "requestAnimationFrame",
      "cancelAnimationFrame",
      ...(wallClock ? (["Date"] as const) : []),
    ],
  });
}
