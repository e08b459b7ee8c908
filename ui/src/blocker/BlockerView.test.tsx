import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BlockerView } from "./BlockerView";
import { useFakePageClock } from "../look/test-support/fake-clock";
import { watchTextChanges } from "../look/test-support/text-changes";
import { FakeCore } from "./test-support/fake-core";

let core: FakeCore;

beforeEach(() => {
  core = new FakeCore().install();
});

afterEach(() => {
  cleanup();
  delete window.sorvane;
  vi.useRealTimers();
});

/** The view with one group, "Video", whose 30-minute limit is used up, expanded. */
async function showVideoLimitReached() {
  core.groups.push({ id: "g1", name: "Video", schedule: null, session_blocking: false, daily_limit_minutes: 30 });
  core.usedSeconds.g1 = 1800;
  showView();
  await settle();
  fireEvent.click(screen.getByRole("button", { name: "Expand Video" }));
  await settle();
}

/** Lets the page take in what it was given: a display frame and the answers that follow. */
async function settle() {
  await vi.advanceTimersByTimeAsync(20);
}

function showView(commitmentLockdown = false) {
  const onBack = vi.fn();
  render(<BlockerView onBack={onBack} commitmentLockdown={commitmentLockdown} />);
  return onBack;
}

async function typeQuickAdd(text: string) {
  const field = await screen.findByRole("textbox", { name: "Block during focus" });
  fireEvent.input(field, { target: { value: text } });
  return field as HTMLInputElement;
}

describe("quick add", () => {
  it("creates During Focus once and adds each site to it as a bare domain", async () => {
    showView();
    await typeQuickAdd("HTTPS://www.YouTube.com:443/watch?v=1");
    fireEvent.click(screen.getByRole("button", { name: "Add site" }));
    await waitFor(() => expect(core.sites).toHaveLength(1));

    const field = await typeQuickAdd("reddit.com");
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(core.sites).toHaveLength(2));

    expect(core.callsOf("add_block_group")).toEqual([
      { name: "During Focus", schedule: null, sessionBlocking: true, dailyLimitMinutes: null },
    ]);
    const focusGroup = core.groups.find((group) => group.name === "During Focus")!;
    expect(core.sites.map((site) => [site.domain, site.group_id])).toEqual([
      ["youtube.com", focusGroup.id],
      ["reddit.com", focusGroup.id],
    ]);
    await waitFor(() => expect(field.value).toBe(""));
  });

  it("reuses an existing focus group", async () => {
    core.groups.push({
      id: "focus",
      name: "During Focus",
      schedule: null,
      session_blocking: true,
      daily_limit_minutes: null,
    });
    showView();
    await typeQuickAdd("news.com");
    fireEvent.click(screen.getByRole("button", { name: "Add site" }));
    await waitFor(() => expect(core.callsOf("add_site_to_group")).toEqual([{ domain: "news.com", groupId: "focus" }]));
    expect(core.callsOf("add_block_group")).toEqual([]);
  });

  it.each(["192.168.0.1", "localhost", "bad domain.com", ""])("keeps the button disabled for %j", async (text) => {
    showView();
    await typeQuickAdd(text);
    expect(screen.getByRole("button", { name: "Add site" })).toHaveProperty("disabled", true);
  });

  it("shows why the focus group could not be made, until the user types again", async () => {
    core.refusals.set("add_block_group", { error: "InternalError" });
    showView();
    const field = await typeQuickAdd("news.com");
    fireEvent.click(screen.getByRole("button", { name: "Add site" }));
    expect(await screen.findByText("Couldn't add")).toBeTruthy();
    expect(field.getAttribute("aria-invalid")).toBe("true");
    fireEvent.input(field, { target: { value: "news.co" } });
    expect(screen.queryByText("Couldn't add")).toBeNull();
    expect(core.callsOf("add_site_to_group")).toEqual([]);
  });
});

describe("group cards", () => {
  beforeEach(() => {
    core.groups.push({ id: "g1", name: "Social", schedule: null, session_blocking: false, daily_limit_minutes: null });
    core.sites = [
      { id: "s1", domain: "x.com", group_id: "g1" },
      { id: "s2", domain: "y.com", group_id: "g1" },
    ];
  });

  it("removes a site at once and brings it back with the error when the core refuses", async () => {
    core.refusals.set("remove_blocked_site", { error: "BlockerError", message: "site not found" });
    showView();
    fireEvent.click(await screen.findByRole("button", { name: "Expand Social" }));
    fireEvent.click(screen.getByRole("button", { name: "Remove x.com" }));
    expect(screen.queryByText("x.com")).toBeNull();
    expect(await screen.findByText("x.com")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("site not found");
  });

  it("adds a site from the card's row, trimmed and lower-cased", async () => {
    showView();
    fireEvent.click(await screen.findByRole("button", { name: "Expand Social" }));
    const row = screen.getByPlaceholderText("Add domain…") as HTMLInputElement;
    fireEvent.input(row, { target: { value: "  News.COM " } });
    fireEvent.keyDown(row, { key: "Enter" });
    expect(row.value).toBe("");
    expect(await screen.findByText("news.com")).toBeTruthy();
    expect(core.callsOf("add_site_to_group")).toEqual([{ domain: "news.com", groupId: "g1" }]);
  });

  it("asks before deleting, counting the group's sites", async () => {
    showView();
    fireEvent.click(await screen.findByRole("button", { name: "Expand Social" }));
    const deleteButton = screen.getByRole("button", { name: "Delete" });
    deleteButton.focus();
    fireEvent.click(deleteButton);
    expect(screen.getByText("Removes all 2 sites. This can't be undone.")).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "No" }));
    fireEvent.click(screen.getByRole("button", { name: "No" }));
    expect(document.activeElement).toBe(deleteButton);
    fireEvent.click(deleteButton);
    fireEvent.click(screen.getByRole("button", { name: "Yes" }));
    await waitFor(() => expect(core.callsOf("remove_block_group")).toEqual([{ id: "g1" }]));
    expect(screen.queryByRole("heading", { name: "Social" })).toBeNull();
  });

  it("offers no Edit or Delete on the built-in group", async () => {
    showView();
    fireEvent.click(await screen.findByRole("button", { name: "Expand Always Blocked" }));
    expect(screen.queryByRole("button", { name: "Edit" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Delete" })).toBeNull();
  });
});

describe("daily allowance", () => {
  it("offers extra time once the limit is reached and counts it down", async () => {
    core.groups.push({ id: "g1", name: "Video", schedule: null, session_blocking: false, daily_limit_minutes: 30 });
    core.usedSeconds.g1 = 1800;
    showView();
    fireEvent.click(await screen.findByRole("button", { name: "Expand Video" }));
    expect(await screen.findByText("Limit reached today")).toBeTruthy();
    expect(screen.getByText("0:00")).toBeTruthy();
    const card = within(screen.getByRole("article", { name: "Video" }));
    expect(card.getByText("● Blocking now")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Get extra time" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "10 more minutes" }));
    expect(await screen.findByText(/^Extra time: (10:00|9:5\d) left$/)).toBeTruthy();
    expect(core.callsOf("use_group_allowance")).toEqual([{ groupId: "g1", minutes: 10 }]);
    expect(screen.queryByText("Limit reached today")).toBeNull();
    expect(card.queryByText("● Blocking now")).toBeNull();
  });

  it("draws each second of the extra time as new text, never rewriting a text node in place", async () => {
    useFakePageClock();
    await showVideoLimitReached();
    fireEvent.click(screen.getByRole("button", { name: "Get extra time" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "10 more minutes" }));
    await settle();
    const card = screen.getByRole("article", { name: "Video" });
    const before = within(card).getByText(/^Extra time: /).textContent;
    const changes = await watchTextChanges(card, () => vi.advanceTimersByTimeAsync(3000).then(() => undefined));
    expect(within(card).getByText(/^Extra time: /).textContent).not.toBe(before);
    expect(changes.replaced).toBe(true);
    expect(changes.rewritten).toEqual([]);
  });
});

describe("allowance polling", () => {
  it("asks group by group every 5 seconds, leaving out a group that fails", async () => {
    useFakePageClock({ wallClock: false });
    core.groups.push(
      { id: "g1", name: "Video", schedule: null, session_blocking: false, daily_limit_minutes: 30 },
      { id: "g2", name: "Games", schedule: null, session_blocking: false, daily_limit_minutes: 20 },
    );
    core.usedSeconds.g1 = 300;
    core.allowanceRefusals.set("g2", { error: "BlockerError", message: "Group not found" });
    showView();
    await settle();
    expect(core.callsOf("get_allowance_status")).toEqual([{ groupId: "g1" }, { groupId: "g2" }]);
    expect(screen.getByRole("alert").textContent).toBe("Group not found");

    fireEvent.click(screen.getByRole("button", { name: "Expand Video" }));
    await settle();
    expect(screen.getByText("25 / 30m left")).toBeTruthy();

    core.usedSeconds.g1 = 1800;
    core.allowanceRefusals.clear();
    await vi.advanceTimersByTimeAsync(4900);
    expect(screen.getByText("25 / 30m left")).toBeTruthy();
    await vi.advanceTimersByTimeAsync(200);
    expect(core.callsOf("get_allowance_status")).toHaveLength(4);
    expect(screen.getByText("Limit reached today")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Expand Games" }));
    await settle();
    expect(screen.getByText("20 / 20m left")).toBeTruthy();
  });

  it("keeps granted extra time when a poll begun before the grant answers after it", async () => {
    useFakePageClock({ wallClock: false });
    await showVideoLimitReached();
    expect(screen.getByText("Limit reached today")).toBeTruthy();

    const release = core.hold("get_allowance_status");
    await vi.advanceTimersByTimeAsync(5000);
    fireEvent.click(screen.getByRole("button", { name: "Get extra time" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "10 more minutes" }));
    await settle();
    expect(screen.getByText(/^Extra time: /)).toBeTruthy();
    release();
    await settle();
    expect(screen.queryByText("Limit reached today")).toBeNull();
    expect(screen.getByText(/^Extra time: /)).toBeTruthy();
  });
});

describe("group editor", () => {
  it("creates a group from its controls", async () => {
    showView();
    fireEvent.click(await screen.findByRole("button", { name: "New Group" }));
    const dialog = screen.getByRole("dialog", { name: "New Group" });
    const create = within(dialog).getByRole("button", { name: "Create Group" });
    expect(create).toHaveProperty("disabled", true);
    // The field stops where the core's limit on names is.
    expect(within(dialog).getByLabelText(/Group Name/)).toHaveProperty("maxLength", 200);
    fireEvent.input(within(dialog).getByLabelText(/Group Name/), { target: { value: " Evenings " } });
    fireEvent.click(within(dialog).getByLabelText("Block on a specific schedule"));
    fireEvent.click(within(dialog).getByRole("button", { name: "Fri" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Sat" }));
    fireEvent.change(within(dialog).getByLabelText("Start Time"), { target: { value: "18" } });
    fireEvent.change(within(dialog).getByLabelText("End Time"), { target: { value: "2" } });
    fireEvent.click(within(dialog).getByRole("radio", { name: "Custom" }));
    fireEvent.input(within(dialog).getByPlaceholderText("Minutes per day"), { target: { value: "" } });
    fireEvent.click(create);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(core.callsOf("add_block_group")).toEqual([
      {
        name: "Evenings",
        schedule: { days: [true, true, true, true, false, true, false], start_time: [18, 0], end_time: [2, 0] },
        sessionBlocking: false,
        dailyLimitMinutes: 1,
      },
    ]);
    expect(screen.getByText("Mon,Tue,Wed,Thu,Sat 18:00–02:00")).toBeTruthy();
  });

  it("opens a 45-minute limit as Preset with no preset highlighted, and Escape cancels", async () => {
    core.groups.push({ id: "g1", name: "News", schedule: null, session_blocking: true, daily_limit_minutes: 45 });
    const onBack = showView();
    fireEvent.click(await screen.findByRole("button", { name: "Expand News" }));
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    const dialog = screen.getByRole("dialog", { name: "Edit Group" });
    expect(within(dialog).getByRole("radio", { name: "Preset" }).getAttribute("aria-checked")).toBe("true");
    for (const preset of ["15m", "30m", "60m"]) {
      expect(within(dialog).getByRole("button", { name: preset }).getAttribute("aria-pressed")).toBe("false");
    }
    fireEvent.keyDown(within(dialog).getByLabelText(/Group Name/), { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(onBack).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onBack).toHaveBeenCalledOnce();
  });

  it("stays open when creating fails", async () => {
    core.refusals.set("add_block_group", { error: "BlockerError", message: "disk full" });
    showView();
    fireEvent.click(await screen.findByRole("button", { name: "New Group" }));
    fireEvent.input(screen.getByLabelText(/Group Name/), { target: { value: "Work" } });
    fireEvent.keyDown(screen.getByLabelText(/Group Name/), { key: "Enter" });
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "disk full");
    expect(screen.getByRole("dialog", { name: "New Group" })).toBeTruthy();
  });
});

describe("helper", () => {
  it("installs from the setup dialog and shows the failure in the banner", async () => {
    core.status.helper_ready = false;
    showView();
    fireEvent.click(await screen.findByRole("button", { name: "Install Helper" }));
    const setUp = within(screen.getByRole("dialog", { name: "Set Up Sorvane Blocker" })).getByRole("button", {
      name: "Set Up Now",
    });
    expect(document.activeElement).toBe(setUp);
    fireEvent.click(setUp);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(await screen.findByText("Authorization was dismissed; the helper was not installed.")).toBeTruthy();
    expect(screen.queryByRole("textbox", { name: "Block during focus" })).toBeNull();
  });

  it("describes the helper as it works on this computer", async () => {
    core.status.helper_ready = false;
    showView();
    expect(
      await screen.findByText(
        "Sorvane needs one-time permission to install a local helper. Your browsing data is never read.",
      ),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Install Helper" }));
    const dialog = within(screen.getByRole("dialog", { name: "Set Up Sorvane Blocker" }));
    for (const text of [
      "A small daemon runs in the background with the sole ability to edit your hosts file. It restarts automatically with this computer.",
      "Count blocked attempts",
      "Attempts to open a blocked site reach a small local listener that counts them by name for the Activity tab.",
      "Sorvane never reads or transmits your browsing data. Everything runs locally on this computer.",
    ])
      expect(dialog.getByText(text)).toBeTruthy();
    const shown = screen.getByRole("dialog", { name: "Set Up Sorvane Blocker" }).textContent ?? "";
    expect(shown).not.toMatch(/Mac|certificate/);
  });

  it("uninstalls at once without Commitment Lockdown", async () => {
    showView(false);
    fireEvent.click(await screen.findByRole("button", { name: "Uninstall Helper" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(await screen.findByText("Authorization was dismissed; the helper was not removed.")).toBeTruthy();
    expect(core.callsOf("uninstall_blocker_helper")).toHaveLength(1);
  });

  it("asks for the hold first with Commitment Lockdown", async () => {
    showView(true);
    fireEvent.click(await screen.findByRole("button", { name: "Uninstall Helper" }));
    expect(screen.getByRole("dialog", { name: "Uninstall the blocker?" })).toBeTruthy();
    expect(core.callsOf("uninstall_blocker_helper")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Keep Protected" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows the sync status and the probe's answer", async () => {
    core.groups.push({ id: "g1", name: "Video", schedule: null, session_blocking: false, daily_limit_minutes: 30 });
    core.status = {
      ...core.status,
      active_domain_count: 1,
      session_active: true,
      last_sync_at: new Date(Date.now() - 65 * 60_000).toISOString(),
    };
    showView();
    expect(await screen.findByText("1 domain active · synced 1h ago")).toBeTruthy();
    expect(screen.getByText("Focus active")).toBeTruthy();
    expect(screen.getByText("Tracking idle")).toBeTruthy();
    const live = screen.getByRole("region", { name: "Blocker status" }).querySelectorAll("[aria-live]");
    expect([...live].map((element) => element.textContent)).toEqual(["Enforcing · Focus active"]);
    expect(screen.getByRole("region", { name: "Blocker status" }).hasAttribute("aria-live")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Run diagnostic now" }));
    expect(await screen.findByText("domain isn't in a daily-limit group")).toBeTruthy();
  });
});

describe("tracking row", () => {
  it("lists what to do in each browser while none is connected", async () => {
    core.groups.push({ id: "g1", name: "Video", schedule: null, session_blocking: false, daily_limit_minutes: 30 });
    core.status = {
      ...core.status,
      tracking_ok: false,
      tracking_error:
        "No browser is connected.\nChromium: restart it once. The Sorvane extension is installed by the blocker helper's policy.\n" +
        "Firefox ESR: restart it twice (the first start adds the Sorvane add-on, the next runs it); if Sorvane is off in about:addons, turn it on.",
    };
    showView();
    expect(await screen.findByText("Browser tracking blocked")).toBeTruthy();
    expect(screen.getByText("No browser is connected.")).toBeTruthy();
    const steps = within(screen.getByRole("list", { name: "What to do" })).getAllByRole("listitem");
    expect(steps.map((step) => step.textContent)).toEqual([
      "Chromium: restart it once. The Sorvane extension is installed by the blocker helper's policy.",
      "Firefox ESR: restart it twice (the first start adds the Sorvane add-on, the next runs it); if Sorvane is off in about:addons, turn it on.",
    ]);
  });

  it("shows a one-line problem without a list", async () => {
    core.groups.push({ id: "g1", name: "Video", schedule: null, session_blocking: false, daily_limit_minutes: 30 });
    core.status = { ...core.status, tracking_ok: false, tracking_error: "Another Sorvane is already serving browsers" };
    showView();
    expect(await screen.findByText("Another Sorvane is already serving browsers")).toBeTruthy();
    expect(screen.queryByRole("list", { name: "What to do" })).toBeNull();
  });
});

describe("keyboard", () => {
  it("moves between the tabs with the arrow keys, each tab naming the panel it controls", async () => {
    const onBack = showView();
    const sites = await screen.findByRole("tab", { name: "Sites" });
    expect(screen.getByRole("tabpanel", { name: "Sites" }).id).toBe(sites.getAttribute("aria-controls"));
    expect([sites.tabIndex, screen.getByRole("tab", { name: "Activity" }).tabIndex]).toEqual([0, -1]);
    sites.focus();
    fireEvent.keyDown(sites, { key: "ArrowRight" });
    const activity = screen.getByRole("tab", { name: "Activity" });
    expect(activity.getAttribute("aria-selected")).toBe("true");
    expect(document.activeElement).toBe(activity);
    expect(screen.getByRole("tabpanel", { name: "Activity" }).textContent).toContain("Total blocked");
    fireEvent.keyDown(activity, { key: "ArrowRight" });
    expect(document.activeElement).toBe(screen.getByRole("tab", { name: "Sites" }));
    expect(onBack).not.toHaveBeenCalled();
  });

  it("chooses extra time from the keyboard, and Escape closes the choices without leaving the view", async () => {
    core.groups.push({ id: "g1", name: "Video", schedule: null, session_blocking: false, daily_limit_minutes: 30 });
    core.usedSeconds.g1 = 1800;
    const onBack = showView();
    fireEvent.click(await screen.findByRole("button", { name: "Expand Video" }));
    const getMore = await screen.findByRole("button", { name: "Get extra time" });
    fireEvent.click(getMore);
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: "5 more minutes" }));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(getMore);
    expect(onBack).not.toHaveBeenCalled();

    fireEvent.click(getMore);
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: "15 more minutes" }));
    fireEvent.click(document.activeElement!);
    await waitFor(() => expect(core.callsOf("use_group_allowance")).toEqual([{ groupId: "g1", minutes: 15 }]));
  });
});
