import type { ComponentChildren } from "preact";
import { useEffect } from "preact/hooks";

export type DialogTone = "standard" | "danger";

/**
 * A modal dialog: a darkened, blurred backdrop over the whole page and a panel
 * that scales in. `onBackdropClick` runs for a click outside the panel, and
 * `onEscape` for the Escape key, which then belongs to the dialog alone (the
 * key's default is prevented, so the view under it does not act on it).
 * The "danger" tone lies above everything else, with a red-edged panel.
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

  useEffect(() => {
    function onKeyDown(event: KeyboardEvent) {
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
