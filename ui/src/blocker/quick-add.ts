import type { BlockGroup } from "./types";

export const FOCUS_GROUP_NAME = "During Focus";

/** Cleans what the user typed or pasted into the bare domain: scheme, path, port and "www." go. */
export function normalizeQuickAdd(text: string): string {
  let domain = text.trim().toLowerCase();
  domain = domain.replace(/^https?:\/\//, "");
  domain = domain.split("/")[0];
  domain = domain.split(":")[0];
  return domain.replace(/^www\./, "");
}

const IPV4 = /^\d+\.\d+\.\d+\.\d+$/;
const DOMAIN_CHARACTERS = /^[a-z0-9.-]+$/;

/** Whether a normalised text can be added as a domain. */
export function isValidQuickAdd(domain: string): boolean {
  return (
    domain.length >= 3 &&
    domain.length <= 253 &&
    domain.includes(".") &&
    !/\s/.test(domain) &&
    !IPV4.test(domain) &&
    DOMAIN_CHARACTERS.test(domain)
  );
}

/** The group the quick add fills: the first plain "During Focus" group that blocks during sessions. */
export function findFocusGroup(groups: readonly BlockGroup[]): BlockGroup | undefined {
  return groups.find(
    (group) =>
      group.name === FOCUS_GROUP_NAME &&
      group.session_blocking &&
      group.schedule === null &&
      group.daily_limit_minutes === null,
  );
}
