// The core's commands, their arguments and results, and its events, made from
// bridge/page_commands.json by `npm run commands` in ui/. Do not edit: change
// the list, run the command, and commit both.

/** Seven day flags, Monday first. */
export type DayFlags = [boolean, boolean, boolean, boolean, boolean, boolean, boolean];

/** An hour and a minute of the local day. */
export type TimeOfDay = [number, number];

/** A weekly window: the start is included, the end is not. */
export interface Schedule {
  days: DayFlags;
  start_time: TimeOfDay;
  end_time: TimeOfDay;
}

export interface PermanentMode {
  mode: "permanent";
}

export interface SessionMode {
  mode: "session";
}

export interface ScheduledMode {
  mode: "scheduled";
  schedule: Schedule;
}

export type BlockMode = PermanentMode | SessionMode | ScheduledMode;

export interface BlockGroup {
  id: string;
  name: string;
  schedule: Schedule | null;
  session_blocking: boolean;
  daily_limit_minutes: number | null;
}

export interface BlockedSite {
  id: string;
  domain: string;
  /** An RFC 3339 UTC time ending in Z. */
  added_at: string;
  block_mode: BlockMode;
  /** Always a group's id for a site the core keeps; null only in a record that has none. */
  group_id: string | null;
}

/** As the helper sends it, keys in its order. */
export interface BlockedAttempt {
  count: number;
  domain: string;
  /** Whole seconds since the Unix epoch. */
  last_at: number;
}

export interface AllowanceRecord {
  /** Whole minutes of used_seconds. */
  used: number;
  used_seconds: number;
  total: number | null;
  /** An RFC 3339 UTC time ending in +00:00. */
  bypass_expires_at: string | null;
}

export interface GroupTimeUsage {
  group_id: string;
  group_name: string;
  minutes_used: number;
  minutes_total: number | null;
}

export interface BlockerStatus {
  helper_ready: boolean;
  enabled: boolean;
  session_active: boolean;
  site_count: number;
  active_domain_count: number;
  /** An RFC 3339 UTC time ending in +00:00. */
  last_sync_at: string | null;
  last_sync_error: string | null;
  tracking_ok: boolean;
  tracking_error: string | null;
  last_active_domain: string | null;
}

export interface HelperResult {
  status: "AlreadyRunning" | "JustInstalled" | "Failed" | "Uninstalled";
  /** Why it failed; only with Failed. */
  message?: string;
}

export interface TrackingDiagnosis {
  domain: string | null;
  error: string | null;
  matched_group_name: string | null;
  allowance_group_count: number;
}

/** Each command: the arguments it takes (one that may be null may be left out) and the result it answers with. */
export interface PageCommands {
  add_block_group: {
    args: { name: string; schedule?: Schedule | null; sessionBlocking: boolean; dailyLimitMinutes?: number | null };
    result: BlockGroup;
  };
  /** blockMode is read and has no effect: the site joins the built-in group. */
  add_blocked_site: { args: { domain: string; blockMode?: string | null }; result: BlockedSite };
  add_site_to_group: { args: { domain: string; groupId: string }; result: BlockedSite };
  clear_blocked_attempts: { args: Record<string, never>; result: null };
  /** Not called by the page; answers the number of tabs closed. */
  close_browser_tabs_for_group: { args: { groupId: string }; result: number };
  diagnose_tracking: { args: Record<string, never>; result: TrackingDiagnosis };
  ensure_blocker_helper: { args: Record<string, never>; result: HelperResult };
  focus_and_maximize_window: { args: Record<string, never>; result: null };
  get_allowance_status: { args: { groupId: string }; result: AllowanceRecord };
  get_autostart: { args: Record<string, never>; result: boolean };
  get_blocked_attempts: { args: Record<string, never>; result: BlockedAttempt[] };
  get_blocker_status: { args: Record<string, never>; result: BlockerStatus };
  list_block_groups: { args: Record<string, never>; result: BlockGroup[] };
  list_blocked_sites: { args: Record<string, never>; result: BlockedSite[] };
  /** Not called by the page; lists the groups with time used today. */
  list_group_time_usage: { args: Record<string, never>; result: GroupTimeUsage[] };
  notify_phase_end: { args: { title: string; body: string }; result: null };
  remove_block_group: { args: { id: string }; result: null };
  remove_blocked_site: { args: { id: string }; result: null };
  set_autostart: { args: { enabled: boolean }; result: boolean };
  set_blocker_enabled: { args: { enabled: boolean }; result: null };
  /** mode "session" makes a session site; any other text a permanent one. */
  set_site_block_mode: { args: { id: string; mode: string }; result: null };
  set_site_schedule: { args: { id: string; schedule: Schedule }; result: null };
  set_tray_title: { args: { title: string }; result: null };
  start_session_blocking: { args: Record<string, never>; result: null };
  stop_session_blocking: { args: Record<string, never>; result: null };
  uninstall_blocker_helper: { args: Record<string, never>; result: HelperResult };
  update_block_group: {
    args: {
      id: string;
      name: string;
      schedule?: Schedule | null;
      sessionBlocking: boolean;
      dailyLimitMinutes?: number | null;
    };
    result: null;
  };
  /** minutes: 1 to 480 is granted; anything else fails with a BlockerError. */
  use_group_allowance: { args: { groupId: string; minutes: number }; result: AllowanceRecord };
  "plugin:store|load": { args: { path: string }; result: null };
  /** The path when that store is open, else null. */
  "plugin:store|get_store": { args: { path: string }; result: string | null };
  "plugin:store|set": { args: { path: string; key: string; value: unknown }; result: null };
  "plugin:store|get": { args: { path: string; key: string }; result: unknown };
  "plugin:store|has": { args: { path: string; key: string }; result: boolean };
  "plugin:store|delete": { args: { path: string; key: string }; result: boolean };
  "plugin:store|clear": { args: { path: string }; result: null };
  "plugin:store|reset": { args: { path: string }; result: null };
  "plugin:store|keys": { args: { path: string }; result: string[] };
  "plugin:store|values": { args: { path: string }; result: unknown[] };
  "plugin:store|entries": { args: { path: string }; result: [string, unknown][] };
  "plugin:store|length": { args: { path: string }; result: number };
  "plugin:store|reload": { args: { path: string }; result: null };
  "plugin:store|save": { args: { path: string }; result: null };
}

/** Each event the core sends the page, with its payload. */
export interface PageEvents {
  /** Sent every 5 seconds from the tracking tick; the page reloads the blocker's state. */
  "blocker:state-changed": null;
}

export type CommandName = keyof PageCommands;
export type CommandArgs<Name extends CommandName> = PageCommands[Name]["args"];
export type CommandResult<Name extends CommandName> = PageCommands[Name]["result"];
export type EventName = keyof PageEvents;
