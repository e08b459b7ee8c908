import { describe, expect, it } from "vitest";
import { errorText, shortErrorText } from "./error-text";

describe("errorText", () => {
  it.each([
    { name: "a string unchanged", value: "invalid args `id`", text: "invalid args `id`" },
    {
      name: "an AppError by its message",
      value: { error: "BlockerError", message: "Group not found" },
      text: "Group not found",
    },
    { name: "a bare kind by its single text", value: { error: "HelperUnreachable" }, text: "HelperUnreachable" },
    { name: "a single number field as JSON", value: { code: 7 }, text: '{"code":7}' },
    { name: "two text fields as JSON", value: { a: "x", b: "y" }, text: '{"a":"x","b":"y"}' },
    { name: "a message that is not text as JSON", value: { message: 5 }, text: '{"message":5}' },
    { name: "an Error by its message", value: new Error("refused: not our page"), text: "refused: not our page" },
    { name: "null", value: null, text: "null" },
    { name: "undefined", value: undefined, text: "undefined" },
    { name: "a number", value: 42, text: "42" },
  ])("gives $name", ({ value, text }) => {
    expect(errorText(value)).toBe(text);
  });
});

describe("shortErrorText", () => {
  it.each([
    { value: "Invalid domain", text: "Invalid domain" },
    { value: { error: "InvalidDomain", message: "bad host" }, text: "bad host" },
    { value: { error: "HelperUnreachable" }, text: "Couldn't add" },
    { value: 3, text: "Couldn't add" },
  ])("gives '$text' for $value", ({ value, text }) => {
    expect(shortErrorText(value, "Couldn't add")).toBe(text);
  });
});
