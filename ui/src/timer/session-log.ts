// The log of finished and ended focus intervals, kept in local storage.

export type SessionRecord = {
  /** Milliseconds since the Unix epoch at which the record was written. */
  endedAt: number;
  /** The interval's full length when completed; the elapsed seconds when ended. */
  focusSeconds: number;
  /** True when the interval ran out, false when the user ended it. */
  completed: boolean;
};

export const SESSION_LOG_KEY = "sorvane.sessionLog.v1";
export const SESSION_LOG_LIMIT = 1000;

/** Whether a stored element is a record that the page can read. */
export function isSessionRecord(value: unknown): value is SessionRecord {
  if (typeof value !== "object" || value === null) return false;
  const { endedAt, focusSeconds, completed } = value as Record<string, unknown>;
  return Number.isFinite(endedAt) && Number.isFinite(focusSeconds) && typeof completed === "boolean";
}

/** The stored array as it is, damaged elements included; anything unreadable or not an array reads as empty. */
function readStoredElements(): unknown[] {
  try {
    const text = localStorage.getItem(SESSION_LOG_KEY);
    if (!text) return [];
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

/** The stored log, oldest first. Elements that are not records (a null, a number, a damaged record) are skipped. */
export function readSessionLog(): SessionRecord[] {
  return readStoredElements().filter(isSessionRecord);
}

/**
 * Stores the newest 1000 elements; a failed write leaves the stored log as it
 * was. Damaged elements are written back as they were read: skipped, not lost.
 */
export function writeSessionLog(records: readonly unknown[]): void {
  const kept = records.length > SESSION_LOG_LIMIT ? records.slice(-SESSION_LOG_LIMIT) : records;
  try {
    localStorage.setItem(SESSION_LOG_KEY, JSON.stringify(kept));
  } catch {
    // Storage full or unavailable: the log simply misses this record.
  }
}

export function appendSessionRecord(record: SessionRecord): void {
  writeSessionLog([...readStoredElements(), record]);
}

/**
 * Replaces the newest stored record equal to `previous` with `next`, or
 * appends `next` when `previous` is no longer there.
 */
export function replaceSessionRecord(previous: SessionRecord, next: SessionRecord): void {
  const records = readStoredElements();
  for (let i = records.length - 1; i >= 0; i--) {
    const record = records[i];
    if (
      isSessionRecord(record) &&
      record.endedAt === previous.endedAt &&
      record.focusSeconds === previous.focusSeconds &&
      record.completed === previous.completed
    ) {
      records[i] = next;
      writeSessionLog(records);
      return;
    }
  }
  writeSessionLog([...records, next]);
}

/** Whether two instants fall on the same local calendar day. */
export function sameLocalDay(a: number, b: number): boolean {
  const x = new Date(a);
  const y = new Date(b);
  return x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate();
}
