import { act, cleanup, render } from "@testing-library/preact";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { Backdrop } from "./Backdrop";
import { useFakePageClock } from "./test-support/fake-clock";

beforeEach(() => {
  useFakePageClock();
  vi.setSystemTime(1_773_133_200_000);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

it.each([
  ["idle", false],
  ["running", true],
])("leaves the backdrop untouched as time passes (%s)", async (_state, bright) => {
  const { container } = render(<Backdrop bright={bright} />);
  const changes: MutationRecord[] = [];
  const observer = new MutationObserver((records) => changes.push(...records));
  observer.observe(container, { subtree: true, attributes: true, childList: true, characterData: true });
  await act(async () => {
    await vi.advanceTimersByTimeAsync(30_000);
  });
  observer.disconnect();
  expect(changes).toEqual([]);
  expect(container.querySelector<HTMLElement>(".glow-main")!.style.transform).toBe("");
});
