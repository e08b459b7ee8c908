import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, expect, it, vi } from "vitest";
import { FakeCore } from "./test-support/fake-core";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.sorvane;
});

/** The view as loaded on a device whose user agent is `userAgent` (decided once, when the script loads). */
async function showViewOn(userAgent: string) {
  vi.spyOn(navigator, "userAgent", "get").mockReturnValue(userAgent);
  vi.resetModules();
  const { BlockerView } = await import("./BlockerView");
  render(<BlockerView onBack={() => {}} commitmentLockdown={false} />);
}

it("on an iPad asks for permission and installs without the setup dialog", async () => {
  const core = new FakeCore().install();
  core.status.helper_ready = false;
  await showViewOn("Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15");
  expect(await screen.findByText(/Family Controls permission/)).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "Request Permission" }));
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(await screen.findByText("Authorization was dismissed; the helper was not installed.")).toBeTruthy();
  expect(core.callsOf("ensure_blocker_helper")).toHaveLength(1);
});

it("on an iPhone offers no helper actions in the footer", async () => {
  const core = new FakeCore().install();
  core.sites = [{ id: "s1", domain: "x.com", group_id: "always-blocked" }];
  await showViewOn("Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)");
  expect(await screen.findByText("Blocked sites show the iOS Screen Time block page.")).toBeTruthy();
  expect(screen.queryByRole("button", { name: "Reinstall Helper" })).toBeNull();
  expect(screen.queryByRole("button", { name: "Uninstall Helper" })).toBeNull();
});
