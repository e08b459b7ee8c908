// The core's blocker records as the page reads them (field names as the core writes them).

/** Seven day flags, Monday first. */
export type DayFlags = [boolean, boolean, boolean, boolean, boolean, boolean, boolean];

/** An hour and a minute of the local day. */
export type TimeOfDay = [number, number];

export interface Schedule {
  days: DayFlags;
  start_time: TimeOfDay;
  end_time: TimeOfDay;
}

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
  group_id: string | null;
}

export interface BlockedAttempt {
  domain: string;
  count: number;
  /** Whole seconds since the Unix epoch. */
  last_at: number;
}

export interface AllowanceRecord {
  total: number | null;
  used_seconds: number;
  bypass_expires_at: string | null;
}

/** A group's editable fields, as the group commands take them. */
export interface GroupFields {
  name: string;
  schedule: Schedule | null;
  sessionBlocking: boolean;
  dailyLimitMinutes: number | null;
}

export interface BlockerStatus {
  helper_ready: boolean;
  session_active: boolean;
  active_domain_count: number;
  last_sync_at: string | null;
  last_sync_error: string | null;
  tracking_ok: boolean;
  tracking_error: string | null;
  last_active_domain: string | null;
}

export interface HelperResult {
  status: string;
  message?: string;
}

export interface TrackingDiagnosis {
  domain: string | null;
  error: string | null;
  matched_group_name: string | null;
  allowance_group_count: number;
}

/** The id of the built-in group, which can be neither edited nor deleted. */
export const ALWAYS_BLOCKED_ID = "always-blocked";
