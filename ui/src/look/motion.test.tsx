// A view's entrance: a CSS fade that begins 40 ms after the view is shown,
// skipped under reduced motion, and never played again once the view is in.
import { act, cleanup, fireEvent, render } from "@testing-library/preact";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import styles from "../styles.css?raw";
import { useViewEntrance } from "./motion";

afterEach(cleanup);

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
    <div data-testid="view" class={entrance.className} onAnimationEnd={entrance.onAnimationEnd}>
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
});
