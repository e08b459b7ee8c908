import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, expect, it, vi } from "vitest";
import { DEFAULT_CONFIG } from "./config";
import { SettingsView } from "./SettingsView";
import type { LoginStartCommands } from "./use-login-start";

afterEach(cleanup);

/** An autostart entry kept in a variable, as the core keeps it on disk. */
function diskEntry(initially: boolean, failing = false) {
  let onDisk = initially;
  return {
    getAutostart: vi.fn(async () => onDisk),
    setAutostart: vi.fn(async (enabled: boolean) => {
      if (failing) throw { error: "InternalError", message: "read-only folder" };
      onDisk = enabled;
      return onDisk;
    }),
  } satisfies LoginStartCommands;
}

async function open(commands: LoginStartCommands, onUpdate = vi.fn()) {
  render(<SettingsView config={{ ...DEFAULT_CONFIG }} onUpdate={onUpdate} onBack={() => {}} loginStart={commands} />);
  await act(async () => {});
  return screen.getByRole("switch", { name: "Start at login" });
}

it.each([true, false])("shows the autostart entry on disk (%s) when the view opens", async (onDisk) => {
  const commands = diskEntry(onDisk);
  const toggle = await open(commands);
  expect(commands.getAutostart).toHaveBeenCalledTimes(1);
  expect(toggle.getAttribute("aria-checked")).toBe(String(onDisk));
});

it("writes and removes the entry with the switch", async () => {
  const commands = diskEntry(false);
  const toggle = await open(commands);
  await act(async () => {
    fireEvent.click(toggle);
  });
  expect(commands.setAutostart).toHaveBeenLastCalledWith(true);
  expect(toggle.getAttribute("aria-checked")).toBe("true");
  await act(async () => {
    fireEvent.keyDown(toggle, { key: "ArrowLeft" });
  });
  expect(commands.setAutostart).toHaveBeenLastCalledWith(false);
  expect(toggle.getAttribute("aria-checked")).toBe("false");
});

it("goes back to what is on disk when the entry cannot be written", async () => {
  const commands = diskEntry(false, true);
  const toggle = await open(commands);
  await act(async () => {
    fireEvent.click(toggle);
  });
  expect(commands.setAutostart).toHaveBeenCalledWith(true);
  await waitFor(() => expect(toggle.getAttribute("aria-checked")).toBe("false"));
  expect(commands.getAutostart).toHaveBeenCalledTimes(2);
});

it("stays off when the core cannot say", async () => {
  const toggle = await open({
    getAutostart: () => Promise.reject("core unavailable"),
    setAutostart: () => Promise.reject("core unavailable"),
  });
  expect(toggle.getAttribute("aria-checked")).toBe("false");
});

it("has the phase-end notification on by default, kept in the settings record", async () => {
  const onUpdate = vi.fn();
  await open(diskEntry(false), onUpdate);
  const notify = screen.getByRole("switch", { name: "Notify on phase end" });
  expect(notify.getAttribute("aria-checked")).toBe("true");
  fireEvent.click(notify);
  expect(onUpdate).toHaveBeenCalledWith({ notifyOnPhaseEnd: false });
});
