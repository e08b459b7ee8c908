import type { BlockedAttempt, BlockedSite, BlockGroup } from "./types";

/** Highest count first; equal counts keep the core's order. */
export function byCountDescending(attempts: readonly BlockedAttempt[]): BlockedAttempt[] {
  return [...attempts].sort((a, b) => b.count - a.count);
}

/** The name of the group holding a site with exactly this domain; the last such site decides. */
export function groupNameOfDomain(
  domain: string,
  sites: readonly BlockedSite[],
  groups: readonly BlockGroup[],
): string | undefined {
  const site = [...sites].reverse().find((candidate) => candidate.domain === domain);
  if (!site?.group_id) return undefined;
  return groups.find((group) => group.id === site.group_id)?.name;
}

/** A list bar's width in per cent of the leading entry's count. */
export function barPercent(count: number, leadingCount: number): number {
  return leadingCount > 0 ? Math.round((count / leadingCount) * 100) : 0;
}

export function totalAttempts(attempts: readonly BlockedAttempt[]): number {
  return attempts.reduce((sum, attempt) => sum + attempt.count, 0);
}

/** "1 site", "3 sites". */
export function plural(count: number, noun: string): string {
  return `${count} ${noun}${count === 1 ? "" : "s"}`;
}
