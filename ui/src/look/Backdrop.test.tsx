import { act, cleanup, render } from "@testing-library/preact";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { Backdrop } from "./Backdrop";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  // On a whole 4 s step of the clock.
  vi.setSystemTime(1_773_133_200_000);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** The large glow's place after each of `seconds` further seconds. */
async function glowSteps(bright: boolean, seconds: number): Promise<string[]> {
  const { container } = render(<Backdrop bright={bright} />);
  const glow = container.querySelector<HTMLElement>(".glow-main")!;
  const places = [];
  for (let i = 0; i < seconds; i += 1) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    places.push(glow.style.transform);
  }
  return places;
}

it("drifts the glows in steps of 4 s while the timer is not running", async () => {
  // Seconds 1 to 11: the steps of 0, 4 and 8 s.
  const places = await glowSteps(false, 11);
  expect(new Set(places).size).toBe(3);
  expect(new Set(places.slice(3, 7)).size).toBe(1);
  expect(places[2]).not.toBe(places[3]);
});

it("holds the glows where they are while the timer runs", async () => {
  const { container, rerender } = render(<Backdrop />);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(5000);
  });
  const glow = container.querySelector<HTMLElement>(".glow-main")!;
  const held = glow.style.transform;
  expect(held).toMatch(/^translate3d/);
  rerender(<Backdrop bright />);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(12_000);
  });
  expect(glow.style.transform).toBe(held);
});
