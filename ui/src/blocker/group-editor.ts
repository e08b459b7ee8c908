import type { BlockGroup, DayFlags, GroupFields } from "./types";

export type LimitChoice = "None" | "Preset" | "Custom";

export const LIMIT_PRESETS = [15, 30, 60] as const;

/** The longest group name the core accepts, in characters; the field stops there. */
export const GROUP_NAME_MAX_LENGTH = 200;

/** What the group editor's controls hold. */
export interface EditorValues {
  name: string;
  scheduleOn: boolean;
  days: DayFlags;
  startHour: number;
  endHour: number;
  sessionBlocking: boolean;
  limitChoice: LimitChoice;
  minutes: number;
}

const WEEKDAYS: DayFlags = [true, true, true, true, true, false, false];

/** The controls' values when the editor opens: for a new group, or for `group`. */
export function editorStartValues(group: BlockGroup | null): EditorValues {
  const limit = group?.daily_limit_minutes ?? null;
  return {
    name: group?.name ?? "",
    scheduleOn: Boolean(group?.schedule),
    days: group?.schedule ? ([...group.schedule.days] as DayFlags) : [...WEEKDAYS],
    startHour: group?.schedule?.start_time[0] ?? 9,
    endHour: group?.schedule?.end_time[0] ?? 17,
    sessionBlocking: group?.session_blocking ?? false,
    limitChoice: limitChoiceFor(limit),
    minutes: limit ?? 30,
  };
}

function limitChoiceFor(limit: number | null): LimitChoice {
  if (limit === null) return "None";
  return limit % 15 === 0 && limit <= 60 ? "Preset" : "Custom";
}

/** The minutes a custom field's text sets: its whole number, at least 1 (an unreadable text counts as 0). */
export function customMinutesFrom(text: string): number {
  const read = Number.parseInt(text, 10);
  return Math.max(1, Number.isNaN(read) ? 0 : read);
}

/** A name is needed, and a schedule needs at least one day. */
export function canSave(values: EditorValues): boolean {
  return values.name.trim() !== "" && (!values.scheduleOn || values.days.some(Boolean));
}

/** What saving sends; schedules are kept in whole hours. */
export function groupFieldsFrom(values: EditorValues): GroupFields {
  return {
    name: values.name.trim(),
    schedule: values.scheduleOn
      ? { days: [...values.days] as DayFlags, start_time: [values.startHour, 0], end_time: [values.endHour, 0] }
      : null,
    sessionBlocking: values.sessionBlocking,
    dailyLimitMinutes: values.limitChoice === "None" ? null : values.minutes,
  };
}
