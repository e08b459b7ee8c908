// The block page: says which site is blocked, by which group and until when,
// all from its own address. A navigation the browser refused counts once as
// a blocked attempt (the background passes it on to Sorvane); reloading the
// page or coming back to it through the history does not.

import { blockPageParams, blockPageText } from "./blocking";

const api: typeof chrome = (globalThis as { browser?: typeof chrome }).browser ?? chrome;

function navigationType(): string {
  const [entry] = performance.getEntriesByType("navigation") as PerformanceNavigationTiming[];
  return entry?.type ?? "navigate";
}

const page = blockPageParams(location.href, api.runtime.getURL("/blocked.html"));
if (page !== null) {
  const text = blockPageText(page);
  document.title = text.title;
  document.getElementById("heading")!.textContent = text.heading;
  document.getElementById("detail")!.textContent = text.detail;
  if (page.visit && navigationType() === "navigate") {
    void api.runtime.sendMessage({ type: "visit", domain: page.domain }).catch(() => undefined);
  }
}
