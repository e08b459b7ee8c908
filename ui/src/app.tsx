import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { BlockerView } from "./blocker/BlockerView";
import { core } from "./core/commands";
import { InsightsView } from "./insights/InsightsView";
import { Toast, type ToastNotice } from "./look/Toast";
import { SettingsView } from "./settings/SettingsView";
import { useSettings } from "./settings/use-settings";
import { countArmedSites } from "./shell/armed-count";
import { isTextEntry, shortcutView, type ViewName } from "./shell/keys";
import { sessionStartNotice } from "./shell/session-toast";
import { ViewBoundary } from "./shell/ViewBoundary";
import { TimerView } from "./timer/TimerView";
import { useFocusTimer, useTimerCompanions } from "./timer/use-focus-timer";

const ARMED_RECOUNT_MS = 60_000;

export function App() {
  const [config, update] = useSettings();
  const pomodoro = useFocusTimer(config);
  const [view, setView] = useState<ViewName>("timer");
  const { armedCount, recount } = useArmedCount(view);
  const [toast, showToast, dropToast] = useToast();

  const onSessionStart = useCallback(() => {
    core.startSessionBlocking().then(
      async () => {
        const armed = await recount();
        showToast(sessionStartNotice(armed));
      },
      () => showToast(sessionStartNotice(null)),
    );
  }, [recount, showToast]);

  const onSessionEnd = useCallback(() => {
    core.stopSessionBlocking().catch(() => {});
  }, []);

  const actions = useTimerCompanions(pomodoro, config, onSessionStart, onSessionEnd);
  useViewShortcuts(setView);

  const toTimer = useCallback(() => setView("timer"), []);
  const toSettings = useCallback(() => setView("settings"), []);
  const toBlocker = useCallback(() => setView("blocker"), []);
  const toInsights = useCallback(() => setView("insights"), []);

  return (
    <div class="h-full bg-surface-0 font-sans text-white">
      <ViewBoundary key={view} onBack={view === "timer" ? undefined : toTimer}>
        {view === "timer" && (
          <TimerView
            session={pomodoro.session}
            drawn={pomodoro.drawn}
            concludingEndsAt={pomodoro.engine.concludingEndsAt}
            actions={actions}
            armedDomainCount={armedCount}
            onOpenSettings={toSettings}
            onOpenBlocker={toBlocker}
            onOpenInsights={toInsights}
          />
        )}
        {view === "blocker" && <BlockerView onBack={toTimer} commitmentLockdown={config.commitmentLockdown} />}
        {view === "insights" && <InsightsView onBack={toTimer} />}
        {view === "settings" && <SettingsView config={config} onUpdate={update} onBack={toTimer} />}
      </ViewBoundary>
      {toast && <Toast key={toast.key} notice={toast} onGone={dropToast} />}
    </div>
  );
}

/**
 * The number of sites armed for focus sessions: counted at start, on every
 * blocker event, every minute and on leaving the blocker view.
 */
function useArmedCount(view: ViewName) {
  const [armedCount, setArmedCount] = useState(0);

  const recount = useCallback(async () => {
    const count = await countArmedSites();
    setArmedCount(count);
    return count;
  }, []);

  useEffect(() => {
    void recount();
    const poll = setInterval(() => void recount(), ARMED_RECOUNT_MS);
    // Without the event, the minute's poll keeps the count fresh.
    const unfollow = core.followBlockerState(() => void recount());
    return () => {
      clearInterval(poll);
      unfollow();
    };
  }, [recount]);

  const previousView = useRef(view);
  useEffect(() => {
    if (previousView.current === "blocker" && view !== "blocker") void recount();
    previousView.current = view;
  }, [view, recount]);

  return { armedCount, recount };
}

function useToast(): [ToastNotice | null, (notice: Omit<ToastNotice, "key">) => void, (key: number) => void] {
  const [toast, setToast] = useState<ToastNotice | null>(null);
  const lastKey = useRef(0);

  const show = useCallback((notice: Omit<ToastNotice, "key">) => {
    // The key is the time of creation, kept increasing so that a newer toast always restarts.
    lastKey.current = Math.max(Date.now(), lastKey.current + 1);
    setToast({ ...notice, key: lastKey.current });
  }, []);

  const drop = useCallback((key: number) => {
    setToast((current) => (current?.key === key ? null : current));
  }, []);

  return [toast, show, drop];
}

/** Ctrl or Meta with 1, 2, 3 or "," switches views from anywhere but a text field. */
function useViewShortcuts(setView: (view: ViewName) => void) {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (isTextEntry(event.target)) return;
      const target = shortcutView(event);
      if (!target) return;
      event.preventDefault();
      setView(target);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [setView]);
}
