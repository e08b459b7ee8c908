// The focus intervals the insights view reads: the session log in local storage.

export interface SessionLogRecord {
  endedAt: number;
  focusSeconds: number;
  completed: boolean;
}

export const SESSION_LOG_KEY = "sorvane.sessionLog.v1";

/** Every logged interval, oldest first; a missing or unreadable log reads as empty. */
export function readSessionLog(): SessionLogRecord[] {
  try {
    const text = localStorage.getItem(SESSION_LOG_KEY);
    if (!text) return [];
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? (parsed as SessionLogRecord[]) : [];
  } catch {
    return [];
  }
}

/** Whether two millisecond instants fall on the same local calendar day. */
export function sameLocalDay(a: number, b: number): boolean {
  const first = new Date(a);
  const second = new Date(b);
  return (
    first.getFullYear() === second.getFullYear() &&
    first.getMonth() === second.getMonth() &&
    first.getDate() === second.getDate()
  );
}
