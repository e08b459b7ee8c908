import { describe, expect, it } from "vitest";
import { stepValue } from "./Stepper";
import { switchKeyResult } from "./Switch";

describe("stepValue", () => {
  const focus = { min: 5, max: 90, step: 5 };
  it.each([
    { value: 25, direction: 1, next: 30 },
    { value: 27, direction: 1, next: 32 },
    { value: 27, direction: -1, next: 22 },
    { value: 120, direction: -1, next: 90 },
    { value: 90, direction: 1, next: 90 },
    { value: 5, direction: -1, next: 5 },
    { value: 7, direction: -1, next: 5 },
  ] as const)("$value stepped $direction gives $next", ({ value, direction, next }) => {
    expect(stepValue(value, direction, focus)).toBe(next);
  });
});

describe("switchKeyResult", () => {
  it.each([
    { key: "ArrowRight", checked: true, result: true },
    { key: "ArrowRight", checked: false, result: true },
    { key: "ArrowLeft", checked: true, result: false },
    { key: "Enter", checked: true, result: false },
    { key: " ", checked: false, result: true },
    { key: "a", checked: false, result: undefined },
  ])("$key on a switch that is $checked gives $result", ({ key, checked, result }) => {
    expect(switchKeyResult(key, checked)).toBe(result);
  });
});
