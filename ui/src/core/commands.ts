// The page's typed client of the core: every command the page calls and the
// one event it follows, each with the arguments it sends and the result it
// reads. The command and event names are written here and nowhere else.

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

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;
export type Listen = (event: string, handler: (payload: unknown) => void) => Promise<Unlisten>;

/** The core's event after any change of the blocker's state; its payload is not read. */
export const BLOCKER_STATE_CHANGED = "blocker:state-changed";

/** The commands over a given bridge; the page's own is `core` below, tests pass a stand-in. */
export function coreCommands(invoke: Invoke = bridgeInvoke, listen: Listen = bridgeListen) {
  const call = <Result>(command: string, args?: Record<string, unknown>) => invoke(command, args) as Promise<Result>;

  return {
    getBlockerStatus: () => call<BlockerStatus>("get_blocker_status"),
    listBlockedSites: () => call<BlockedSite[]>("list_blocked_sites"),
    listBlockGroups: () => call<BlockGroup[]>("list_block_groups"),
    getBlockedAttempts: () => call<BlockedAttempt[]>("get_blocked_attempts"),
    addBlockGroup: (fields: GroupFields) => call<BlockGroup>("add_block_group", groupArgs(fields)),
    updateBlockGroup: (id: string, fields: GroupFields) =>
      call<null>("update_block_group", { id, ...groupArgs(fields) }),
    removeBlockGroup: (id: string) => call<null>("remove_block_group", { id }),
    addSiteToGroup: (domain: string, groupId: string) => call<BlockedSite>("add_site_to_group", { domain, groupId }),
    removeBlockedSite: (id: string) => call<null>("remove_blocked_site", { id }),
    getAllowanceStatus: (groupId: string) => call<AllowanceRecord>("get_allowance_status", { groupId }),
    useGroupAllowance: (groupId: string, minutes: number) =>
      call<AllowanceRecord>("use_group_allowance", { groupId, minutes }),
    diagnoseTracking: () => call<TrackingDiagnosis>("diagnose_tracking"),
    ensureBlockerHelper: () => call<HelperResult>("ensure_blocker_helper"),
    uninstallBlockerHelper: () => call<HelperResult>("uninstall_blocker_helper"),
    startSessionBlocking: () => call<null>("start_session_blocking"),
    stopSessionBlocking: () => call<null>("stop_session_blocking"),
    setTrayTitle: (title: string) => call<null>("set_tray_title", { title }),
    focusAndMaximizeWindow: () => call<null>("focus_and_maximize_window"),
    /** Shows a desktop notification unless the window is in front; clicking it brings the window forward. */
    notifyPhaseEnd: (title: string, body: string) => call<null>("notify_phase_end", { title, body }),
    /** Whether the user's autostart entry starts the program at login, as on disk. */
    getAutostart: () => call<boolean>("get_autostart"),
    /** Writes or removes the autostart entry; resolves with the state on disk afterwards. */
    setAutostart: (enabled: boolean) => call<boolean>("set_autostart", { enabled }),

    /** Opens the key-value store file `path`. */
    storeLoad: (path: string) => call<unknown>("plugin:store|load", { path }),
    /** The value under `key`; null when the store holds none. */
    storeGet: (path: string, key: string) => call<unknown>("plugin:store|get", { path, key }),
    storeSet: (path: string, key: string, value: unknown) => call<null>("plugin:store|set", { path, key, value }),
    storeSave: (path: string) => call<null>("plugin:store|save", { path }),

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
function groupArgs(fields: GroupFields): Record<string, unknown> {
  const { name, schedule, sessionBlocking, dailyLimitMinutes } = fields;
  return { name, schedule, sessionBlocking, dailyLimitMinutes };
}

export type CoreCommands = ReturnType<typeof coreCommands>;

/** The page's client of the core, over `window.sorvane`. */
export const core: CoreCommands = coreCommands();
