import { useEffect, useState } from "preact/hooks";
import { ShieldIcon } from "./icons";

export type ToastVariant = "armed" | "ok";
export type ToastNotice = { message: string; variant: ToastVariant; key: number };

export const TOAST_SHOWN_MS = 2400;
export const TOAST_EXIT_MS = 240;

/**
 * The notice at the top of the window. Shown for 2400 ms, then it plays its
 * exit and calls `onGone` 240 ms later. Render it with `key={notice.key}` so a
 * newer notice restarts the timing.
 */
export function Toast(props: { notice: ToastNotice; onGone: (key: number) => void }) {
  const { notice, onGone } = props;
  const [leaving, setLeaving] = useState(false);

  useEffect(() => {
    const exit = setTimeout(() => setLeaving(true), TOAST_SHOWN_MS);
    const gone = setTimeout(() => onGone(notice.key), TOAST_SHOWN_MS + TOAST_EXIT_MS);
    return () => {
      clearTimeout(exit);
      clearTimeout(gone);
    };
  }, [notice.key]);

  const tone =
    notice.variant === "armed"
      ? "border-armed/40 bg-[#1a1205]/95 text-amber-200"
      : "border-ok/35 bg-[#07140b]/95 text-green-200";
  const iconTone = notice.variant === "armed" ? "text-armed" : "text-ok";

  return (
    <div class="pointer-events-none fixed inset-x-0 top-3 z-50 flex justify-center px-4">
      <div
        role="status"
        aria-live="polite"
        class={`flex items-center gap-2 rounded-full border px-4 py-2 text-[13px] font-medium shadow-lg shadow-black/40 ${tone} ${
          leaving ? "animate-toast-out" : "animate-toast-in"
        }`}
      >
        <ShieldIcon size={15} class={iconTone} />
        <span>{notice.message}</span>
      </div>
    </div>
  );
}
