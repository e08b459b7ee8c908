import { core } from "../core/commands";

type SiteRow = { group_id?: string | null };
type GroupRow = { id: string; session_blocking?: boolean };

/** The number of sites in groups that block during focus sessions. */
export function armedSiteCount(sites: SiteRow[], groups: GroupRow[]): number {
  const sessionGroups = new Set(groups.filter((group) => group.session_blocking === true).map((group) => group.id));
  return sites.filter((site) => typeof site.group_id === "string" && sessionGroups.has(site.group_id)).length;
}

/** Asks the core for sites and groups and counts the armed sites; 0 when either call fails. */
export async function countArmedSites(): Promise<number> {
  try {
    const [sites, groups] = await Promise.all([core.listBlockedSites(), core.listBlockGroups()]);
    return armedSiteCount(sites, groups);
  } catch {
    return 0;
  }
}
