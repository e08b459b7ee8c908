// The extension's background: keeps a native messaging port to Sorvane's
// host open, reports the front tab's host, and closes tabs on request.
// Nothing is sent anywhere but to that port.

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

function send(message: Report | CloseAnswer): void {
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

async function answer(message: unknown): Promise<void> {
  const request = parseCloseRequest(message);
  if (!request) return;
  const count = await closeTabs(request).catch(() => 0);
  send({ type: "closed", id: request.id, count });
}

api.tabs.onActivated.addListener(() => void reportNow());
api.tabs.onUpdated.addListener((_tabId, change, tab) => {
  if (change.url !== undefined && tab.active) void reportNow();
});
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
