export type ViewName = "timer" | "blocker" | "insights" | "settings";

/** The input types that take typed text (a checkbox, a radio button or a slider does not). */
const TEXT_INPUT_TYPES = new Set(["text", "search", "url", "tel", "email", "password", "number"]);

/** Whether a key event belongs to a text field, where the page's shortcuts stay out of the way. */
export function isTextEntry(target: EventTarget | null): boolean {
  if (target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLInputElement && TEXT_INPUT_TYPES.has(target.type);
}

const VIEW_KEYS: Record<string, ViewName> = { "1": "timer", "2": "blocker", "3": "insights", ",": "settings" };

/** The view that Ctrl or Meta with this key opens, if any. */
export function shortcutView(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey">): ViewName | undefined {
  if (!event.ctrlKey && !event.metaKey) return undefined;
  return VIEW_KEYS[event.key];
}
