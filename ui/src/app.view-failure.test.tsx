// A view that fails to draw takes only itself down: here the week's bars throw.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, expect, it, vi } from "vitest";
import { App } from "./app";

vi.mock("./insights/week", () => ({
  weekBars: () => {
    throw new Error("week out of order");
  },
}));

afterEach(() => {
  cleanup();
  localStorage.clear();
});

async function press(key: string, init: KeyboardEventInit = {}) {
  await act(async () => {
    fireEvent.keyDown(document.body, { key, ...init });
  });
}

it("shows a failed view's error in its place and keeps the page, its shortcuts and the timer", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  render(<App />);
  await press(" ");
  await press("3", { ctrlKey: true });
  expect(screen.getByRole("alert").textContent).toContain("week out of order");
  await press("1", { ctrlKey: true });
  expect(screen.getByText("in flow")).toBeTruthy();
  await press("3", { ctrlKey: true });
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
  });
  expect(screen.getByText("in flow")).toBeTruthy();
});
