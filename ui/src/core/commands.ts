// The page's typed client of the core: every command the page calls and the
// one event it follows, each with the arguments it sends and the result it
// reads. The page's views call the core only through it. Names, argument keys
// and results are typed by ./page-commands, made from bridge/page_commands.json,
// the list the core is tested against: a name or key that is not there fails
// the type check.

import type {
  AllowanceRecord,
  BlockedAttempt,
  BlockedSite,
  BlockerStatus,
  BlockGroup,
  GroupFields,
  HelperResult,
  TrackingDiagnosis,
} from "../blocker/types";
import { invoke as bridgeInvoke, listen as bridgeListen, type Unlisten } from "./bridge";
import type { CommandArgs, CommandName, CommandResult, EventName } from "./page-commands";

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;
export type Listen = (event: string, handler: (payload: unknown) => void) => Promise<Unlisten>;

/** The core's event after any change of the blocker's state; its payload is not read. */
export const BLOCKER_STATE_CHANGED = "blocker:state-changed" satisfies EventName;

/** A command's arguments, which may be left out when it takes none. */
type ArgsOf<Name extends CommandName> =
  Record<string, never> extends CommandArgs<Name> ? [args?: CommandArgs<Name>] : [args: CommandArgs<Name>];

/** The commands over a given bridge; the page's own is `core` below, tests pass a stand-in. */
export function coreCommands(invoke: Invoke = bridgeInvoke, listen: Listen = bridgeListen) {
  const call = <Name extends CommandName>(command: Name, ...[args]: ArgsOf<Name>) =>
    invoke(command, args) as Promise<CommandResult<Name>>;

  return {
    getBlockerStatus: (): Promise<BlockerStatus> => call("get_blocker_status"),
    listBlockedSites: (): Promise<BlockedSite[]> => call("list_blocked_sites"),
    listBlockGroups: (): Promise<BlockGroup[]> => call("list_block_groups"),
    getBlockedAttempts: (): Promise<BlockedAttempt[]> => call("get_blocked_attempts"),
    addBlockGroup: (fields: GroupFields): Promise<BlockGroup> => call("add_block_group", groupArgs(fields)),
    updateBlockGroup: (id: string, fields: GroupFields): Promise<null> =>
      call("update_block_group", { id, ...groupArgs(fields) }),
    removeBlockGroup: (id: string): Promise<null> => call("remove_block_group", { id }),
    addSiteToGroup: (domain: string, groupId: string): Promise<BlockedSite> =>
      call("add_site_to_group", { domain, groupId }),
    removeBlockedSite: (id: string): Promise<null> => call("remove_blocked_site", { id }),
    getAllowanceStatus: (groupId: string): Promise<AllowanceRecord> => call("get_allowance_status", { groupId }),
    useGroupAllowance: (groupId: string, minutes: number): Promise<AllowanceRecord> =>
      call("use_group_allowance", { groupId, minutes }),
    diagnoseTracking: (): Promise<TrackingDiagnosis> => call("diagnose_tracking"),
    ensureBlockerHelper: (): Promise<HelperResult> => call("ensure_blocker_helper"),
    uninstallBlockerHelper: (): Promise<HelperResult> => call("uninstall_blocker_helper"),
    startSessionBlocking: (): Promise<null> => call("start_session_blocking"),
    stopSessionBlocking: (): Promise<null> => call("stop_session_blocking"),
    setTrayTitle: (title: string): Promise<null> => call("set_tray_title", { title }),
    focusAndMaximizeWindow: (): Promise<null> => call("focus_and_maximize_window"),
    /** Shows a desktop notification unless the window is in front; clicking it brings the window forward. */
    notifyPhaseEnd: (title: string, body: string): Promise<null> => call("notify_phase_end", { title, body }),
    /** Whether the user's autostart entry starts the program at login, as on disk. */
    getAutostart: (): Promise<boolean> => call("get_autostart"),
    /** Writes or removes the autostart entry; resolves with the state on disk afterwards. */
    setAutostart: (enabled: boolean): Promise<boolean> => call("set_autostart", { enabled }),

    /** Opens the key-value store file `path`. */
    storeLoad: (path: string): Promise<unknown> => call("plugin:store|load", { path }),
    /** The value under `key`; null when the store holds none. */
    storeGet: (path: string, key: string): Promise<unknown> => call("plugin:store|get", { path, key }),
    storeSet: (path: string, key: string, value: unknown): Promise<null> =>
      call("plugin:store|set", { path, key, value }),
    storeSave: (path: string): Promise<null> => call("plugin:store|save", { path }),

    /**
     * Calls `handler` on every "blocker:state-changed" until the returned
     * function is called. Subscribing takes a moment: a handle that arrives
     * after the stop is ended at once, and a failed subscription is ignored,
     * since every follower also polls.
     */
    followBlockerState(handler: () => void): () => void {
      let unlisten: Unlisten | undefined;
      let stopped = false;
      listen(BLOCKER_STATE_CHANGED, () => handler()).then(
        (handle) => (stopped ? handle() : (unlisten = handle)),
        () => {},
      );
      return () => {
        stopped = true;
        unlisten?.();
        unlisten = undefined;
      };
    },
  };
}

/** A group's fields as the group commands take them, and nothing else. */
function groupArgs(fields: GroupFields): CommandArgs<"add_block_group"> {
  const { name, schedule, sessionBlocking, dailyLimitMinutes } = fields;
  return { name, schedule, sessionBlocking, dailyLimitMinutes };
}

export type CoreCommands = ReturnType<typeof coreCommands>;

/** The page's client of the core, over `window.sorvane`. */
export const core: CoreCommands = coreCommands();
