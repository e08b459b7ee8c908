import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BLOCKER_STATE_CHANGED as STATE_CHANGED_EVENT, coreCommands } from "../core/commands";
import { BlockerPageState, RELOAD_INTERVAL_MS } from "./page-state";
import { FakeCore } from "./test-support/fake-core";

let core: FakeCore;
let state: BlockerPageState;

function loadedState(): Promise<void> {
  state = new BlockerPageState(coreCommands(core.invoke, core.listen));
  return state.reload();
}

beforeEach(() => {
  core = new FakeCore();
  core.sites = [
    { id: "s1", domain: "news.com", group_id: "always-blocked" },
    { id: "s2", domain: "video.com", group_id: "always-blocked" },
  ];
  core.attempts = [{ domain: "news.com", count: 3, last_at: 1_700_000_000 }];
});

afterEach(() => {
  state?.dispose();
  vi.useRealTimers();
});

describe("reload", () => {
  it("takes the lists and the status, and the attempts while the helper is ready", async () => {
    core.status.session_active = true;
    core.status.last_sync_error = "helper unreachable";
    await loadedState();
    expect(state.current).toMatchObject({
      sites: core.sites,
      groups: core.groups,
      attempts: core.attempts,
      sessionActive: true,
      helperReady: true,
      lastSyncError: "helper unreachable",
      trackingOk: true,
      loading: false,
      error: null,
    });
  });

  it("does not ask for attempts without a ready helper", async () => {
    core.status.helper_ready = false;
    await loadedState();
    expect(core.callsOf("get_blocked_attempts")).toHaveLength(0);
    expect(state.current.attempts).toEqual([]);
    expect(state.current.helperReady).toBe(false);
  });

  it("shows a failed attempts list as no attempts, without an error", async () => {
    core.refusals.set("get_blocked_attempts", {
      error: "BlockerError",
      message: "helper IPC not available on this platform",
    });
    await loadedState();
    expect(state.current.attempts).toEqual([]);
    expect(state.current.error).toBeNull();
  });

  it("ends the first load on failure with empty lists and the error text", async () => {
    core.refusals.set("list_block_groups", { error: "InternalError", message: "blocker lock poisoned" });
    await loadedState();
    expect(state.current).toMatchObject({ sites: [], groups: [], loading: false, error: "blocker lock poisoned" });
  });
});

describe("removals change the copy first", () => {
  it("takes a site out before the core answers, and puts it back when the core refuses", async () => {
    await loadedState();
    core.refusals.set("remove_blocked_site", "core unavailable");
    const removing = state.removeSite("s1");
    expect(state.current.sites.map((site) => site.id)).toEqual(["s2"]);
    await removing;
    expect(state.current.sites.map((site) => site.id)).toEqual(["s1", "s2"]);
    expect(state.current.error).toBe("core unavailable");
  });

  it("takes a group out at once and leaves its sites for the next reload", async () => {
    core.groups.push({ id: "g1", name: "Social", schedule: null, session_blocking: false, daily_limit_minutes: null });
    core.sites.push({ id: "s3", domain: "social.com", group_id: "g1" });
    await loadedState();
    const removing = state.removeGroup("g1");
    expect(state.current.groups.map((group) => group.id)).toEqual(["always-blocked"]);
    await removing;
    expect(state.current.sites).toHaveLength(3);
    expect(state.current.error).toBeNull();
    await state.reload();
    expect(state.current.sites).toHaveLength(2);
  });
});

describe("updateGroup", () => {
  beforeEach(() => {
    core.groups.push({ id: "g1", name: "Social", schedule: null, session_blocking: true, daily_limit_minutes: 30 });
  });

  it("shows the new values at once and keeps those not passed", async () => {
    await loadedState();
    await state.updateGroup("g1", { name: "Feeds" });
    expect(state.current.groups[1]).toEqual({
      id: "g1",
      name: "Feeds",
      schedule: null,
      session_blocking: true,
      daily_limit_minutes: 30,
    });
    expect(core.callsOf("update_block_group")[0]).toEqual({
      id: "g1",
      name: "Feeds",
      schedule: null,
      sessionBlocking: true,
      dailyLimitMinutes: 30,
    });
  });

  it("puts the old name back and shows the refusal, without failing the caller", async () => {
    await loadedState();
    core.refusals.set("update_block_group", { error: "BlockerError", message: "Cannot edit the always-blocked group" });
    await expect(state.updateGroup("g1", { name: "Feeds" })).resolves.toBeUndefined();
    expect(state.current.groups[1].name).toBe("Social");
    expect(state.current.error).toBe("Cannot edit the always-blocked group");
  });
});

describe("adds", () => {
  it("append what the core returns and clear an earlier error", async () => {
    await loadedState();
    core.refusals.set("remove_blocked_site", "offline");
    await state.removeSite("s1");
    core.refusals.clear();
    const group = await state.addGroup("Work", null, false, 15);
    const site = await state.addSiteToGroup("work.com", group.id);
    expect(state.current.groups.at(-1)).toEqual(group);
    expect(state.current.sites.at(-1)).toEqual(site);
    expect(state.current.error).toBeNull();
  });

  it.each([
    ["add_block_group", () => state.addGroup("Work", null, false, null)],
    ["add_site_to_group", () => state.addSiteToGroup("x.com", "always-blocked")],
    ["use_group_allowance", () => state.useAllowance("always-blocked", 10)],
    ["get_allowance_status", () => state.getAllowanceStatus("always-blocked")],
  ])("%s: a refusal sets the error and fails the caller", async (command, operation) => {
    await loadedState();
    const refusal = { error: "BlockerError", message: `${command} refused` };
    core.refusals.set(command, refusal);
    await expect(operation()).rejects.toBe(refusal);
    expect(state.current.error).toBe(`${command} refused`);
  });
});

describe("helper install and removal", () => {
  it("turns a thrown install failure into a Failed result, without reloading or an error", async () => {
    await loadedState();
    core.refusals.set("ensure_blocker_helper", {
      error: "BlockerError",
      message: "helper installation is on cooldown, please wait a moment",
    });
    const statusCalls = core.callsOf("get_blocker_status").length;
    expect(await state.installHelper()).toEqual({
      status: "Failed",
      message: "helper installation is on cooldown, please wait a moment",
    });
    expect(core.callsOf("get_blocker_status")).toHaveLength(statusCalls);
    expect(state.current.error).toBeNull();
  });

  it.each([
    ["installHelper", { status: "JustInstalled" }, true],
    ["installHelper", { status: "Failed", message: "no" }, false],
    ["uninstallHelper", { status: "Uninstalled" }, true],
    ["uninstallHelper", { status: "Failed", message: "no" }, false],
  ] as const)("%s answering %j reloads: %s", async (operation, result, reloads) => {
    await loadedState();
    core.installResult = result;
    core.uninstallResult = result;
    const statusCalls = core.callsOf("get_blocker_status").length;
    expect(await state[operation]()).toEqual(result);
    expect(core.callsOf("get_blocker_status").length - statusCalls).toBe(reloads ? 1 : 0);
  });

  it("shows a thrown uninstall failure in the error line too", async () => {
    await loadedState();
    core.refusals.set("uninstall_blocker_helper", "core unavailable");
    expect(await state.uninstallHelper()).toEqual({ status: "Failed", message: "core unavailable" });
    expect(state.current.error).toBe("core unavailable");
  });
});

describe("answers that arrive late never undo a newer local change", () => {
  beforeEach(() => {
    core.groups.push({ id: "g1", name: "Social", schedule: null, session_blocking: false, daily_limit_minutes: null });
  });

  it.each([
    ["a site", "add_site_to_group", () => state.addSiteToGroup("new.com", "always-blocked"), () => state.current.sites],
    ["a group", "add_block_group", () => state.addGroup("Work", null, false, null), () => state.current.groups],
  ] as const)("%s added once when a reload brings it before the add's answer", async (_, command, add, list) => {
    await loadedState();
    const release = core.hold(command);
    const adding = add();
    await state.reload();
    release();
    const added = await adding;
    expect(list().filter((record) => record.id === added.id)).toHaveLength(1);
  });

  it.each([
    [
      "a site",
      "list_blocked_sites",
      () => state.removeSite("s1"),
      () => state.current.sites.map((site) => site.id),
      "s1",
    ],
    ["a group", "list_block_groups", () => state.removeGroup("g1"), () => state.current.groups.map((g) => g.id), "g1"],
  ] as const)("%s stays removed when a reload begun before the removal ends after it", async (...row) => {
    const [, listCommand, remove, ids, id] = row;
    await loadedState();
    const release = core.hold(listCommand);
    const reloading = state.reload();
    await remove();
    release();
    await reloading;
    expect(ids()).not.toContain(id);
  });

  it("keeps a new name when a reload begun before the change ends after it", async () => {
    await loadedState();
    const release = core.hold("list_block_groups");
    const reloading = state.reload();
    await state.updateGroup("g1", { name: "Feeds" });
    release();
    await reloading;
    expect(state.current.groups.find((group) => group.id === "g1")?.name).toBe("Feeds");
  });

  it("lets a refused removal come back, even through a reload begun before it", async () => {
    await loadedState();
    const release = core.hold("list_blocked_sites");
    const reloading = state.reload();
    core.refusals.set("remove_blocked_site", "offline");
    await state.removeSite("s1");
    release();
    await reloading;
    expect(state.current.sites.map((site) => site.id)).toEqual(["s1", "s2"]);
  });

  it("keeps a removal whose answer is still awaited when a later reload ends first", async () => {
    await loadedState();
    const release = core.hold("remove_blocked_site");
    core.refusals.set("remove_blocked_site", "offline");
    const removing = state.removeSite("s1");
    await state.reload();
    expect(state.current.sites.map((site) => site.id)).toEqual(["s2"]);
    release();
    await removing;
    expect(state.current.sites.map((site) => site.id)).toEqual(["s1", "s2"]);
  });
});

describe("lifecycle", () => {
  it("reloads on the core's event and every minute until disposed", async () => {
    vi.useFakeTimers();
    state = new BlockerPageState(coreCommands(core.invoke, core.listen));
    state.start();
    await vi.advanceTimersByTimeAsync(0);
    const statusCalls = () => core.callsOf("get_blocker_status").length;
    expect(statusCalls()).toBe(1);
    core.emit(STATE_CHANGED_EVENT);
    expect(statusCalls()).toBe(2);
    await vi.advanceTimersByTimeAsync(RELOAD_INTERVAL_MS);
    expect(statusCalls()).toBe(3);
    state.dispose();
    expect(core.listenerCount(STATE_CHANGED_EVENT)).toBe(0);
    await vi.advanceTimersByTimeAsync(RELOAD_INTERVAL_MS * 2);
    expect(statusCalls()).toBe(3);
  });

  it("ends a subscription whose handle arrives after the view is gone", async () => {
    state = new BlockerPageState(coreCommands(core.invoke, core.listen));
    state.start();
    state.dispose();
    await Promise.resolve();
    await Promise.resolve();
    expect(core.listenerCount(STATE_CHANGED_EVENT)).toBe(0);
  });

  it("tells watchers of every change", async () => {
    state = new BlockerPageState(coreCommands(core.invoke, core.listen));
    const seen: boolean[] = [];
    state.watch((snapshot) => seen.push(snapshot.loading));
    await state.reload();
    state.removeSite("s2");
    expect(seen).toEqual([false, false]);
  });
});
