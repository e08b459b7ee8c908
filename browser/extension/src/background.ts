// The extension's background: keeps a native messaging port to Sorvane's
// host open, reports the front tab's host, closes tabs on request, and keeps
// the browser's network rules and block pages in step with what Sorvane
// blocks. Nothing is sent anywhere but to that port.

import {
  FOCUS_LOST,
  PORT_WORKED_MS,
  parseCloseRequest,
  reconnectDelay,
  reportFor,
  tabsToClose,
  windowsEmptiedBy,
  type CloseAnswer,
  type CloseRequest,
  type Report,
} from "./logic";
import {
  BLOCK_PAGE,
  RefusedNavigations,
  networkRules,
  parseRules,
  tabMoves,
  type BlockMode,
  type BlockRule,
} from "./blocking";
import { app_id as appId } from "../../../contract/contract.json";

// Firefox offers the promise-based API as `browser`; Chromium's `chrome`
// returns promises in Manifest V3.
const api: typeof chrome = (globalThis as { browser?: typeof chrome }).browser ?? chrome;

// The native messaging host is named after the application id.
const HOST_NAME = appId;
const HEARTBEAT_MS = 5000;
const KEEPALIVE_ALARM = "sorvane-keepalive";

let port: chrome.runtime.Port | null = null;
let reconnectTimer: ReturnType<typeof setTimeout> | undefined;
let quickFailures = 0;

function connect(): void {
  if (port) return;
  clearTimeout(reconnectTimer);
  let opened: chrome.runtime.Port;
  try {
    opened = api.runtime.connectNative(HOST_NAME);
  } catch {
    quickFailures += 1;
    scheduleReconnect();
    return;
  }
  port = opened;
  const openedAt = Date.now();
  opened.onMessage.addListener((message: unknown) => void answer(message));
  opened.onDisconnect.addListener(() => {
    // Reading lastError marks it handled, so the browser logs no error.
    void api.runtime.lastError;
    if (port === opened) port = null;
    quickFailures = Date.now() - openedAt < PORT_WORKED_MS ? quickFailures + 1 : 0;
    scheduleReconnect();
  });
  void reportNow();
}

function scheduleReconnect(): void {
  clearTimeout(reconnectTimer);
  reconnectTimer = setTimeout(connect, reconnectDelay(quickFailures));
}

/** A navigation the browser refused: its block page was shown for this blocked site's domain. */
interface BlockedVisit {
  type: "blocked";
  domain: string;
}

function send(message: Report | CloseAnswer | BlockedVisit): void {
  try {
    port?.postMessage(message);
  } catch {
    port = null;
    scheduleReconnect();
  }
}

async function frontReport(): Promise<Report> {
  try {
    const window = await api.windows.getLastFocused({ populate: true, windowTypes: ["normal"] });
    const tab = window.tabs?.find((candidate) => candidate.active);
    return reportFor({ focused: window.focused, activeTabUrl: tab?.url });
  } catch {
    return reportFor(null); // no window at all
  }
}

async function reportNow(): Promise<void> {
  if (!port) return;
  send(await frontReport());
}

async function closeTabs(request: CloseRequest): Promise<number> {
  const tabs = await api.tabs.query({});
  const closing = tabsToClose(tabs, request.domains);
  for (const windowId of windowsEmptiedBy(tabs, closing)) {
    await api.tabs.create({ windowId, active: false }).catch(() => undefined);
  }
  const results = await Promise.allSettled(closing.map((id) => api.tabs.remove(id)));
  return results.filter((result) => result.status === "fulfilled").length;
}

// ---- Blocking: the rules Sorvane pushes, the network rules and the block page.

let rules: BlockRule[] = [];
// Rule sets are applied one after another, in the order they came.
let applying: Promise<void> = Promise.resolve();
const HOST_ACCESS = { origins: ["http://*/*", "https://*/*"] };
const blockMode: Promise<BlockMode> = api.permissions
  .contains(HOST_ACCESS)
  .then((granted) => (granted ? "redirect" : "block") as BlockMode)
  .catch(() => "block" as BlockMode);

function extensionUrl(pathOrUrl: string): string {
  return pathOrUrl.startsWith("/") ? api.runtime.getURL(pathOrUrl) : pathOrUrl;
}

async function applyRules(next: BlockRule[]): Promise<void> {
  rules = next;
  const mode = await blockMode;
  const old = await api.declarativeNetRequest.getDynamicRules();
  await api.declarativeNetRequest.updateDynamicRules({
    removeRuleIds: old.map((rule) => rule.id),
    addRules: networkRules(next, mode),
  });
  const tabs = await api.tabs.query({});
  const moves = tabMoves(tabs, next, api.runtime.getURL(BLOCK_PAGE));
  await Promise.allSettled(moves.map((move) => api.tabs.update(move.id, { url: extensionUrl(move.url) })));
}

const refusals = new RefusedNavigations();

// A refused navigation goes to the block page, marked as a visit (the page
// counts it as a blocked attempt). Where the network rule only refuses the
// request (Firefox), that is how the block page shows at all; where it
// redirects (Chromium), the browser's policy may refuse the site first and
// show its own error page at the site's address instead. That error page
// stays in the tab's history, where Chromium's back button skips it (as an
// entry left without the user's action).
async function showBlockPage(tabId: number, url: string): Promise<void> {
  const path = refusals.refused(tabId, url, rules);
  if (path === null) return;
  await api.tabs.update(tabId, { url: api.runtime.getURL(path) }).catch(() => refusals.forget(tabId));
}

// Firefox reports a refused navigation as a navigation error (the tab keeps
// its old address, or shows its error page at the site's address); Chromium
// commits its error page at the site's address, which tabs.onUpdated reports.
api.webNavigation?.onErrorOccurred.addListener((details) => {
  if (details.frameId === 0) void showBlockPage(details.tabId, details.url);
});

// The block page says when it was shown for a refused navigation.
api.runtime.onMessage.addListener((message: unknown, sender) => {
  if (sender.id !== api.runtime.id || typeof message !== "object" || message === null) return;
  const { type, domain } = message as Record<string, unknown>;
  if (type === "visit" && typeof domain === "string" && rules.some((rule) => rule.domain === domain)) {
    send({ type: "blocked", domain });
  }
});

async function answer(message: unknown): Promise<void> {
  const next = parseRules(message);
  if (next !== null) {
    applying = applying.then(() => applyRules(next)).catch(() => undefined);
    return;
  }
  const request = parseCloseRequest(message);
  if (!request) return;
  const count = await closeTabs(request).catch(() => 0);
  send({ type: "closed", id: request.id, count });
}

api.tabs.onActivated.addListener(() => void reportNow());
api.tabs.onUpdated.addListener((tabId, change, tab) => {
  if (change.url === undefined) return;
  if (tab.active) void reportNow();
  refusals.shows(tabId, change.url);
  void showBlockPage(tabId, change.url);
});
api.tabs.onRemoved.addListener((tabId) => refusals.forget(tabId));
api.windows.onFocusChanged.addListener((windowId) => {
  if (windowId === api.windows.WINDOW_ID_NONE) send(FOCUS_LOST);
  else void reportNow();
});

// The open port keeps the background alive; the heartbeat catches focus
// changes that no event announces. The alarm wakes a background the browser
// stopped anyway, which then connects again.
setInterval(() => void reportNow(), HEARTBEAT_MS);
void api.alarms.create(KEEPALIVE_ALARM, { periodInMinutes: 0.5 });
api.alarms.onAlarm.addListener(() => {
  connect();
  void reportNow();
});

connect();
