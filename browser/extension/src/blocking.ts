// The block rules Sorvane pushes and what the extension makes of them: the
// browser's network rules (declarativeNetRequest), the block page's address,
// and which open tabs switch to it. Pure, so it is tested on its own.

import { hostOf, matchesDomain, type TabView } from "./logic";

export type BlockReason = "always" | "allowance" | "schedule" | "session";

/** One blocked domain (and its subdomains), who blocks it and until when. */
export interface BlockRule {
  domain: string;
  /** The group's name; null for a site outside any group. */
  group: string | null;
  reason: BlockReason;
  /** Local "HH:MM" the block ends at by the clock; null for "always" and "session". */
  until: string | null;
}

/**
 * How the browser refuses a blocked page. "redirect": the network rule itself
 * sends the navigation to the block page (needs host access, which Chromium
 * grants at install). "block": the rule refuses the request and the background
 * then opens the block page in that tab (Firefox grants no host access to an
 * add-on installed without a prompt).
 */
export type BlockMode = "redirect" | "block";

export const BLOCK_PAGE = "/blocked.html";

const HOST_NAME = /^[a-z0-9.-]{1,253}$/;
const CLOCK_TIME = /^([01][0-9]|2[0-3]):[0-5][0-9]$/;
const REASONS: readonly string[] = ["always", "allowance", "schedule", "session"];

function ruleOf(entry: unknown): BlockRule | null {
  if (typeof entry !== "object" || entry === null) return null;
  const { domain, group, reason, until } = entry as Record<string, unknown>;
  if (typeof domain !== "string" || !HOST_NAME.test(domain)) return null;
  if (typeof reason !== "string" || !REASONS.includes(reason)) return null;
  return {
    domain,
    group: typeof group === "string" && group !== "" ? group : null,
    reason: reason as BlockReason,
    until: typeof until === "string" && CLOCK_TIME.test(until) ? until : null,
  };
}

/** The rules of a "rules" message from Sorvane (unusable entries dropped), or null for any other message. */
export function parseRules(message: unknown): BlockRule[] | null {
  if (typeof message !== "object" || message === null) return null;
  const { type, rules } = message as Record<string, unknown>;
  if (type !== "rules" || !Array.isArray(rules)) return null;
  return rules.map(ruleOf).filter((rule): rule is BlockRule => rule !== null);
}

/**
 * The block page's address within the extension for a rule. `visit` marks a
 * navigation the browser refused (the page counts it as a blocked attempt);
 * a tab switched because its site became blocked is no visit. `from` is the
 * address the tab showed, to go back to when the block lifts.
 */
export function blockPagePath(rule: BlockRule, visit: boolean, from?: string): string {
  const query = new URLSearchParams({ domain: rule.domain, reason: rule.reason });
  if (rule.group !== null) query.set("group", rule.group);
  if (rule.until !== null) query.set("until", rule.until);
  if (visit) query.set("visit", "1");
  if (from !== undefined) query.set("from", from);
  return `${BLOCK_PAGE}?${query.toString()}`;
}

/**
 * The browser's dynamic network rules for a rule set: one per domain, for
 * top-level navigations to it and its subdomains (ids from 1, in order).
 */
export function networkRules(rules: readonly BlockRule[], mode: BlockMode): chrome.declarativeNetRequest.Rule[] {
  return rules.map((rule, index) => ({
    id: index + 1,
    priority: 1,
    action:
      mode === "redirect"
        ? {
            type: "redirect" as chrome.declarativeNetRequest.RuleActionType,
            redirect: { extensionPath: blockPagePath(rule, true) },
          }
        : { type: "block" as chrome.declarativeNetRequest.RuleActionType },
    condition: {
      requestDomains: [rule.domain],
      resourceTypes: ["main_frame" as chrome.declarativeNetRequest.ResourceType],
    },
  }));
}

/** The rule for a page's address: the most specific domain it belongs to. */
export function ruleFor(url: string | undefined, rules: readonly BlockRule[]): BlockRule | null {
  const host = hostOf(url);
  if (host === null) return null;
  let found: BlockRule | null = null;
  for (const rule of rules) {
    if (matchesDomain(host, rule.domain) && (found === null || rule.domain.length > found.domain.length)) found = rule;
  }
  return found;
}

/** What the block page's address says. */
export interface BlockPageParams {
  domain: string;
  group: string | null;
  reason: BlockReason;
  until: string | null;
  visit: boolean;
  from: string | null;
}

/** The block page's parameters from its address, or null when it is no block page address. */
export function blockPageParams(url: string, pageBase: string): BlockPageParams | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (!url.startsWith(pageBase)) return null;
  const query = parsed.searchParams;
  const rule = ruleOf({
    domain: query.get("domain"),
    group: query.get("group"),
    reason: query.get("reason"),
    until: query.get("until"),
  });
  if (rule === null) return null;
  const from = query.get("from");
  return { ...rule, visit: query.get("visit") === "1", from: hostOf(from) !== null ? from : null };
}

/** A tab to send somewhere else, and where (an address within the extension, or a web page). */
export interface TabMove {
  id: number;
  url: string;
}

/**
 * After the rules changed: open tabs of blocked sites switch to the block page
 * (no visit: the user did not just try to go there), and block pages of sites
 * no longer blocked go back to the page they replaced, or the site's front
 * page. A block page whose site is still blocked stays as it is.
 */
export function tabMoves(tabs: readonly TabView[], rules: readonly BlockRule[], pageBase: string): TabMove[] {
  const moves: TabMove[] = [];
  for (const tab of tabs) {
    if (tab.id === undefined || tab.url === undefined) continue;
    const page = blockPageParams(tab.url, pageBase);
    if (page !== null) {
      if (!rules.some((rule) => matchesDomain(page.domain, rule.domain))) {
        moves.push({ id: tab.id, url: page.from ?? `https://${page.domain}/` });
      }
      continue;
    }
    const rule = ruleFor(tab.url, rules);
    if (rule !== null) moves.push({ id: tab.id, url: blockPagePath(rule, false, tab.url) });
  }
  return moves;
}

/**
 * Sends a tab whose navigation was refused to the block page once, however
 * many events report that refusal. Firefox reports a refusal as a navigation
 * error, and may also report its error page's address; Chromium commits its
 * error page at the site's address when its policy refuses the site, and may
 * report that address more than once. The block page counts each time it is
 * opened, so a second move would count one attempt twice.
 */
export class RefusedNavigations {
  /** Per tab, the refused address whose block page is on its way. */
  private readonly moving = new Map<number, string>();

  /**
   * The block page's address for a refused navigation of a tab to `url`, or
   * null: no blocked site, or this refusal's block page is already on its way.
   */
  refused(tabId: number, url: string, rules: readonly BlockRule[]): string | null {
    if (this.moving.get(tabId) === url) return null;
    const rule = ruleFor(url, rules);
    if (rule === null) return null;
    this.moving.set(tabId, url);
    return blockPagePath(rule, true, url);
  }

  /** The tab shows `url`: once that is another address (the block page, say), a new refusal counts again. */
  shows(tabId: number, url: string): void {
    if (this.moving.get(tabId) !== url) this.moving.delete(tabId);
  }

  /** The tab closed, or could not be sent to the block page. */
  forget(tabId: number): void {
    this.moving.delete(tabId);
  }
}

/** What the block page says. */
export interface BlockPageText {
  title: string;
  heading: string;
  detail: string;
}

function untilText(page: BlockPageParams): string {
  switch (page.reason) {
    case "always":
      return "always";
    case "session":
      return "until the focus session ends";
    case "allowance":
      return "until midnight";
    case "schedule":
      return page.until === null || page.until === "00:00" ? "until midnight" : `until ${page.until}`;
  }
}

export function blockPageText(page: BlockPageParams): BlockPageText {
  const who = page.group === null ? "Sorvane" : `Your group “${page.group}”`;
  const until = untilText(page);
  const why = page.reason === "allowance" ? " Today's allowance is used up." : "";
  const short = page.group === null ? until : `${page.group}, ${until}`;
  return {
    title: `${page.domain} blocked by Sorvane (${short})`,
    heading: `${page.domain} is blocked by Sorvane`,
    detail: `${who} blocks it ${until}.${why}`,
  };
}
