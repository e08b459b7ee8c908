import { beforeEach, describe, expect, it } from "vitest";
import {
  SESSION_LOG_KEY,
  appendSessionRecord,
  readSessionLog,
  replaceSessionRecord,
  sameLocalDay,
  writeSessionLog,
  type SessionRecord,
} from "./session-log";

function record(i: number): SessionRecord {
  return { endedAt: 1_700_000_000_000 + i, focusSeconds: 1500, completed: true };
}

beforeEach(() => localStorage.clear());

describe("session log", () => {
  it("appends to the stored array, oldest first", () => {
    appendSessionRecord(record(1));
    appendSessionRecord(record(2));
    expect(JSON.parse(localStorage.getItem(SESSION_LOG_KEY)!)).toEqual([record(1), record(2)]);
  });

  it("keeps the 1000 newest records when appending to a full log", () => {
    writeSessionLog(Array.from({ length: 1000 }, (_, i) => record(i)));
    appendSessionRecord(record(1000));
    const stored = readSessionLog();
    expect(stored).toHaveLength(1000);
    expect(stored[0]).toEqual(record(1));
    expect(stored[999]).toEqual(record(1000));
  });

  it.each([
    { name: "nothing stored", text: null },
    { name: "empty text", text: "" },
    { name: "an object", text: '{"endedAt":1}' },
    { name: "a number", text: "42" },
    { name: "null", text: "null" },
    { name: "text that is not JSON", text: "[{broken" },
  ])("reads $name as an empty log", ({ text }) => {
    if (text !== null) localStorage.setItem(SESSION_LOG_KEY, text);
    expect(readSessionLog()).toEqual([]);
  });

  it("replaces an unreadable stored value on the next append", () => {
    localStorage.setItem(SESSION_LOG_KEY, "{not json");
    appendSessionRecord(record(7));
    expect(readSessionLog()).toEqual([record(7)]);
  });

  it("skips stored elements that are not records, and keeps them stored when appending", () => {
    const damaged = [null, 7, "x", [], { endedAt: "1", focusSeconds: 60, completed: true }, { endedAt: 1 }];
    localStorage.setItem(SESSION_LOG_KEY, JSON.stringify([record(1), ...damaged, record(2)]));
    expect(readSessionLog()).toEqual([record(1), record(2)]);
    appendSessionRecord(record(3));
    replaceSessionRecord(record(2), record(4));
    expect(JSON.parse(localStorage.getItem(SESSION_LOG_KEY)!)).toEqual([record(1), ...damaged, record(4), record(3)]);
  });

  it("replaces the newest equal record, or appends when it is gone", () => {
    writeSessionLog([record(1), record(2), record(3)]);
    replaceSessionRecord(record(2), record(9));
    expect(readSessionLog()).toEqual([record(1), record(9), record(3)]);
    replaceSessionRecord(record(2), record(10));
    expect(readSessionLog()).toEqual([record(1), record(9), record(3), record(10)]);
  });

  it("compares local calendar days", () => {
    const morning = new Date(2026, 4, 3, 0, 0, 1).getTime();
    const night = new Date(2026, 4, 3, 23, 59, 59).getTime();
    const nextDay = new Date(2026, 4, 4, 0, 0, 0).getTime();
    expect(sameLocalDay(morning, night)).toBe(true);
    expect(sameLocalDay(night, nextDay)).toBe(false);
  });
});
