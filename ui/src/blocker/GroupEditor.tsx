import { useEffect, useRef, useState } from "preact/hooks";
import { Dialog } from "../look/Dialog";
import {
  canSave,
  customMinutesFrom,
  editorStartValues,
  GROUP_NAME_MAX_LENGTH,
  groupFieldsFrom,
  LIMIT_PRESETS,
  type EditorValues,
  type LimitChoice,
} from "./group-editor";
import { ChevronDownIcon } from "./icons";
import { DAY_NAMES } from "./schedule-text";
import type { BlockGroup, GroupFields } from "./types";

const HOURS = Array.from({ length: 24 }, (_, hour) => hour);
const LIMIT_CHOICES: LimitChoice[] = ["None", "Preset", "Custom"];

/**
 * Creates a group (`group` null) or edits one. `onSave` resolves when the
 * dialog may close and rejects when it should stay open.
 */
export function GroupEditor(props: {
  group: BlockGroup | null;
  onSave: (fields: GroupFields) => Promise<void>;
  onCancel: () => void;
}) {
  const editing = props.group !== null;
  const [values, setValues] = useState<EditorValues>(() => editorStartValues(props.group));
  const [saving, setSaving] = useState(false);
  // What the custom field shows: the text as typed, so that clearing it to type
  // anew works, while the minutes it sets never go below 1.
  const [customText, setCustomText] = useState(() => String(values.minutes));
  const nameField = useRef<HTMLInputElement>(null);
  const savable = canSave(values) && !saving;

  useEffect(() => nameField.current?.focus(), []);

  const change = (patch: Partial<EditorValues>) => setValues((current) => ({ ...current, ...patch }));

  async function save() {
    if (!savable) return;
    setSaving(true);
    try {
      await props.onSave(groupFieldsFrom(values));
    } catch {
      setSaving(false);
    }
  }

  return (
    <Dialog label={editing ? "Edit Group" : "New Group"} onBackdropClick={props.onCancel} onEscape={props.onCancel}>
      <h2 class="text-[18px] font-medium text-ink-1">{editing ? "Edit Group" : "New Group"}</h2>
      <p class="mt-1 text-[13px] text-ink-3">{editing ? "Update group settings" : "Create a new blocking group"}</p>

      <div class="mt-5 flex flex-col gap-5">
        <div>
          <label for="group-name" class={LABEL}>
            Group Name <span class="text-red-500">*</span>
          </label>
          <input
            id="group-name"
            ref={nameField}
            type="text"
            placeholder="e.g., Work Hours, Social Media"
            autocomplete="off"
            maxLength={GROUP_NAME_MAX_LENGTH}
            value={values.name}
            onInput={(event) => change({ name: event.currentTarget.value })}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                void save();
              }
            }}
            class={FIELD}
          />
        </div>

        <Checkbox
          id="group-schedule"
          label="Block on a specific schedule"
          checked={values.scheduleOn}
          onChange={(scheduleOn) => change({ scheduleOn })}
        />

        {values.scheduleOn && (
          <div class="flex flex-col gap-4 pl-7">
            <div>
              <span class={LABEL}>Days</span>
              <div class="flex flex-wrap gap-1.5">
                {DAY_NAMES.map((day, index) => (
                  <button
                    type="button"
                    aria-pressed={values.days[index]}
                    onClick={() =>
                      change({ days: values.days.map((on, at) => (at === index ? !on : on)) as EditorValues["days"] })
                    }
                    class={`btn h-8 min-w-11 rounded-2 border px-2 text-[12px] ${
                      values.days[index]
                        ? "border-accent-edge bg-accent-soft text-red-200"
                        : "border-line-2 bg-surface-1 text-ink-3"
                    }`}
                  >
                    {day}
                  </button>
                ))}
              </div>
            </div>
            <div class="flex gap-3">
              <HourChoice
                id="group-start"
                label="Start Time"
                hour={values.startHour}
                onChange={(startHour) => change({ startHour })}
              />
              <HourChoice
                id="group-end"
                label="End Time"
                hour={values.endHour}
                onChange={(endHour) => change({ endHour })}
              />
            </div>
          </div>
        )}

        <Checkbox
          id="group-session"
          label="Also block during Focus sessions"
          checked={values.sessionBlocking}
          onChange={(sessionBlocking) => change({ sessionBlocking })}
        />

        <div>
          <span class={LABEL}>Daily Time Limit</span>
          <div role="radiogroup" aria-label="Daily Time Limit" class="flex gap-1.5">
            {LIMIT_CHOICES.map((choice) => (
              <button
                type="button"
                role="radio"
                aria-checked={values.limitChoice === choice}
                onClick={() => {
                  if (choice === "Custom" && values.limitChoice !== "Custom") setCustomText(String(values.minutes));
                  change({ limitChoice: choice });
                }}
                class={`btn h-8 flex-1 rounded-2 border text-[12px] ${
                  values.limitChoice === choice
                    ? "border-line-3 bg-surface-3 text-ink-1"
                    : "border-line-1 bg-surface-1 text-ink-3"
                }`}
              >
                {choice}
              </button>
            ))}
          </div>
          {values.limitChoice !== "None" && (
            <div class="mt-3 flex items-center gap-1.5">
              {LIMIT_PRESETS.map((minutes) => {
                const chosen = values.limitChoice === "Preset" && values.minutes === minutes;
                return (
                  <button
                    type="button"
                    aria-pressed={chosen}
                    onClick={() => change({ limitChoice: "Preset", minutes })}
                    class={`btn h-8 flex-1 rounded-2 border text-[12px] ${
                      chosen
                        ? "border-accent-edge bg-accent-soft text-red-200"
                        : "border-line-2 bg-surface-1 text-ink-2"
                    }`}
                  >
                    {minutes}m
                  </button>
                );
              })}
            </div>
          )}
          {values.limitChoice === "Custom" && (
            <input
              type="number"
              min={1}
              aria-label="Minutes per day"
              placeholder="Minutes per day"
              value={customText}
              onInput={(event) => {
                setCustomText(event.currentTarget.value);
                change({ minutes: customMinutesFrom(event.currentTarget.value) });
              }}
              class={`${FIELD} mt-3`}
            />
          )}
        </div>
      </div>

      <div class="mt-6 flex justify-end gap-2">
        <button type="button" class="btn btn-link" onClick={props.onCancel}>
          Cancel
        </button>
        <button type="button" class="btn btn-primary" disabled={!savable} onClick={() => void save()}>
          {editing ? "Save Changes" : "Create Group"}
        </button>
      </div>
    </Dialog>
  );
}

const LABEL = "mb-2 block text-[11px] font-medium tracking-[0.16em] text-ink-3 uppercase";
const FIELD =
  "h-10 w-full rounded-2 border border-line-2 bg-surface-2 px-3 text-[14px] text-ink-1 outline-none placeholder:text-ink-4 focus:border-line-3";

function Checkbox(props: { id: string; label: string; checked: boolean; onChange: (checked: boolean) => void }) {
  return (
    <label for={props.id} class="flex cursor-pointer items-center gap-3 text-[14px] text-ink-2">
      <input
        id={props.id}
        type="checkbox"
        checked={props.checked}
        onChange={(event) => props.onChange(event.currentTarget.checked)}
        class="peer sr-only"
      />
      <span
        aria-hidden="true"
        class="flex h-[18px] w-[18px] shrink-0 items-center justify-center rounded-[5px] border border-line-3 bg-surface-2 text-transparent transition-colors peer-checked:border-accent peer-checked:bg-accent peer-checked:text-white peer-focus-visible:shadow-[0_0_0_2.5px_var(--accent)]"
      >
        <svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="3">
          <path d="M5 12l5 5 9-10" stroke-linecap="round" stroke-linejoin="round" />
        </svg>
      </span>
      {props.label}
    </label>
  );
}

function HourChoice(props: { id: string; label: string; hour: number; onChange: (hour: number) => void }) {
  return (
    <div class="flex-1">
      <label for={props.id} class={LABEL}>
        {props.label}
      </label>
      <div class="relative">
        <select
          id={props.id}
          value={String(props.hour)}
          onChange={(event) => props.onChange(Number(event.currentTarget.value))}
          class={`${FIELD} cursor-pointer appearance-none pr-8 [color-scheme:dark]`}
        >
          {HOURS.map((hour) => (
            <option value={String(hour)} class="bg-[#111] text-white">
              {String(hour).padStart(2, "0")}:00
            </option>
          ))}
        </select>
        <span class="pointer-events-none absolute inset-y-0 right-2.5 flex items-center text-ink-3">
          <ChevronDownIcon />
        </span>
      </div>
    </div>
  );
}
