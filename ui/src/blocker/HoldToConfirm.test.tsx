import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HoldToConfirm } from "./HoldToConfirm";

// Display frames run only when the test says so, at the time it gives.
let pending = new Map<number, FrameRequestCallback>();
let nextFrame = 1;
let clock = 0;

function runFrame(time: number) {
  clock = time;
  const callbacks = [...pending.values()];
  pending = new Map();
  act(() => {
    for (const callback of callbacks) callback(time);
  });
}

beforeEach(() => {
  pending = new Map();
  clock = 0;
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
    pending.set(nextFrame, callback);
    return nextFrame++;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => pending.delete(id));
  vi.spyOn(performance, "now").mockImplementation(() => clock);
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function showDialog() {
  const onConfirm = vi.fn();
  const onCancel = vi.fn();
  render(
    <HoldToConfirm
      title="Uninstall the blocker?"
      text="…"
      actionLabel="Hold to uninstall"
      onConfirm={onConfirm}
      onCancel={onCancel}
    />,
  );
  const field = screen.getByLabelText(/to enable hold/);
  const hold = () => screen.getByRole("button", { name: /^Hold/ });
  const progress = () =>
    Number(screen.getByRole("progressbar", { name: "Hold-to-confirm progress" }).getAttribute("aria-valuenow"));
  return { onConfirm, onCancel, field, hold, progress };
}

describe("HoldToConfirm", () => {
  it.each([
    ["  off ", false],
    ["OFF", false],
    ["OF", true],
    ["OFFF", true],
    ["", true],
  ])("typing %j leaves the hold disabled: %s", (typed, disabled) => {
    const { field, hold } = showDialog();
    fireEvent.input(field, { target: { value: typed } });
    expect(hold()).toHaveProperty("disabled", disabled);
  });

  it("focuses the field on opening", () => {
    const { field } = showDialog();
    expect(document.activeElement).toBe(field);
  });

  it("confirms once after 30 seconds of holding, counting the seconds down", () => {
    const { onConfirm, field, hold, progress } = showDialog();
    fireEvent.input(field, { target: { value: "off" } });
    clock = 1000;
    fireEvent.mouseDown(hold());
    expect(hold().textContent).toBe("Hold for 30s");
    runFrame(1000);
    runFrame(2500);
    expect(hold().textContent).toBe("Hold for 29s");
    runFrame(16000);
    expect(progress()).toBe(50);
    runFrame(30999);
    expect(hold().textContent).toBe("Hold for 1s");
    expect(onConfirm).not.toHaveBeenCalled();
    runFrame(31000);
    expect(onConfirm).toHaveBeenCalledOnce();
    expect(pending.size).toBe(0);
  });

  it("starts again from 30 when let go, even after 29 seconds", () => {
    const { onConfirm, field, hold, progress } = showDialog();
    fireEvent.input(field, { target: { value: "OFF" } });
    fireEvent.mouseDown(hold());
    runFrame(29_000);
    fireEvent.mouseUp(hold());
    expect(pending.size).toBe(0);
    expect(progress()).toBe(0);
    expect(hold().textContent).toBe("Hold to uninstall");

    clock = 40_000;
    fireEvent.touchStart(hold());
    runFrame(69_000);
    expect(hold().textContent).toBe("Hold for 1s");
    fireEvent.mouseLeave(hold());
    runFrame(71_000);
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it("holds with Space or Enter from the keyboard, ignoring the key's repeats, and lets go with the key", () => {
    const { onConfirm, field, hold } = showDialog();
    fireEvent.input(field, { target: { value: "OFF" } });
    fireEvent.keyDown(hold(), { key: " " });
    runFrame(10_000);
    fireEvent.keyDown(hold(), { key: " ", repeat: true });
    runFrame(20_000);
    expect(hold().textContent).toBe("Hold for 10s");
    fireEvent.keyUp(hold(), { key: " " });
    expect(hold().textContent).toBe("Hold to uninstall");

    clock = 50_000;
    fireEvent.keyDown(hold(), { key: "Enter" });
    runFrame(80_000);
    expect(onConfirm).toHaveBeenCalledOnce();
  });

  it.each([
    ["a cancelled touch", (button: HTMLElement) => fireEvent.touchCancel(button)],
    ["the focus leaving", (button: HTMLElement) => fireEvent.blur(button)],
  ])("ends the hold on %s", (_, end) => {
    const { field, hold, progress } = showDialog();
    fireEvent.input(field, { target: { value: "OFF" } });
    fireEvent.touchStart(hold());
    runFrame(10_000);
    end(hold());
    expect(pending.size).toBe(0);
    expect(progress()).toBe(0);
  });

  it("starts no hold with another mouse button than the main one", () => {
    const { field, hold } = showDialog();
    fireEvent.input(field, { target: { value: "OFF" } });
    fireEvent.mouseDown(hold(), { button: 2 });
    expect(pending.size).toBe(0);
  });

  it("does nothing on a press before OFF is typed", () => {
    const { hold } = showDialog();
    fireEvent.mouseDown(hold());
    expect(pending.size).toBe(0);
  });

  it("cancels on Escape and on the backdrop, and drops a pending frame when closed", () => {
    const { onCancel, field, hold } = showDialog();
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.mouseDown(screen.getByRole("dialog").parentElement!);
    expect(onCancel).toHaveBeenCalledTimes(2);

    fireEvent.input(field, { target: { value: "OFF" } });
    fireEvent.mouseDown(hold());
    expect(pending.size).toBe(1);
    cleanup();
    expect(pending.size).toBe(0);
  });
});
