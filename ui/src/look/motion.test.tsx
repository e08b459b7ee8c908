// A view's entrance: a CSS fade that begins 40 ms after the view is shown,
// skipped under reduced motion, and never played again once the view is in.
import { act, cleanup, fireEvent, render } from "@testing-library/preact";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import styles from "../styles.css?raw";
import { ENTRANCE_DELAY_MS, ENTRANCE_FADE_MS, useViewEntrance } from "./motion";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

// Browsers have an `onanimationend` property, so Preact listens for
// "animationend"; jsdom lacks it, and Preact would listen for "AnimationEnd".
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, "onanimationend", { value: null, writable: true, configurable: true });
});
afterAll(() => {
  delete (HTMLElement.prototype as { onanimationend?: unknown }).onanimationend;
});

function View({ instant }: { instant: boolean }) {
  const entrance = useViewEntrance(instant);
  return (
    <div data-testid="view" class={entrance.className} onAnimationEnd={entrance.onAnimationEnd} ref={entrance.ref}>
      <span data-testid="child" class="animate-modal-in" />
    </div>
  );
}

function animationEnd(element: Element, animationName: string) {
  // jsdom has no AnimationEvent; the handler reads only the name and the target.
  const event = new Event("animationend", { bubbles: true });
  Object.defineProperty(event, "animationName", { value: animationName });
  fireEvent(element, event);
}

describe("a view's entrance", () => {
  it("is a 0.35 s fade from transparent that waits 40 ms and holds its first frame until then", () => {
    const rule = styles.slice(styles.indexOf(".view-enter {"), styles.indexOf("}", styles.indexOf(".view-enter {")));
    expect(rule).toMatch(/animation: view-enter 0\.35s ease 40ms both;/);
    expect(rule).toContain(`animation: view-enter ${ENTRANCE_FADE_MS / 1000}s ease ${ENTRANCE_DELAY_MS}ms both;`);
    const keyframes = styles.slice(styles.indexOf("@keyframes view-enter"));
    expect(keyframes).toMatch(/from \{\s*opacity: 0;\s*\}\s*to \{\s*opacity: 1;\s*\}/);
  });

  it("fades in, and once faded stays in when reduced motion is turned on and off again", () => {
    const { getByTestId, rerender } = render(<View instant={false} />);
    const view = getByTestId("view");
    expect(view.className).toBe("view-enter");

    animationEnd(getByTestId("child"), "modal-in"); // a child's animation bubbles up: not the view's
    expect(view.className).toBe("view-enter");
    animationEnd(view, "view-enter");
    expect(view.className).toBe("view-enter is-shown");

    rerender(<View instant />);
    rerender(<View instant={false} />);
    expect(view.className).toBe("view-enter is-shown");
  });

  it("appears at once under reduced motion and does not fade when that preference is dropped", async () => {
    const { getByTestId, rerender } = render(<View instant />);
    expect(getByTestId("view").className).toBe("view-enter is-shown");
    await act(async () => {});
    rerender(<View instant={false} />);
    expect(getByTestId("view").className).toBe("view-enter is-shown");
  });

  // The engine starts the fade at the view's first frame; at start that frame
  // comes late, and the fade is set back to when the view was put in.
  it.each([
    { frameAfterMs: 80, startTime: 1000 },
    { frameAfterMs: ENTRANCE_DELAY_MS + ENTRANCE_FADE_MS + 1, startTime: null },
  ])(
    "is timed from when the view was put in for a first frame $frameAfterMs ms later",
    ({ frameAfterMs, startTime }) => {
      const fade = { animationName: "view-enter", startTime: null as number | null };
      const childFade = { animationName: "modal-in", startTime: null as number | null };
      Object.defineProperty(HTMLElement.prototype, "getAnimations", {
        value: function (this: HTMLElement) {
          return this.dataset.testid === "view" ? [fade, childFade] : [];
        },
        configurable: true,
      });
      const frames: FrameRequestCallback[] = [];
      vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
      const now = vi.spyOn(performance, "now").mockReturnValue(1000);
      try {
        render(<View instant={false} />);
        now.mockReturnValue(1000 + frameAfterMs);
        frames.forEach((callback) => callback(1000 + frameAfterMs));
        expect(fade.startTime).toBe(startTime);
        expect(childFade.startTime).toBeNull();
      } finally {
        delete (HTMLElement.prototype as { getAnimations?: unknown }).getAnimations;
      }
    },
  );

  it("leaves the fade alone when the view is gone before its first frame", () => {
    const cancelled = vi.spyOn(window, "cancelAnimationFrame");
    vi.spyOn(window, "requestAnimationFrame").mockReturnValue(7);
    render(<View instant={false} />).unmount();
    expect(cancelled).toHaveBeenCalledWith(7);
  });
});
