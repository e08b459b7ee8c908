import { cleanup, render, screen, within } from "@testing-library/preact";
import { afterEach, expect, it, vi } from "vitest";
import { FakeCore } from "../blocker/test-support/fake-core";
import { SESSION_LOG_KEY } from "../timer/session-log";
import { InsightsView } from "./InsightsView";

afterEach(() => {
  cleanup();
  localStorage.clear();
  delete window.sorvane;
});

it("scores today from the log and the blocks caught today, and ranks what broke flow", async () => {
  const now = Date.now();
  const seconds = Math.floor(now / 1000);
  const core = new FakeCore().install();
  core.attempts = [
    { domain: "a.com", count: 1, last_at: seconds },
    { domain: "old.com", count: 10, last_at: seconds - 3 * 86400 },
    { domain: "b.com", count: 3, last_at: seconds },
    { domain: "c.com", count: 2, last_at: seconds - 3 * 86400 },
    { domain: "d.com", count: 5, last_at: seconds - 3 * 86400 },
    { domain: "e.com", count: 2, last_at: seconds - 3 * 86400 },
  ];
  localStorage.setItem(SESSION_LOG_KEY, JSON.stringify([{ endedAt: now, focusSeconds: 1500, completed: true }]));
  const onBack = vi.fn();
  render(<InsightsView onBack={onBack} />);

  // One completed interval; 4 blocks today against 4 tolerated: 0.7 × 100.
  expect(await screen.findByRole("img", { name: "Focus score: 70 of 100" })).toBeTruthy();
  const today = within(screen.getByRole("region", { name: "Today" }));
  expect(today.getByText("25m")).toBeTruthy();
  expect(today.getByText("4")).toBeTruthy();
  const ranked = within(screen.getByRole("region", { name: "What broke flow" })).getAllByRole("listitem");
  expect(ranked.map((item) => item.textContent)).toEqual([
    "1.old.com10×",
    "2.d.com5×",
    "3.b.com3×",
    "4.c.com2×",
    "5.e.com2×",
  ]);
});

it("reads an unreadable log as empty and shows no attempts without a ready helper", async () => {
  const core = new FakeCore().install();
  core.status.helper_ready = false;
  core.attempts = [{ domain: "a.com", count: 9, last_at: Math.floor(Date.now() / 1000) }];
  localStorage.setItem(SESSION_LOG_KEY, "{not json");
  render(<InsightsView onBack={() => {}} />);
  expect(await screen.findByText(/^No blocked attempts yet\./)).toBeTruthy();
  expect(screen.getByRole("img", { name: "Focus score: 0 of 100" })).toBeTruthy();
  expect(core.callsOf("get_blocked_attempts")).toEqual([]);
});
