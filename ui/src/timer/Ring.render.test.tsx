import { cleanup, render } from "@testing-library/preact";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { GLIDE_MS, Ring } from "./Ring";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

it("lets the arc glide through a jump even when the ring is drawn again meanwhile", () => {
  const ring = (progress: number) => (
    <Ring state="running" isBreak={false} armed={false} progress={progress}>
      {null}
    </Ring>
  );
  const { container, rerender } = render(ring(0.5));
  const gliding = () => container.querySelectorAll(".timer-ring-arc.is-jumping").length > 0;
  expect(gliding()).toBe(false);

  rerender(ring(0));
  expect(gliding()).toBe(true);
  vi.advanceTimersByTime(400);
  rerender(ring(0));
  expect(gliding()).toBe(true);

  vi.advanceTimersByTime(GLIDE_MS);
  rerender(ring(1 / 1500));
  expect(gliding()).toBe(false);
});
