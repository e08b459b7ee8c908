import { describe, expect, it } from "vitest";
import { canSave, customMinutesFrom, editorStartValues, groupFieldsFrom } from "./group-editor";
import type { BlockGroup } from "./types";

const group = (over: Partial<BlockGroup>): BlockGroup => ({
  id: "g",
  name: "Social",
  schedule: null,
  session_blocking: false,
  daily_limit_minutes: null,
  ...over,
});

describe("editorStartValues", () => {
  it("starts a new group empty, on weekdays 9 to 17, without a limit", () => {
    expect(editorStartValues(null)).toEqual({
      name: "",
      scheduleOn: false,
      days: [true, true, true, true, true, false, false],
      startHour: 9,
      endHour: 17,
      sessionBlocking: false,
      limitChoice: "None",
      minutes: 30,
    });
  });

  it("takes an edited group's values", () => {
    const values = editorStartValues(
      group({
        schedule: { days: [false, false, false, false, false, true, true], start_time: [22, 30], end_time: [6, 0] },
        session_blocking: true,
        daily_limit_minutes: 20,
      }),
    );
    expect(values).toMatchObject({
      name: "Social",
      scheduleOn: true,
      days: [false, false, false, false, false, true, true],
      startHour: 22,
      endHour: 6,
      sessionBlocking: true,
      limitChoice: "Custom",
      minutes: 20,
    });
  });

  it.each([
    [null, "None", 30],
    [15, "Preset", 15],
    [45, "Preset", 45],
    [60, "Preset", 60],
    [75, "Custom", 75],
    [20, "Custom", 20],
  ])("a limit of %s opens as %s with %i minutes", (limit, choice, minutes) => {
    const values = editorStartValues(group({ daily_limit_minutes: limit }));
    expect(values.limitChoice).toBe(choice);
    expect(values.minutes).toBe(minutes);
  });
});

describe("customMinutesFrom", () => {
  it.each([
    ["", 1],
    ["0", 1],
    ["-5", 1],
    ["abc", 1],
    ["45", 45],
    ["12.7", 12],
  ])("%j sets %i", (text, minutes) => {
    expect(customMinutesFrom(text)).toBe(minutes);
  });
});

describe("saving", () => {
  const base = editorStartValues(null);

  it.each([
    [{ name: "Work" }, true],
    [{ name: "   " }, false],
    [{ name: "Work", scheduleOn: true }, true],
    [{ name: "Work", scheduleOn: true, days: [false, false, false, false, false, false, false] }, false],
    [{ name: "Work", scheduleOn: false, days: [false, false, false, false, false, false, false] }, true],
  ])("%j can be saved: %s", (patch, savable) => {
    expect(canSave({ ...base, ...patch } as typeof base)).toBe(savable);
  });

  it("sends the trimmed name, a whole-hour schedule and the limit", () => {
    const fields = groupFieldsFrom({
      ...editorStartValues(
        group({
          schedule: { days: [true, false, true, false, true, false, false], start_time: [8, 45], end_time: [12, 15] },
        }),
      ),
      name: "  Deep work ",
      limitChoice: "Preset",
      minutes: 15,
      sessionBlocking: true,
    });
    expect(fields).toEqual({
      name: "Deep work",
      schedule: { days: [true, false, true, false, true, false, false], start_time: [8, 0], end_time: [12, 0] },
      sessionBlocking: true,
      dailyLimitMinutes: 15,
    });
  });

  it("sends no schedule and no limit when they are off", () => {
    expect(groupFieldsFrom({ ...base, name: "X", minutes: 45 })).toEqual({
      name: "X",
      schedule: null,
      sessionBlocking: false,
      dailyLimitMinutes: null,
    });
  });
});
