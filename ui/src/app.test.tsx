// The page root as a whole, without a core behind it (window.sorvane absent):
// every command fails, as when the core cannot be reached.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useFakePageClock } from "./look/test-support/fake-clock";
import { App } from "./app";
import { watchTextChanges } from "./look/test-support/text-changes";
import { LOCAL_SETTINGS_KEY } from "./settings/config";
import { SESSION_LOG_KEY } from "./timer/session-log";

beforeEach(() => {
  localStorage.clear();
  useFakePageClock();
  vi.setSystemTime(new Date(2026, 2, 10, 9, 0, 0, 0));
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function press(key: string, init: KeyboardEventInit = {}, target: Element = document.body) {
  await act(async () => {
    fireEvent.keyDown(target, { key, code: key === " " ? "Space" : `Key${key.toUpperCase()}`, ...init });
  });
}

async function click(name: string) {
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name }));
  });
}

function clock() {
  return document.querySelector("time")!.textContent;
}

describe("the page root", () => {
  it("shows the local settings in the first frame and writes the local copy at start", () => {
    localStorage.setItem(LOCAL_SETTINGS_KEY, JSON.stringify({ focusMinutes: 40, extra: 1 }));
    render(<App />);
    expect(clock()).toBe("40:00");
    expect(screen.getByText("ready").classList).toContain("text-white/44");
    expect(JSON.parse(localStorage.getItem(LOCAL_SETTINGS_KEY)!)).toMatchObject({
      focusMinutes: 40,
      breakMinutes: 5,
      extra: 1,
    });
  });

  it("starts focus with space, pauses and resumes, and says the blocker is unavailable", async () => {
    render(<App />);
    await press(" ");
    expect(screen.getByText("in flow")).toBeTruthy();
    await advance(50);
    expect(screen.getByRole("status", { name: "" }).textContent).toBe("Focus started · blocker unavailable");
    await advance(3000);
    expect(clock()).toBe("24:57");
    await press(" ");
    expect(screen.getByText("paused")).toBeTruthy();
    await advance(5000);
    expect(clock()).toBe("24:57");
    await press(" ");
    expect(screen.getByText("in flow")).toBeTruthy();
  });

  it.each([
    ["the running clock", "time", 0],
    ["the concluding hold's count", ".keyboard-hint", 300_000],
  ])(
    "draws each new second of %s as new text; nothing on the page rewrites a text node in place",
    async (_what, selector, lead) => {
      localStorage.setItem(LOCAL_SETTINGS_KEY, JSON.stringify({ focusMinutes: 5 }));
      render(<App />);
      await press(" ");
      await advance(lead);
      const target = document.querySelector(selector)!;
      const before = target.textContent;
      const changes = await watchTextChanges(document.body, () => advance(3000));
      expect(target.textContent).not.toBe(before);
      expect(changes.replaced).toBe(true);
      expect(changes.rewritten).toEqual([]);
    },
  );

  it("keeps each toast for 2400 ms plus its 240 ms exit, a newer one replacing it", async () => {
    render(<App />);
    await press(" ");
    await advance(1000);
    await click("End");
    await click("Start Break");
    await click("End");
    await advance(1000);
    // The second focus start: a new toast whose timing starts afresh.
    await press(" ");
    await advance(2000);
    expect(screen.queryByText("Focus started · blocker unavailable")).toBeTruthy();
    await advance(600);
    expect(screen.queryByText("Focus started · blocker unavailable")).toBeTruthy();
    await advance(100);
    expect(screen.queryByText("Focus started · blocker unavailable")).toBeNull();
  });

  it("switches views with Ctrl or Meta and 1, 2, 3 and ',', but not from a text field", async () => {
    render(<App />);
    await press(",", { ctrlKey: true });
    expect(screen.getByRole("heading", { name: "Settings" })).toBeTruthy();
    await press("Escape");
    expect(screen.getByText("ready")).toBeTruthy();

    const field = document.createElement("input");
    document.body.append(field);
    await press("2", { ctrlKey: true }, field);
    expect(screen.getByText("ready")).toBeTruthy();
    field.remove();

    await press("3", { metaKey: true });
    expect(screen.queryByText("ready")).toBeNull();
    await press("1", { ctrlKey: true });
    expect(screen.getByText("ready")).toBeTruthy();
  });

  it("opens insights over a damaged session log, and the timer comes back with Ctrl+1", async () => {
    const today = Date.now();
    localStorage.setItem(
      SESSION_LOG_KEY,
      JSON.stringify([null, { endedAt: today, focusSeconds: 1500, completed: true }, 3]),
    );
    render(<App />);
    await press("3", { ctrlKey: true });
    expect(screen.getByRole("heading", { name: "Insights" })).toBeTruthy();
    expect(screen.getByRole("img", { name: "Focus score: 100 of 100" })).toBeTruthy();
    await press("1", { ctrlKey: true });
    expect(screen.getByText("ready")).toBeTruthy();
  });

  it("switches views while a checkbox has the focus", async () => {
    render(<App />);
    const box = Object.assign(document.createElement("input"), { type: "checkbox" });
    document.body.append(box);
    await press(",", { ctrlKey: true }, box);
    box.remove();
    expect(screen.getByRole("heading", { name: "Settings" })).toBeTruthy();
  });

  it("hides the header buttons while running and keeps the shortcuts working", async () => {
    render(<App />);
    const settingsButton = screen.getByRole("button", { name: "Open settings" });
    await press(" ");
    expect(settingsButton.closest("[inert]")).toBeTruthy();
    await press(",", { ctrlKey: true });
    expect(screen.getByRole("heading", { name: "Settings" })).toBeTruthy();
  });

  it("runs a focus interval to its end: 00:00, the countdown, then an idle break", async () => {
    localStorage.setItem(LOCAL_SETTINGS_KEY, JSON.stringify({ focusMinutes: 5 }));
    render(<App />);
    await click("Start Focus");
    await advance(300_000);
    expect(clock()).toBe("00:00");
    expect(screen.getByText("focus complete")).toBeTruthy();
    expect(screen.getByText(/auto-continues in 7s/)).toBeTruthy();
    await advance(3000);
    expect(screen.getByText(/auto-continues in 4s/)).toBeTruthy();
    await advance(4000);
    expect(screen.getByText("break ready")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Break" })).toBeTruthy();
    expect(screen.getByRole("status", { name: "1 of 4 intervals complete" })).toBeTruthy();
    expect(JSON.parse(localStorage.getItem(SESSION_LOG_KEY)!)).toMatchObject([{ focusSeconds: 300, completed: true }]);
  });

  it("counts the concluding hold down to 0, and takes the count up where it stands after another view", async () => {
    localStorage.setItem(LOCAL_SETTINGS_KEY, JSON.stringify({ focusMinutes: 5 }));
    render(<App />);
    await click("Start Focus");
    await advance(300_000);
    await press(",", { ctrlKey: true });
    await advance(3000);
    await press("1", { ctrlKey: true });
    expect(screen.getByText(/auto-continues in 4s/)).toBeTruthy();
    await advance(3600);
    expect(screen.getByText(/auto-continues in 0s/)).toBeTruthy();
    await advance(400);
    expect(screen.getByText("break ready")).toBeTruthy();
  });

  it("offers Extend after focus and Skip Break after a break; S skips the concluding hold", async () => {
    localStorage.setItem(LOCAL_SETTINGS_KEY, JSON.stringify({ focusMinutes: 5, breakMinutes: 1 }));
    render(<App />);
    await click("Start Focus");
    await advance(300_000);
    await click("Extend +5 min");
    expect(clock()).toBe("05:00");
    expect(screen.getByText("in flow")).toBeTruthy();
    await advance(300_000);
    await press("s");
    expect(screen.getByText("break ready")).toBeTruthy();

    await click("Start Break");
    await advance(60_000);
    expect(screen.getByText("break complete")).toBeTruthy();
    await click("Skip Break");
    expect(screen.getByRole("heading", { name: "Focus" })).toBeTruthy();
    expect(screen.getByText("ready")).toBeTruthy();
  });

  it("starts the next phase from the concluding panel on the next frame", async () => {
    localStorage.setItem(LOCAL_SETTINGS_KEY, JSON.stringify({ focusMinutes: 5 }));
    render(<App />);
    await click("Start Focus");
    await advance(300_000);
    await click("Start Break");
    expect(screen.getByText("break ready")).toBeTruthy();
    for (let ms = 0; ms < 200 && !screen.queryByText("resting"); ms += 16) await advance(16);
    expect(screen.getByText("resting")).toBeTruthy();
    expect(clock()).toBe("05:00");
  });

  it("resets a paused focus phase to idle and ends the day from the concluding panel", async () => {
    localStorage.setItem(LOCAL_SETTINGS_KEY, JSON.stringify({ focusMinutes: 5 }));
    render(<App />);
    await click("Start Focus");
    await advance(65_000);
    await click("Pause");
    await click("Reset");
    expect(screen.getByText("ready")).toBeTruthy();
    expect(clock()).toBe("05:00");

    await click("Start Focus");
    await advance(300_000);
    await click("End Day");
    expect(screen.getByText("ready")).toBeTruthy();
    expect(screen.getByRole("status", { name: "0 of 4 intervals complete" })).toBeTruthy();
    expect(JSON.parse(localStorage.getItem(SESSION_LOG_KEY)!)).toHaveLength(1);
  });

  it("edits the settings with steppers and switches and saves every change locally", async () => {
    localStorage.setItem(LOCAL_SETTINGS_KEY, JSON.stringify({ focusMinutes: 120, breakMinutes: 1 }));
    render(<App />);
    expect(clock()).toBe("120:00");
    await click("Open settings");

    const increaseFocus = screen.getByRole("button", { name: "Increase Focus. Use arrow keys to adjust." });
    const decreaseBreak = screen.getByRole("button", { name: "Decrease Break. Use arrow keys to adjust." });
    expect(increaseFocus.hasAttribute("disabled")).toBe(true);
    expect(decreaseBreak.hasAttribute("disabled")).toBe(true);
    await click("Decrease Focus. Use arrow keys to adjust.");
    await act(async () => {
      fireEvent.keyDown(increaseFocus, { key: "ArrowDown" });
    });

    const sound = screen.getByRole("switch", { name: "Sound" });
    expect(sound.getAttribute("aria-checked")).toBe("true");
    await act(async () => {
      fireEvent.keyDown(sound, { key: "ArrowRight" });
    });
    expect(sound.getAttribute("aria-checked")).toBe("true");
    await act(async () => {
      fireEvent.keyDown(sound, { key: "Enter" });
    });
    expect(sound.getAttribute("aria-checked")).toBe("false");

    expect(JSON.parse(localStorage.getItem(LOCAL_SETTINGS_KEY)!)).toMatchObject({
      focusMinutes: 85,
      breakMinutes: 1,
      soundEnabled: false,
    });
    await click("Back");
    expect(clock()).toBe("85:00");
  });

  it("ignores space on a focused button, which does its own action", async () => {
    render(<App />);
    await press(" ");
    const pause = screen.getByRole("button", { name: "Pause" });
    await press(" ", {}, pause);
    expect(screen.getByText("in flow")).toBeTruthy();
  });
});

describe("a button that keeps the keyboard focus", () => {
  // WebKitGTK focuses a clicked button, and Space on a focused button clicks it
  // (when the key goes up); this does both, as the real window does.
  async function clickFocused(name: string) {
    const button = screen.getByRole("button", { name });
    button.focus();
    await act(async () => {
      fireEvent.click(button);
    });
  }

  async function spaceOnFocus(init: KeyboardEventInit = {}) {
    const target = document.activeElement ?? document.body;
    await act(async () => {
      fireEvent.keyDown(target, { key: " ", code: "Space", ...init });
      if (!init.repeat && target instanceof HTMLButtonElement && target.isConnected) fireEvent.click(target);
    });
  }

  it("does not end the extended interval when Space follows a click on Extend", async () => {
    localStorage.setItem(LOCAL_SETTINGS_KEY, JSON.stringify({ focusMinutes: 5 }));
    render(<App />);
    await click("Start Focus");
    await advance(300_000);
    await clickFocused("Extend +5 min");
    expect(screen.getByText("in flow")).toBeTruthy();
    await spaceOnFocus();
    expect(screen.getByText("paused")).toBeTruthy();
    expect(JSON.parse(localStorage.getItem(SESSION_LOG_KEY)!)).toHaveLength(1);
  });

  it("does not start the break when Space follows Pause and Resume by mouse and the hold begins", async () => {
    localStorage.setItem(LOCAL_SETTINGS_KEY, JSON.stringify({ focusMinutes: 5 }));
    render(<App />);
    await click("Start Focus");
    await clickFocused("Pause");
    await clickFocused("Resume");
    await advance(300_000);
    expect(screen.getByText("focus complete")).toBeTruthy();
    await spaceOnFocus();
    expect(screen.getByText("focus complete")).toBeTruthy();
  });

  it("keeps the focus in the controls row, where Tab finds the new buttons", async () => {
    render(<App />);
    await clickFocused("Start Focus");
    const row = screen.getByRole("button", { name: "Pause" }).parentElement!;
    expect(row.contains(document.activeElement)).toBe(true);
    expect(document.activeElement).not.toBeInstanceOf(HTMLButtonElement);
  });

  it("ignores the repeats of a held Space", async () => {
    render(<App />);
    await press(" ");
    await press(" ", { repeat: true });
    expect(screen.getByText("in flow")).toBeTruthy();
    await press(" ");
    await press(" ", { repeat: true });
    expect(screen.getByText("paused")).toBeTruthy();
  });
});
