import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, expect, it } from "vitest";
import { Dialog } from "./Dialog";

afterEach(cleanup);

function Page(props: { open: boolean }) {
  return (
    <>
      <button type="button">Open</button>
      {props.open && (
        <Dialog label="Choose">
          <button type="button">First</button>
          <button type="button" disabled>
            Off
          </button>
          <button type="button">Last</button>
        </Dialog>
      )}
    </>
  );
}

const button = (name: string) => screen.getByRole("button", { name });

it("focuses its first control, keeps Tab inside and gives the focus back on closing", () => {
  const { rerender } = render(<Page open={false} />);
  button("Open").focus();
  rerender(<Page open />);
  expect(document.activeElement).toBe(button("First"));

  fireEvent.keyDown(button("First"), { key: "Tab", shiftKey: true });
  expect(document.activeElement).toBe(button("Last"));
  fireEvent.keyDown(button("Last"), { key: "Tab" });
  expect(document.activeElement).toBe(button("First"));

  button("Open").focus();
  fireEvent.keyDown(button("Open"), { key: "Tab" });
  expect(document.activeElement).toBe(button("First"));

  rerender(<Page open={false} />);
  expect(document.activeElement).toBe(button("Open"));
});
