// While the window is minimised (the page hidden), the page draws nothing:
// the timer runs on, the tray title counts, the phase end is kept; shown
// again, the page shows where the timer stands.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { useFakePageClock } from "./look/test-support/fake-clock";
import { App } from "./app";
import { FakeCore } from "./blocker/test-support/fake-core";
import { LOCAL_SETTINGS_KEY } from "./settings/config";
import { SESSION_LOG_KEY } from "./timer/session-log";

let core: FakeCore;

beforeEach(() => {
  localStorage.clear();
  useFakePageClock();
  vi.setSystemTime(new Date(2026, 2, 10, 9, 0, 0, 0));
  core = new FakeCore().install();
});

afterEach(() => {
  setHidden(false);
  cleanup();
  vi.useRealTimers();
  delete window.sorvane;
});

function setHidden(hidden: boolean) {
  Object.defineProperty(document, "visibilityState", {
    configurable: true,
    get: () => (hidden ? "hidden" : "visible"),
  });
  document.dispatchEvent(new Event("visibilitychange"));
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const clock = () => document.querySelector("time")!.textContent;
const trayTitles = () => core.callsOf("set_tray_title").map((args) => args.title);

/** Counts every change to the page's elements from now on. */
function watchChanges(root: Element): () => number {
  let changes = 0;
  const observer = new MutationObserver((records) => (changes += records.length));
  observer.observe(root, { subtree: true, childList: true, attributes: true, characterData: true });
  return () => {
    changes += observer.takeRecords().length;
    observer.disconnect();
    return changes;
  };
}

it.each([
  ["idle", false],
  ["running", true],
])("changes nothing on the page while hidden, %s, and catches up when shown", async (_, running) => {
  const { container } = render(<App />);
  if (running) {
    await act(async () => {
      fireEvent.keyDown(document.body, { key: " ", code: "Space" });
    });
  }
  // Past the view's fade-in and the start's toast.
  for (let second = 0; second < 5; second += 1) await advance(1000);
  const shownBefore = clock();

  await act(async () => setHidden(true));
  const changes = watchChanges(container);
  await advance(10_000);
  expect(changes()).toBe(0);
  expect(clock()).toBe(shownBefore);

  await act(async () => setHidden(false));
  expect(clock()).toBe(running ? "24:45" : "25:00");
});

it("keeps the tray title counting and ends the phase while hidden", async () => {
  localStorage.setItem(LOCAL_SETTINGS_KEY, JSON.stringify({ focusMinutes: 1 }));
  render(<App />);
  await act(async () => {
    fireEvent.keyDown(document.body, { key: " ", code: "Space" });
  });
  await advance(1000);
  await act(async () => setHidden(true));
  await advance(3000);
  expect(trayTitles().slice(-4)).toEqual(["00:59", "00:58", "00:57", "00:56"]);

  await advance(70_000);
  // The interval ended unseen: it is logged, the session is closed and the timer moved on to the break.
  expect(JSON.parse(localStorage.getItem(SESSION_LOG_KEY)!)).toHaveLength(1);
  expect(core.callsOf("stop_session_blocking")).toHaveLength(1);
  await act(async () => setHidden(false));
  expect(screen.getByText("break ready")).toBeTruthy();
});
