// At a phase end the page asks the core for a desktop notification (which the
// core shows only while the window is not in front), unless the user turned
// it off or the window is raised anyway.
import { act, cleanup, fireEvent, render } from "@testing-library/preact";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { App } from "./app";
import { FakeCore } from "./blocker/test-support/fake-core";
import { DEFAULT_CONFIG, LOCAL_SETTINGS_KEY } from "./settings/config";

let core: FakeCore;

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(new Date(2026, 2, 10, 9, 0, 0, 0));
  core = new FakeCore().install();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.sorvane;
});

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

it.each([
  { settings: {}, expected: [{ title: "Focus complete", body: "Time for a 5-minute break." }] },
  { settings: { breakMinutes: 7 }, expected: [{ title: "Focus complete", body: "Time for a 7-minute break." }] },
  { settings: { notifyOnPhaseEnd: false }, expected: [] },
  { settings: { autoFocusOnPhaseEnd: true }, expected: [] },
])(
  "a focus phase that ends with $settings asks for $expected.length notification(s)",
  async ({ settings, expected }) => {
    localStorage.setItem(LOCAL_SETTINGS_KEY, JSON.stringify({ ...DEFAULT_CONFIG, ...settings }));
    render(<App />);
    await act(async () => {
      fireEvent.keyDown(document.body, { key: " ", code: "Space" });
    });
    await advance(24 * 60 * 1000);
    expect(core.callsOf("notify_phase_end")).toEqual([]);
    await advance(60 * 1000 + 500);
    expect(core.callsOf("notify_phase_end")).toEqual(expected);
  },
);
