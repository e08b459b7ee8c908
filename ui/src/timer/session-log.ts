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

/** The stored log, oldest first; anything unreadable or not an array reads as empty. */
export function readSessionLog(): SessionRecord[] {
  try {
    const text = localStorage.getItem(SESSION_LOG_KEY);
    if (!text) return [];
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? (parsed as SessionRecord[]) : [];
  } catch {
    return [];
  }
}

/** Stores the newest 1000 records; a failed write leaves the stored log as it was. */
export function writeSessionLog(records: SessionRecord[]): void {
  const kept = records.length > SESSION_LOG_LIMIT ? records.slice(-SESSION_LOG_LIMIT) : records;
  try {
    localStorage.setItem(SESSION_LOG_KEY, JSON.stringify(kept));
  } catch {
    // Storage full or unavailable: the log simply misses this record.
  }
}

export function appendSessionRecord(record: SessionRecord): void {
  writeSessionLog([...readSessionLog(), record]);
}

/**
 * Replaces the newest stored record equal to `previous` with `next`, or
 * appends `next` when `previous` is no longer there.
 */
export function replaceSessionRecord(previous: SessionRecord, next: SessionRecord): void {
  const records = readSessionLog();
  for (let i = records.length - 1; i >= 0; i--) {
    const record = records[i];
    if (
      record?.endedAt === previous.endedAt &&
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
