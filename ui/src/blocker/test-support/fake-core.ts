// An in-memory stand-in for the native core, for the page's component tests:
// it answers the blocker commands the way the core does, records every call,
// and can be told to refuse a command.
import type { AllowanceRecord, BlockedAttempt, BlockedSite, BlockerStatus, BlockGroup, HelperResult } from "../types";

type Handler = (payload: unknown) => void;

export interface CoreCall {
  command: string;
  args: Record<string, unknown>;
}

export const ALWAYS_BLOCKED: BlockGroup = {
  id: "always-blocked",
  name: "Always Blocked",
  schedule: null,
  session_blocking: false,
  daily_limit_minutes: null,
};

export class FakeCore {
  groups: BlockGroup[] = [structuredClone(ALWAYS_BLOCKED)];
  sites: BlockedSite[] = [];
  attempts: BlockedAttempt[] = [];
  usedSeconds: Record<string, number> = {};
  extraTime: Record<string, string> = {};
  status: BlockerStatus = {
    helper_ready: true,
    session_active: false,
    active_domain_count: 0,
    last_sync_at: null,
    last_sync_error: null,
    tracking_ok: true,
    tracking_error: null,
    last_active_domain: null,
  };
  installResult: HelperResult = { status: "Failed", message: "Authorization was dismissed; the helper was not installed." };
  uninstallResult: HelperResult = { status: "Failed", message: "Authorization was dismissed; the helper was not removed." };
  readonly calls: CoreCall[] = [];
  /** Commands that fail, with the value they reject with. */
  readonly refusals = new Map<string, unknown>();
  /** Groups whose allowance cannot be read, with the value the call rejects with. */
  readonly allowanceRefusals = new Map<string, unknown>();
  private readonly handlers = new Map<string, Set<Handler>>();
  private readonly holds = new Map<string, Promise<void>>();
  private nextId = 1;

  /** Makes `window.sorvane` this core. */
  install(): this {
    window.sorvane = { invoke: this.invoke, listen: this.listen };
    return this;
  }

  callsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }

  emit(event: string): void {
    for (const handler of this.handlers.get(event) ?? []) handler(null);
  }

  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  readonly listen = async (event: string, handler: Handler): Promise<() => void> => {
    const set = this.handlers.get(event) ?? new Set();
    set.add(handler);
    this.handlers.set(event, set);
    return () => set.delete(handler);
  };

  /**
   * Holds back the answer to the next call of `command` until the returned
   * function is called. The core acts on the call at once; only its answer
   * arrives late, as when an answer is overtaken by later calls.
   */
  hold(command: string): () => void {
    let release = () => {};
    this.holds.set(command, new Promise<void>((resolve) => (release = resolve)));
    return () => release();
  }

  readonly invoke = async <T>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
    this.calls.push({ command, args });
    const hold = this.holds.get(command);
    this.holds.delete(command);
    await Promise.resolve();
    let answer: () => T;
    try {
      if (this.refusals.has(command)) throw this.refusals.get(command);
      const result = structuredClone(this.answer(command, args)) as T;
      answer = () => result;
    } catch (failure) {
      answer = () => {
        throw failure;
      };
    }
    await hold;
    return answer();
  };

  private answer(command: string, args: Record<string, unknown>): unknown {
    switch (command) {
      case "get_blocker_status":
        return this.status;
      case "list_blocked_sites":
        return this.sites;
      case "list_block_groups":
        return this.groups;
      case "get_blocked_attempts":
        return this.attempts;
      case "add_block_group": {
        const group: BlockGroup = {
          id: `group-${this.nextId++}`,
          name: args.name as string,
          schedule: (args.schedule ?? null) as BlockGroup["schedule"],
          session_blocking: Boolean(args.sessionBlocking),
          daily_limit_minutes: (args.dailyLimitMinutes ?? null) as number | null,
        };
        this.groups.push(group);
        return group;
      }
      case "update_block_group": {
        const group = this.groups.find((candidate) => candidate.id === args.id);
        if (!group) throw { error: "BlockerError", message: "Group not found" };
        Object.assign(group, {
          name: args.name,
          schedule: args.schedule ?? null,
          session_blocking: args.sessionBlocking,
          daily_limit_minutes: args.dailyLimitMinutes ?? null,
        });
        return null;
      }
      case "remove_block_group":
        this.groups = this.groups.filter((group) => group.id !== args.id);
        this.sites = this.sites.filter((site) => site.group_id !== args.id);
        return null;
      case "add_site_to_group": {
        if (!this.groups.some((group) => group.id === args.groupId)) {
          throw { error: "BlockerError", message: "Group not found" };
        }
        if (this.sites.some((site) => site.domain === args.domain)) {
          throw { error: "BlockerError", message: "Site already exists" };
        }
        const site = { id: `site-${this.nextId++}`, domain: args.domain as string, group_id: args.groupId as string };
        this.sites.push(site);
        return site;
      }
      case "remove_blocked_site": {
        const before = this.sites.length;
        this.sites = this.sites.filter((site) => site.id !== args.id);
        if (this.sites.length === before) throw { error: "BlockerError", message: "site not found" };
        return null;
      }
      case "get_allowance_status":
        if (this.allowanceRefusals.has(args.groupId as string))
          throw this.allowanceRefusals.get(args.groupId as string);
        return this.allowance(args.groupId as string);
      case "use_group_allowance":
        this.extraTime[args.groupId as string] = new Date(Date.now() + (args.minutes as number) * 60_000)
          .toISOString()
          .replace("Z", "+00:00");
        return this.allowance(args.groupId as string);
      case "ensure_blocker_helper":
        return this.installResult;
      case "uninstall_blocker_helper":
        return this.uninstallResult;
      case "diagnose_tracking":
        return {
          domain: null,
          error: null,
          matched_group_name: null,
          allowance_group_count: this.groups.filter((group) => group.daily_limit_minutes !== null).length,
        };
      default:
        throw `unknown command ${command}`;
    }
  }

  private allowance(groupId: string): AllowanceRecord & { used: number } {
    const group = this.groups.find((candidate) => candidate.id === groupId);
    if (!group) throw { error: "BlockerError", message: "Group not found" };
    const used = this.usedSeconds[groupId] ?? 0;
    return {
      used: Math.floor(used / 60),
      used_seconds: used,
      total: group.daily_limit_minutes,
      bypass_expires_at: this.extraTime[groupId] ?? null,
    };
  }
}
