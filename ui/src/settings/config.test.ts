import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_CONFIG, LOCAL_SETTINGS_KEY, mergeConfig, readLocalConfig, writeLocalConfig } from "./config";

beforeEach(() => localStorage.clear());

describe("mergeConfig", () => {
  it.each([
    { name: "a partial record replaces only its fields", stored: { focusMinutes: 50 }, change: { focusMinutes: 50 } },
    {
      name: "values outside the controls' ranges are kept",
      stored: { focusMinutes: 120, breakMinutes: 27 },
      change: { focusMinutes: 120, breakMinutes: 27 },
    },
    { name: "unknown fields are kept", stored: { theme: "dark" }, change: { theme: "dark" } },
    {
      name: "a length that is not a positive number is ignored",
      stored: { focusMinutes: "50", breakMinutes: 0, longBreakMinutes: -5 },
      change: {},
    },
    {
      name: "a switch that is not true or false is ignored",
      stored: { soundEnabled: "no", trayEnabled: false },
      change: { trayEnabled: false },
    },
    { name: "null changes nothing", stored: null, change: {} },
    { name: "an array changes nothing", stored: [1, 2], change: {} },
    { name: "a number changes nothing", stored: 7, change: {} },
    { name: "nothing stored changes nothing", stored: undefined, change: {} },
  ])("$name", ({ stored, change }) => {
    expect(mergeConfig({ ...DEFAULT_CONFIG }, stored)).toEqual({ ...DEFAULT_CONFIG, ...change });
  });

  it("lays the store over the local copy field by field", () => {
    const local = mergeConfig({ ...DEFAULT_CONFIG }, { focusMinutes: 40, soundEnabled: false });
    expect(mergeConfig(local, { focusMinutes: 50 })).toMatchObject({ focusMinutes: 50, soundEnabled: false });
  });
});

describe("the local copy", () => {
  it.each([
    { name: "missing", text: null, expected: DEFAULT_CONFIG },
    { name: "not JSON", text: "{oops", expected: DEFAULT_CONFIG },
    { name: "JSON null", text: "null", expected: DEFAULT_CONFIG },
    { name: "a partial record", text: '{"breakMinutes":10}', expected: { ...DEFAULT_CONFIG, breakMinutes: 10 } },
  ])("reads $name", ({ text, expected }) => {
    if (text !== null) localStorage.setItem(LOCAL_SETTINGS_KEY, text);
    expect(readLocalConfig()).toEqual(expected);
  });

  it("writes the whole record as JSON, extra fields included", () => {
    const record = { ...DEFAULT_CONFIG, commitmentLockdown: true, theme: "dark" };
    writeLocalConfig(record);
    expect(JSON.parse(localStorage.getItem(LOCAL_SETTINGS_KEY)!)).toEqual(record);
    expect(readLocalConfig()).toEqual(record);
  });
});
