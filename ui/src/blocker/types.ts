// The core's blocker records as the page reads them. Each is the core's own
// record from ../core/page-commands (made from bridge/page_commands.json), or
// the part of it the page uses: a key the list renames or drops fails the
// type check here.
import type * as Core from "../core/page-commands";

/** Seven day flags, Monday first. */
export type DayFlags = Core.DayFlags;

/** An hour and a minute of the local day. */
export type TimeOfDay = Core.TimeOfDay;

export type Schedule = Core.Schedule;

export type BlockGroup = Core.BlockGroup;

export type BlockedSite = Pick<Core.BlockedSite, "id" | "domain" | "group_id">;

export type BlockedAttempt = Core.BlockedAttempt;

export type AllowanceRecord = Pick<Core.AllowanceRecord, "total" | "used_seconds" | "bypass_expires_at">;

/** A group's editable fields, as the group commands take them. */
export type GroupFields = Required<Core.CommandArgs<"add_block_group">>;

export type BlockerStatus = Pick<
  Core.BlockerStatus,
  | "helper_ready"
  | "session_active"
  | "active_domain_count"
  | "last_sync_at"
  | "last_sync_error"
  | "tracking_ok"
  | "tracking_error"
  | "last_active_domain"
>;

export type HelperResult = Core.HelperResult;

export type TrackingDiagnosis = Core.TrackingDiagnosis;

/** The id of the built-in group, which can be neither edited nor deleted. */
export const ALWAYS_BLOCKED_ID = "always-blocked";
