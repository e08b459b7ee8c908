// With reduced motion, what moves slowly and in place keeps moving: the idle
// ring's breathing and orbit dot, and the switch knob's slide. The label
// pulse, the armed ring's turn, the press shrink and the dialogs' entrance stop.
import { cleanup, render } from "@testing-library/preact";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import styles from "../styles.css?raw";
import { Ring } from "../timer/Ring";

beforeEach(() => {
  vi.stubGlobal(
    "matchMedia",
    (query: string) =>
      ({
        matches: query === "(prefers-reduced-motion: reduce)",
        addEventListener() {},
        removeEventListener() {},
      }) as unknown as MediaQueryList,
  );
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

/** The ring's layer holding the circle of the given radius. */
function layerOf(container: Element, radius: number): HTMLElement {
  return container
    .querySelector(`.timer-ring-layer circle[r="${radius}"]`)!
    .closest(".timer-ring-layer") as HTMLElement;
}

it("keeps the idle ring breathing and its dot orbiting", () => {
  const { container } = render(
    <Ring state="idle" isBreak={false} armed={false} progress={0}>
      {null}
    </Ring>,
  );
  expect(container.querySelector<SVGElement>('circle[r="2.5"]')!.style.transform).toMatch(/^rotate\(/);
  expect(layerOf(container, 130).style.opacity).not.toBe("0.55");
});

it("stops the armed ring's turn", () => {
  const { container } = render(
    <Ring state="running" isBreak={false} armed progress={0.5}>
      {null}
    </Ring>,
  );
  expect(layerOf(container, 139).style.transform).toBe("");
});

it("leaves the switch knob's slide on", () => {
  const reducedBlocks = styles.split("@media (prefers-reduced-motion: reduce)").slice(1);
  expect(reducedBlocks.length).toBeGreaterThan(0);
  for (const block of reducedBlocks) expect(block.slice(0, block.indexOf("\n}"))).not.toMatch(/\.switch/);
});
