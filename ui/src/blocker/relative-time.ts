/** How long ago the last sync was: "never", "just now", "12s ago", "5m ago", "3h ago". */
export function syncAgo(lastSyncAt: string | null, nowMs: number): string {
  if (!lastSyncAt) return "never";
  const at = Date.parse(lastSyncAt);
  if (Number.isNaN(at)) return "never";
  const seconds = Math.floor((nowMs - at) / 1000);
  if (seconds < 5) return "just now";
  if (seconds < 60) return `${seconds}s ago`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ago`;
  return `${Math.floor(minutes / 60)}h ago`;
}

/** How long ago an attempt was, from its whole epoch seconds: "just now", "1m ago", "2d ago". */
export function attemptAgo(lastAtSeconds: number, nowMs: number): string {
  const seconds = Math.floor(nowMs / 1000) - lastAtSeconds;
  if (seconds < 60) return "just now";
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h ago`;
  return `${Math.floor(seconds / 86400)}d ago`;
}
