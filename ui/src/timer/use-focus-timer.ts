import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { core } from "../core/commands";
import { ambientBeat } from "../look/ambient";
import { followPageVisibility, isPageHidden } from "../look/visibility";
import type { Config } from "../settings/config";
import { playChime } from "./chime";
import { FocusTimer, type TimerSession } from "./engine";
import { phaseEndNotice } from "./phase-end-notice";
import { trayTitle } from "./tray-title";

/**
 * The record the views draw, for the parts that change with the second (the
 * clock and the ring). The page's root is drawn again only when something
 * else changes (state, phase, length, intervals): a running second then
 * redraws those few parts alone, not the whole page.
 */
export class DrawnTimer {
  private record: TimerSession;
  private readonly listeners = new Set<(session: TimerSession) => void>();

  constructor(initial: TimerSession) {
    this.record = initial;
  }

  get session(): TimerSession {
    return this.record;
  }

  show(next: TimerSession): void {
    this.record = next;
    for (const listener of this.listeners) listener(next);
  }

  subscribe(listener: (session: TimerSession) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

/** The drawn record, followed second by second. */
export function useDrawnSession(drawn: DrawnTimer): TimerSession {
  return useDrawnValue(drawn, (session) => session);
}

/** A value of the drawn record; the caller is drawn again only when the value changes. */
export function useDrawnValue<T>(drawn: DrawnTimer, pick: (session: TimerSession) => T): T {
  const [value, setValue] = useState(() => pick(drawn.session));
  const latestPick = useRef(pick);
  latestPick.current = pick;
  useEffect(() => {
    setValue(latestPick.current(drawn.session));
    return drawn.subscribe((session) => setValue(latestPick.current(session)));
  }, [drawn]);
  return value;
}

/** Whether two records differ in nothing but the elapsed second. */
function onlyTheSecondMoved(shown: TimerSession, next: TimerSession): boolean {
  return (
    shown.state === next.state &&
    shown.phase === next.phase &&
    shown.totalSeconds === next.totalSeconds &&
    shown.completedIntervals === next.completedIntervals
  );
}

/**
 * `session` is the record the page's root draws: like `drawn`, but it does not
 * change when only the elapsed second does.
 */
export type Pomodoro = { session: TimerSession; drawn: DrawnTimer; engine: FocusTimer };

/**
 * The page's one timer engine, following the phase lengths of the settings.
 * What the views draw follows the engine while the page is shown, and stands
 * still while it is hidden (the engine runs on), taking up the engine's
 * record when the page is shown again.
 */
export function useFocusTimer(config: Config): Pomodoro {
  const engine = useMemo(() => new FocusTimer(config), []);
  const drawn = useMemo(() => new DrawnTimer(engine.session), [engine]);
  const [session, setSession] = useState(engine.session);

  useEffect(() => {
    const show = (next: TimerSession) => {
      drawn.show(next);
      setSession((shown) => (onlyTheSecondMoved(shown, next) ? shown : next));
    };
    // The tick also gives the ambient beat, so the countdown and the ambient motion share one paint.
    const unsubscribe = engine.subscribe((next) => {
      if (isPageHidden()) return;
      show(next);
      ambientBeat();
    });
    const unfollow = followPageVisibility((visible) => {
      if (visible) show(engine.session);
    });
    return () => {
      unsubscribe();
      unfollow();
      engine.dispose();
    };
  }, [engine]);

  const { focusMinutes, breakMinutes, longBreakMinutes } = config;
  useEffect(() => {
    engine.setLengths({ focusMinutes, breakMinutes, longBreakMinutes });
  }, [engine, focusMinutes, breakMinutes, longBreakMinutes]);

  return { session, drawn, engine };
}

/** Seconds that "Extend +5 min" adds. */
export const EXTEND_SECONDS = 300;

/**
 * Everything the timer's controls and keys do: the engine's operations, with
 * the focus-session bookkeeping around those that open or close a session.
 */
export type TimerActions = {
  start(): void;
  pause(): void;
  resume(): void;
  end(): void;
  reset(): void;
  endDay(): void;
  skip(): void;
  extend(): void;
  /** From the concluding hold: skips to the next phase and starts it a frame later, from its idle record. */
  startNext(): void;
};

/**
 * Everything that goes with the timer beyond the engine: the focus session
 * opened with the first start of a focus phase and closed when the phase is
 * left, the chime, window raise and notification at a phase end, and the tray title. It
 * lives beside the engine, not in the timer view, so that it keeps working
 * while another view is open: a focus phase that ends there still closes its
 * session, and the tray keeps counting. All of it follows the engine itself,
 * not the drawn record, so it goes on while the page is hidden.
 */
export function useTimerCompanions(
  pomodoro: Pomodoro,
  config: Config,
  onSessionStart: () => void,
  onSessionEnd: () => void,
): TimerActions {
  const { engine } = pomodoro;
  const sessionOpen = useRef(false);
  const latest = useRef({ config, onSessionStart, onSessionEnd });
  latest.current = { config, onSessionStart, onSessionEnd };

  const closeSession = () => {
    if (!sessionOpen.current) return;
    sessionOpen.current = false;
    latest.current.onSessionEnd();
  };

  useEffect(() => {
    let previous = engine.session;
    return engine.subscribe((next) => {
      if (previous.phase === "focus" && next.phase !== "focus") closeSession();
      if (previous.state !== "concluding" && next.state === "concluding") phaseEndActions(next, latest.current.config);
      previous = next;
    });
  }, [engine]);

  const { trayEnabled } = config;
  const lastTitle = useRef<string | null>(null);
  useEffect(() => {
    const sendTitle = (next: TimerSession) => {
      const title = trayTitle(next, trayEnabled);
      if (title === lastTitle.current) return;
      lastTitle.current = title;
      core.setTrayTitle(title).catch(() => {});
    };
    sendTitle(engine.session);
    return engine.subscribe(sendTitle);
  }, [engine, trayEnabled]);

  return useMemo(() => {
    const start = () => {
      const { phase, state } = engine.session;
      if (state === "idle" && phase === "focus" && !sessionOpen.current) {
        sessionOpen.current = true;
        latest.current.onSessionStart();
      }
      engine.start();
    };
    return {
      start,
      pause: () => engine.pause(),
      resume: () => engine.resume(),
      end() {
        closeSession();
        engine.end();
      },
      reset() {
        closeSession();
        engine.reset();
      },
      endDay() {
        closeSession();
        engine.reset();
      },
      skip: () => engine.skip(),
      extend: () => engine.extend(EXTEND_SECONDS),
      startNext() {
        engine.skip();
        requestAnimationFrame(start);
      },
    };
  }, [engine]);
}

function phaseEndActions(ended: TimerSession, config: Config): void {
  if (config.soundEnabled) playChime();
  if (config.autoFocusOnPhaseEnd) core.focusAndMaximizeWindow().catch(() => {});
  // The core shows it only while the window is not in front; a window that
  // is being raised needs none.
  if (config.notifyOnPhaseEnd && !config.autoFocusOnPhaseEnd) {
    const { title, body } = phaseEndNotice(ended, config);
    core.notifyPhaseEnd(title, body).catch(() => {});
  }
}
