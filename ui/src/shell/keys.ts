export type ViewName = "timer" | "blocker" | "insights" | "settings";

/** Whether a key event belongs to a text field, where the page's shortcuts stay out of the way. */
export function isTextEntry(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
}

const VIEW_KEYS: Record<string, ViewName> = { "1": "timer", "2": "blocker", "3": "insights", ",": "settings" };

/** The view that Ctrl or Meta with this key opens, if any. */
export function shortcutView(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey">): ViewName | undefined {
  if (!event.ctrlKey && !event.metaKey) return undefined;
  return VIEW_KEYS[event.key];
}
