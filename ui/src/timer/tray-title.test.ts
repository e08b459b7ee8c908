import { describe, expect, it } from "vitest";
import type { TimerSession } from "./engine";
import { trayTitle } from "./tray-title";

function session(change: Partial<TimerSession>): TimerSession {
  return { phase: "focus", state: "idle", elapsedSeconds: 0, totalSeconds: 1500, completedIntervals: 0, ...change };
}

describe("trayTitle", () => {
  it.each([
    { name: "idle 25-minute focus", session: session({}), enabled: true, title: "25:00" },
    { name: "idle 100-minute phase", session: session({ totalSeconds: 6000 }), enabled: true, title: "100:00" },
    { name: "running", session: session({ state: "running", elapsedSeconds: 61 }), enabled: true, title: "23:59" },
    { name: "paused", session: session({ state: "paused", elapsedSeconds: 1499 }), enabled: true, title: "00:01" },
    {
      name: "paused past its length",
      session: session({ state: "paused", elapsedSeconds: 1600 }),
      enabled: true,
      title: "00:00",
    },
    {
      name: "concluding",
      session: session({ state: "concluding", elapsedSeconds: 1500 }),
      enabled: true,
      title: "00:00",
    },
    { name: "tray timer off", session: session({ state: "running", elapsedSeconds: 5 }), enabled: false, title: "" },
  ])("$name → '$title'", ({ session, enabled, title }) => {
    expect(trayTitle(session, enabled)).toBe(title);
  });
});
