import type { ToastVariant } from "../look/Toast";

/** The notice shown when a focus session starts: `armed` is the armed-site count, or null when the blocker failed. */
export function sessionStartNotice(armed: number | null): { message: string; variant: ToastVariant } {
  if (armed === null) return { message: "Focus started · blocker unavailable", variant: "ok" };
  if (armed === 0) return { message: "Focus started · add sites to block during sessions", variant: "ok" };
  return { message: `Blocker engaged · ${armed} site${armed === 1 ? "" : "s"}`, variant: "armed" };
}
