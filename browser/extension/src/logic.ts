// Pure rules of the extension, kept apart from the browser API so they can be
// tested on their own.

/** What the extension tells Sorvane about the browser's front window. */
export interface Report {
  type: "report";
  /** Host of the focused window's active tab; null when there is none to count. */
  domain: string | null;
  /** Whether a window of this browser has the keyboard focus. */
  focused: boolean;
}

export interface CloseRequest {
  type: "close";
  id: number;
  domains: string[];
}

export interface CloseAnswer {
  type: "closed";
  id: number;
  count: number;
}

/** The part of a browser window the report depends on. */
export interface WindowView {
  focused: boolean;
  activeTabUrl?: string;
}

/** The part of a tab that closing depends on. */
export interface TabView {
  id?: number;
  windowId?: number;
  url?: string;
}

const HOST_NAME = /^[a-z0-9.-]{1,253}$/;

/**
 * The host of a web page's address: only http and https count; lower case,
 * without port or trailing dots. Addresses whose host is not a plain name
 * (an IPv6 literal, for one) give null.
 */
export function hostOf(url: string | undefined | null): string | null {
  if (!url) return null;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") return null;
  const host = parsed.hostname.toLowerCase().replace(/\.+$/, "");
  return HOST_NAME.test(host) ? host : null;
}

/** A host belongs to a domain when it is the domain or one of its subdomains. */
export function matchesDomain(host: string, domain: string): boolean {
  return host === domain || host.endsWith("." + domain);
}

/**
 * The report for the window the browser says was focused last: a browser
 * that lost focus to another program reports no domain.
 */
export function reportFor(window: WindowView | null): Report {
  if (!window || !window.focused) return { type: "report", domain: null, focused: false };
  return { type: "report", domain: hostOf(window.activeTabUrl), focused: true };
}

/** The report sent at once when focus leaves every window of the browser. */
export const FOCUS_LOST: Report = { type: "report", domain: null, focused: false };

/** Domains of a close request as they compare against hosts; unusable entries are dropped. */
export function closeDomains(domains: readonly unknown[]): string[] {
  return domains
    .filter((domain): domain is string => typeof domain === "string")
    .map((domain) => domain.toLowerCase().replace(/\.+$/, ""))
    .filter((domain) => HOST_NAME.test(domain));
}

/** The request when a message from Sorvane is a well-formed close request. */
export function parseCloseRequest(message: unknown): CloseRequest | null {
  if (typeof message !== "object" || message === null) return null;
  const { type, id, domains } = message as Record<string, unknown>;
  if (type !== "close" || !Number.isSafeInteger(id) || !Array.isArray(domains)) return null;
  return { type, id: id as number, domains: closeDomains(domains) };
}

/** Ids of the tabs showing a page of one of the domains or their subdomains. */
export function tabsToClose(tabs: readonly TabView[], domains: readonly string[]): number[] {
  const ids: number[] = [];
  for (const tab of tabs) {
    const host = hostOf(tab.url);
    if (tab.id === undefined || host === null) continue;
    if (domains.some((domain) => matchesDomain(host, domain))) ids.push(tab.id);
  }
  return ids;
}

/**
 * Windows that closing these tabs would leave without a tab (the browser
 * would close them, and with the last one quit): each gets a new tab first.
 */
export function windowsEmptiedBy(tabs: readonly TabView[], closing: readonly number[]): number[] {
  const remaining = new Map<number, number>();
  for (const tab of tabs) {
    if (tab.windowId === undefined) continue;
    const stays = tab.id === undefined || !closing.includes(tab.id);
    remaining.set(tab.windowId, (remaining.get(tab.windowId) ?? 0) + (stays ? 1 : 0));
  }
  return [...remaining].filter(([, count]) => count === 0).map(([windowId]) => windowId);
}

/** Shortest and longest wait before connecting to the native host again. */
export const RECONNECT_FIRST_MS = 5000;
export const RECONNECT_LONGEST_MS = 60000;
/** A port that lasted this long worked: the next wait starts short again. */
export const PORT_WORKED_MS = 10000;

/**
 * The wait before the next attempt after `failures` ports in a row that closed
 * at once (no host installed, say): doubling from 5 s up to a minute.
 */
export function reconnectDelay(failures: number): number {
  return Math.min(RECONNECT_LONGEST_MS, RECONNECT_FIRST_MS * 2 ** Math.max(0, failures));
}
