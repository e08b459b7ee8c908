import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

export type DialogTone = "standard" | "danger";

/**
 * A modal dialog: a darkened, blurred backdrop over the whole page and a panel
 * that scales in. `onBackdropClick` runs for a click outside the panel, and
 * `onEscape` for the Escape key, which then belongs to the dialog alone (the
 * key's default is prevented, so the view under it does not act on it).
 * The "danger" tone lies above everything else, with a red-edged panel.
 *
 * While open it keeps the keyboard focus inside: it focuses its first control
 * (unless its content has focused one of its own), Tab and Shift+Tab wrap
 * around its controls, and on closing the focus goes back to what had it
 * before the dialog opened.
 */
export function Dialog(props: {
  label: string;
  onBackdropClick?: () => void;
  onEscape?: () => void;
  tone?: DialogTone;
  children: ComponentChildren;
}) {
  const { onEscape } = props;
  const danger = props.tone === "danger";
  const panel = useRef<HTMLDivElement>(null);
  const [opener] = useState(() => document.activeElement);

  useEffect(() => {
    const element = panel.current;
    if (element && !element.contains(document.activeElement)) focusableIn(element)[0]?.focus();
    return () => {
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
    };
  }, []);

  useEffect(() => {
    function onKeyDown(event: KeyboardEvent) {
      if (event.key === "Tab" && panel.current) keepTabInside(event, panel.current);
      if (event.key !== "Escape") return;
      event.preventDefault();
      onEscape?.();
    }
    // Capture runs before the views' own window listeners.
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [onEscape]);

  return (
    <div
      class={`fixed inset-0 flex items-center justify-center p-4 backdrop-blur-sm ${
        danger ? "z-[100] bg-black/78" : "z-50 bg-black/60"
      }`}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) props.onBackdropClick?.();
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label={props.label}
        class={`animate-modal-in max-h-full w-full max-w-[440px] overflow-y-auto rounded-4 border p-6 shadow-2xl ${
          danger ? "border-accent-edge bg-[#140808] shadow-[0_0_48px_-8px_#dc262666]" : "border-line-2 bg-[#111111]"
        }`}
      >
        {props.children}
      </div>
    </div>
  );
}

const FOCUSABLE = [
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "a[href]",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

/** The controls inside `element` that Tab stops at, in document order. */
function focusableIn(element: HTMLElement): HTMLElement[] {
  return [...element.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

/** Turns Tab on the last control (Shift+Tab on the first) round to the other end, and pulls a stray focus back in. */
function keepTabInside(event: KeyboardEvent, panel: HTMLElement): void {
  const controls = focusableIn(panel);
  const at = controls.indexOf(document.activeElement as HTMLElement);
  const wrapTo = event.shiftKey
    ? at <= 0
      ? controls.at(-1)
      : undefined
    : at === -1 || at === controls.length - 1
      ? controls[0]
      : undefined;
  if (controls.length === 0 || wrapTo) event.preventDefault();
  wrapTo?.focus();
}
