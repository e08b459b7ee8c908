// The page's copy of the blocker: what the blocker and insights views show,
// and the operations that change the blocker through the core's commands.
// Each view holds its own instance; two instances never share data.

import { core as coreClient, type CoreCommands } from "../core/commands";
import { errorText } from "../core/error-text";
import type {
  AllowanceRecord,
  BlockedAttempt,
  BlockedSite,
  BlockerStatus,
  BlockGroup,
  HelperResult,
  Schedule,
} from "./types";

export interface BlockerSnapshot {
  sites: BlockedSite[];
  groups: BlockGroup[];
  attempts: BlockedAttempt[];
  sessionActive: boolean;
  helperReady: boolean;
  activeDomainCount: number;
  lastSyncAt: string | null;
  lastSyncError: string | null;
  trackingOk: boolean;
  trackingError: string | null;
  lastActiveDomain: string | null;
  loading: boolean;
  error: string | null;
}

export const INITIAL_SNAPSHOT: BlockerSnapshot = {
  sites: [],
  groups: [],
  attempts: [],
  sessionActive: false,
  helperReady: false,
  activeDomainCount: 0,
  lastSyncAt: null,
  lastSyncError: null,
  trackingOk: false,
  trackingError: null,
  lastActiveDomain: null,
  loading: true,
  error: null,
};

export const RELOAD_INTERVAL_MS = 60_000;

/** The editable fields of a group; a field left out keeps the group's value. */
export interface GroupChanges {
  name?: string;
  schedule?: Schedule | null;
  sessionBlocking?: boolean;
  dailyLimitMinutes?: number | null;
}

/**
 * A change made to the copy by this page. A reload that began before the
 * change was confirmed by the core may carry the state from before it, so the
 * change is laid again over what such a reload brings.
 */
interface LocalChange {
  apply: (snapshot: BlockerSnapshot) => BlockerSnapshot;
  /** The moment (a step of `clock`) the core confirmed it; null while its command is unanswered. */
  confirmedAt: number | null;
}

export class BlockerPageState {
  private snapshot: BlockerSnapshot = INITIAL_SNAPSHOT;
  /** Counts local changes and reload starts, to tell which came first. */
  private clock = 0;
  private changes: LocalChange[] = [];
  /** The start moments of the reloads under way. */
  private readonly reloadsUnderWay: number[] = [];
  private readonly watchers = new Set<(snapshot: BlockerSnapshot) => void>();
  private reloadTimer: ReturnType<typeof setInterval> | undefined;
  private unfollow: (() => void) | undefined;

  constructor(private readonly core: CoreCommands = coreClient) {}

  get current(): BlockerSnapshot {
    return this.snapshot;
  }

  /** Calls `watcher` with every new snapshot; returns the function that stops it. */
  watch(watcher: (snapshot: BlockerSnapshot) => void): () => void {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  }

  /** Loads at once, then reloads on the core's event and every 60 seconds. */
  start(): void {
    void this.reload();
    // Without the event, the 60-second reload keeps the copy current.
    this.unfollow = this.core.followBlockerState(() => void this.reload());
    this.reloadTimer = setInterval(() => void this.reload(), RELOAD_INTERVAL_MS);
  }

  /** Ends the subscription (now, or once its handle arrives) and the reload timer. */
  dispose(): void {
    clearInterval(this.reloadTimer);
    this.unfollow?.();
    this.unfollow = undefined;
    this.watchers.clear();
  }

  async reload(): Promise<void> {
    const startedAt = ++this.clock;
    this.reloadsUnderWay.push(startedAt);
    try {
      await this.reloadFrom(startedAt);
    } finally {
      this.reloadsUnderWay.splice(this.reloadsUnderWay.indexOf(startedAt), 1);
      this.forgetSettledChanges();
    }
  }

  private async reloadFrom(startedAt: number): Promise<void> {
    let status: BlockerStatus;
    let sites: BlockedSite[];
    let groups: BlockGroup[];
    try {
      [status, sites, groups] = await Promise.all([
        this.core.getBlockerStatus(),
        this.core.listBlockedSites(),
        this.core.listBlockGroups(),
      ]);
    } catch (failure) {
      this.update((s) => ({ ...s, loading: false, error: errorText(failure) }));
      return;
    }
    const attempts = status.helper_ready ? await this.loadAttempts() : [];
    const newer = this.changes.filter((change) => change.confirmedAt === null || change.confirmedAt > startedAt);
    this.update((s) => {
      const loaded: BlockerSnapshot = {
        ...s,
        sites,
        groups,
        attempts,
        sessionActive: status.session_active,
        helperReady: status.helper_ready,
        activeDomainCount: status.active_domain_count,
        lastSyncAt: status.last_sync_at,
        lastSyncError: status.last_sync_error,
        trackingOk: status.tracking_ok,
        trackingError: status.tracking_error,
        lastActiveDomain: status.last_active_domain,
        loading: false,
        error: null,
      };
      return newer.reduce((copy, change) => change.apply(copy), loaded);
    });
  }

  /** Changes the copy now, for a command not yet answered: `confirm` or `withdraw` it once it is. */
  private changeAhead(apply: LocalChange["apply"]): { confirm: () => void; withdraw: () => void } {
    const change: LocalChange = { apply, confirmedAt: null };
    this.changes.push(change);
    this.update(apply);
    return {
      confirm: () => {
        change.confirmedAt = ++this.clock;
        this.forgetSettledChanges();
      },
      withdraw: () => {
        this.changes = this.changes.filter((kept) => kept !== change);
      },
    };
  }

  /** Changes the copy after the core confirmed the change. */
  private changeConfirmed(apply: LocalChange["apply"]): void {
    this.changeAhead(apply).confirm();
  }

  /** A confirmed change matters only to the reloads that began before it. */
  private forgetSettledChanges(): void {
    const oldestReload = Math.min(...this.reloadsUnderWay);
    this.changes = this.changes.filter((change) => change.confirmedAt === null || change.confirmedAt > oldestReload);
  }

  async addGroup(
    name: string,
    schedule: Schedule | null,
    sessionBlocking: boolean,
    dailyLimitMinutes: number | null,
  ): Promise<BlockGroup> {
    try {
      const group = await this.core.addBlockGroup({ name, schedule, sessionBlocking, dailyLimitMinutes });
      this.changeConfirmed((s) => ({ ...s, groups: withRecord(s.groups, group), error: null }));
      return group;
    } catch (failure) {
      this.setError(failure);
      throw failure;
    }
  }

  /** Never fails: a refusal puts the core's copy back and shows why. */
  async updateGroup(id: string, changes: GroupChanges): Promise<void> {
    const old = this.snapshot.groups.find((group) => group.id === id);
    const updated: BlockGroup = {
      id,
      name: changes.name ?? old?.name ?? "",
      schedule: changes.schedule !== undefined ? changes.schedule : (old?.schedule ?? null),
      session_blocking: changes.sessionBlocking ?? old?.session_blocking ?? false,
      daily_limit_minutes:
        changes.dailyLimitMinutes !== undefined ? changes.dailyLimitMinutes : (old?.daily_limit_minutes ?? null),
    };
    try {
      await this.core.updateBlockGroup(id, {
        name: updated.name,
        schedule: updated.schedule,
        sessionBlocking: updated.session_blocking,
        dailyLimitMinutes: updated.daily_limit_minutes,
      });
      this.changeConfirmed((s) => ({
        ...s,
        groups: s.groups.map((group) => (group.id === id ? updated : group)),
        error: null,
      }));
    } catch (failure) {
      await this.reloadThenShow(failure);
    }
  }

  /** Takes the group out of the copy at once; a failure puts it back by reloading. */
  async removeGroup(id: string): Promise<void> {
    const removal = this.changeAhead((s) => ({ ...s, groups: s.groups.filter((group) => group.id !== id) }));
    try {
      await this.core.removeBlockGroup(id);
      removal.confirm();
    } catch (failure) {
      removal.withdraw();
      await this.reloadThenShow(failure);
    }
  }

  async addSiteToGroup(domain: string, groupId: string): Promise<BlockedSite> {
    try {
      const site = await this.core.addSiteToGroup(domain, groupId);
      this.changeConfirmed((s) => ({ ...s, sites: withRecord(s.sites, site), error: null }));
      return site;
    } catch (failure) {
      this.setError(failure);
      throw failure;
    }
  }

  /** Takes the site out of the copy at once; a failure puts it back by reloading. */
  async removeSite(id: string): Promise<void> {
    const removal = this.changeAhead((s) => ({ ...s, sites: s.sites.filter((site) => site.id !== id) }));
    try {
      await this.core.removeBlockedSite(id);
      removal.confirm();
    } catch (failure) {
      removal.withdraw();
      await this.reloadThenShow(failure);
    }
  }

  async useAllowance(groupId: string, minutes: number): Promise<AllowanceRecord> {
    try {
      const record = await this.core.useGroupAllowance(groupId, minutes);
      this.update((s) => ({ ...s, error: null }));
      return record;
    } catch (failure) {
      this.setError(failure);
      throw failure;
    }
  }

  async getAllowanceStatus(groupId: string): Promise<AllowanceRecord> {
    try {
      return await this.core.getAllowanceStatus(groupId);
    } catch (failure) {
      this.setError(failure);
      throw failure;
    }
  }

  /** Never fails: a failed call comes back as a "Failed" result carrying its text. */
  async installHelper(): Promise<HelperResult> {
    let result: HelperResult;
    try {
      result = await this.core.ensureBlockerHelper();
    } catch (failure) {
      return { status: "Failed", message: errorText(failure) };
    }
    if (result.status !== "Failed") await this.reload();
    return result;
  }

  /** Never fails: a failed call sets the error line and comes back as a "Failed" result. */
  async uninstallHelper(): Promise<HelperResult> {
    let result: HelperResult;
    try {
      result = await this.core.uninstallBlockerHelper();
    } catch (failure) {
      this.setError(failure);
      return { status: "Failed", message: errorText(failure) };
    }
    if (result.status === "Uninstalled") await this.reload();
    return result;
  }

  private async loadAttempts(): Promise<BlockedAttempt[]> {
    try {
      return await this.core.getBlockedAttempts();
    } catch {
      return [];
    }
  }

  /** The reload finishes first so that the error it would clear stays visible. */
  private async reloadThenShow(failure: unknown): Promise<void> {
    await this.reload();
    this.setError(failure);
  }

  private setError(failure: unknown): void {
    this.update((s) => ({ ...s, error: errorText(failure) }));
  }

  private update(change: (snapshot: BlockerSnapshot) => BlockerSnapshot): void {
    this.snapshot = change(this.snapshot);
    for (const watcher of this.watchers) watcher(this.snapshot);
  }
}

/** The list with `record` in it once: in its place when a reload already brought it, else at the end. */
function withRecord<T extends { id: string }>(list: readonly T[], record: T): T[] {
  return list.some((item) => item.id === record.id)
    ? list.map((item) => (item.id === record.id ? record : item))
    : [...list, record];
}
