import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { swing, useAmbientTime } from "../look/ambient";
import { Backdrop } from "../look/Backdrop";
import { Button, IconButton, type ButtonKind } from "../look/Button";
import { ChartIcon, GearIcon, ShieldIcon } from "../look/icons";
import { usePrefersReducedMotion, useViewEntrance } from "../look/motion";
import { still } from "../look/still";
import { TickingText } from "../look/ticking-text";
import { isTextEntry } from "../shell/keys";
import { INTERVALS_PER_CYCLE, type Phase, type TimerSession, type TimerState } from "./engine";
import { QUOTES, randomQuoteIndex } from "./quotes";
import { drawnProgress, Ring } from "./Ring";
import { formatClock, remainingSeconds } from "./clock";
import { useDrawnSession, useDrawnValue, type DrawnTimer, type TimerActions } from "./use-focus-timer";

type TimerViewProps = {
  /** The record as the page's root draws it: its elapsed second may lag while running. */
  session: TimerSession;
  /** The record second by second, for the clock and the ring. */
  drawn: DrawnTimer;
  /** When the concluding hold ends (the engine's `concludingEndsAt`). */
  concludingEndsAt: number | null;
  actions: TimerActions;
  armedDomainCount: number;
  onOpenSettings: () => void;
  onOpenBlocker: () => void;
  onOpenInsights: () => void;
};

export function TimerView(props: TimerViewProps) {
  const { session, actions, armedDomainCount } = props;
  const [quote] = useState(() => QUOTES[randomQuoteIndex()]);
  const reducedMotion = usePrefersReducedMotion();
  const entrance = useViewEntrance(reducedMotion);

  const isBreak = session.phase !== "focus";
  const armed = !isBreak && armedDomainCount > 0;
  const headerHidden = session.state === "running" || session.state === "concluding";

  useTimerKeys(session, actions);

  return (
    <div
      class={`relative flex h-full flex-col overflow-hidden ${entrance.className}`}
      onAnimationEnd={entrance.onAnimationEnd}
      ref={entrance.ref}
    >
      <StillBackdrop tone={isBreak ? "break" : "focus"} bright={session.state === "running"} />

      <TimerHeader
        hidden={headerHidden}
        armedCount={armed ? armedDomainCount : 0}
        onOpenBlocker={props.onOpenBlocker}
        onOpenInsights={props.onOpenInsights}
        onOpenSettings={props.onOpenSettings}
      />

      <main class="relative z-10 flex min-h-0 flex-1 flex-col items-center overflow-y-auto px-6 pb-6">
        <div class="my-auto flex flex-col items-center gap-5 py-4">
          <PhaseLabel phase={session.phase} />
          <IntervalDots completedIntervals={session.completedIntervals} phase={session.phase} state={session.state} />
          <LiveRing drawn={props.drawn} state={session.state} isBreak={isBreak} armed={armed}>
            <Clock drawn={props.drawn} />
            <StatusLabel session={session} />
          </LiveRing>
          <Controls state={session.state} phase={session.phase} actions={actions} />
          <Hint state={session.state} concludingEndsAt={props.concludingEndsAt} />
          <QuoteFooter text={quote.text} attribution={quote.attribution} />
        </div>
      </main>
    </div>
  );
}

// The parts of the view that do not change with the second are drawn again
// only when their props change (see `still`).

const StillBackdrop = still(Backdrop);

type TimerHeaderProps = {
  hidden: boolean;
  /** Sites armed during focus; 0 when none are armed or in a break. */
  armedCount: number;
  onOpenBlocker: () => void;
  onOpenInsights: () => void;
  onOpenSettings: () => void;
};

const TimerHeader = still(function TimerHeader(props: TimerHeaderProps) {
  const { hidden, armedCount } = props;
  return (
    <header class="relative z-10 flex h-14 shrink-0 items-center justify-between px-5">
      <span class="text-[11px] font-semibold tracking-[0.32em] text-ink-3 uppercase">Sorvane</span>
      <div
        class={`flex items-center gap-1 transition-opacity duration-[400ms] ${
          hidden ? "pointer-events-none opacity-0" : "opacity-100"
        }`}
        inert={hidden}
      >
        {armedCount > 0 ? (
          <button
            type="button"
            class="btn h-8 gap-1.5 rounded-full border border-armed/40 bg-armed-soft px-3 text-[12px] font-semibold text-armed tabular-nums"
            aria-label={`${armedCount} sites armed during focus`}
            title={`${armedCount} sites armed during focus`}
            onClick={props.onOpenBlocker}
          >
            <ShieldIcon size={14} />
            {armedCount}
          </button>
        ) : (
          <IconButton label="Open blocker" onClick={props.onOpenBlocker}>
            <ShieldIcon />
          </IconButton>
        )}
        <IconButton label="Open insights" onClick={props.onOpenInsights}>
          <ChartIcon />
        </IconButton>
        <IconButton label="Open settings" onClick={props.onOpenSettings}>
          <GearIcon />
        </IconButton>
      </div>
    </header>
  );
});

const QuoteFooter = still(function QuoteFooter({ text, attribution }: { text: string; attribution: string }) {
  return (
    <footer class="mt-2 flex max-w-[420px] flex-col items-center gap-3 text-center">
      <span class="h-px w-8 bg-white/15" />
      <p class="text-[14px] leading-relaxed font-light text-ink-2 italic">"{text}"</p>
      <p class="text-[10px] font-medium tracking-[0.24em] text-ink-4 uppercase">— {attribution}</p>
    </footer>
  );
});

const PHASE_LABELS: Record<Phase, string> = { focus: "Focus", break: "Break", longBreak: "Long break" };

const PhaseLabel = still(function PhaseLabel({ phase }: { phase: Phase }) {
  const tone = phase === "focus" ? "text-ink-1" : "text-sky-300";
  return <h1 class={`text-[12px] font-medium tracking-[0.42em] uppercase ${tone}`}>{PHASE_LABELS[phase]}</h1>;
});

type DotsProps = { completedIntervals: number; phase: Phase; state: TimerState };

const IntervalDots = still(function IntervalDots({ completedIntervals, phase, state }: DotsProps) {
  return (
    <div
      role="status"
      aria-label={`${completedIntervals} of ${INTERVALS_PER_CYCLE} intervals complete`}
      class="flex h-[10px] items-center gap-[10px]"
    >
      {Array.from({ length: INTERVALS_PER_CYCLE }, (_, i) => {
        const kind =
          i < completedIntervals
            ? "done"
            : i === completedIntervals && phase === "focus" && state !== "idle"
              ? "current"
              : "open";
        return <span key={i} class={`interval-dot is-${kind}`} />;
      })}
    </div>
  );
});

/** How much of the phase has elapsed, from 0 to 1. */
function progressOf(session: TimerSession): number {
  return session.totalSeconds > 0 ? Math.min(1, session.elapsedSeconds / session.totalSeconds) : 1;
}

type LiveRingProps = {
  drawn: DrawnTimer;
  state: TimerState;
  isBreak: boolean;
  armed: boolean;
  children: ComponentChildren;
};

/** The ring, drawn again when its arc moves by a unit, not at every second. */
function LiveRing({ drawn, children, ...rest }: LiveRingProps) {
  const progress = useDrawnValue(drawn, (session) => drawnProgress(progressOf(session)));
  return (
    <Ring {...rest} progress={progress}>
      {children}
    </Ring>
  );
}

/** The remaining time; the one part of the view drawn at every second. */
function Clock({ drawn }: { drawn: DrawnTimer }) {
  const session = useDrawnSession(drawn);
  const remaining = remainingSeconds(session);
  const [minutes, seconds] = formatClock(remaining).split(":");
  const running = session.state === "running";
  const colonStyle = running
    ? { color: "#ef4444", opacity: remaining % 2 === 0 ? 1 : 0.22 }
    : { color: "rgb(255 255 255 / 0.75)", opacity: 0.85 };
  return (
    <time
      class="timer-clock"
      dateTime={`PT${Math.floor(remaining / 60)}M${remaining % 60}S`}
      aria-label={`${minutes}:${seconds} remaining`}
    >
      <TickingText text={minutes} />
      <span style={colonStyle}>:</span>
      <TickingText text={seconds} />
    </time>
  );
}

function statusText(session: TimerSession): string {
  const { state, phase } = session;
  switch (state) {
    case "concluding":
      return phase === "focus" ? "focus complete" : "break complete";
    case "running":
      return phase === "focus" ? "in flow" : phase === "longBreak" ? "long rest" : "resting";
    case "paused":
      return "paused";
    case "idle":
      return phase === "focus" ? "ready" : phase === "longBreak" ? "long break ready" : "break ready";
  }
}

function StatusLabel({ session }: { session: TimerSession }) {
  const isBreak = session.phase !== "focus";
  const running = session.state === "running";
  const now = useAmbientTime(running);
  let tone = "text-white/44";
  if (running) tone = isBreak ? "text-sky-300" : "text-red-400";
  if (session.state === "concluding") tone = isBreak ? "text-sky-200" : "text-red-300";
  // `pulse-label`: 1 → 0.45 → 1 over 3 s, on the ambient beat.
  const opacity = now === null ? undefined : swing(now, 3000, 1, 0.45);
  return (
    <p class={`timer-status mt-1 text-[11px] font-medium tracking-[0.3em] uppercase ${tone}`} style={{ opacity }}>
      {statusText(session)}
    </p>
  );
}

function startLabel(phase: Phase): string {
  return phase === "focus" ? "Start Focus" : phase === "longBreak" ? "Start Long Break" : "Start Break";
}

type Control = { key: string; kind: ButtonKind; label: string; action: () => void };

/** The buttons of each state; every action has its own key, so no button element ever serves two. */
function controlsOf(state: TimerState, phase: Phase, actions: TimerActions): Control[] {
  const afterFocus = phase === "focus";
  switch (state) {
    case "idle":
      return [{ key: "start", kind: "primary", label: startLabel(phase), action: actions.start }];
    case "running":
      return [
        { key: "pause", kind: "ghost", label: "Pause", action: actions.pause },
        { key: "end", kind: "link", label: "End", action: actions.end },
      ];
    case "paused":
      return [
        { key: "resume", kind: "primary", label: "Resume", action: actions.resume },
        { key: "reset", kind: "ghost", label: "Reset", action: actions.reset },
      ];
    case "concluding":
      return [
        {
          key: "start-next",
          kind: "primary",
          label: afterFocus ? "Start Break" : "Start Focus",
          action: actions.startNext,
        },
        afterFocus
          ? { key: "extend", kind: "ghost", label: "Extend +5 min", action: actions.extend }
          : { key: "skip", kind: "ghost", label: "Skip Break", action: actions.skip },
        { key: "end-day", kind: "link", label: "End Day", action: actions.endDay },
      ];
  }
}

/**
 * The buttons for the current state. A clicked button keeps the keyboard focus
 * (WebKitGTK focuses it), and Space or Enter would then click it again: so a
 * state's buttons are new elements, never the last state's buttons relabelled,
 * and when the focused one goes the row itself takes the focus. The next Space
 * then reaches the timer's keys, and Tab goes on to the new buttons.
 */
type ControlsProps = { state: TimerState; phase: Phase; actions: TimerActions };

const Controls = still(function Controls({ state, phase, actions }: ControlsProps) {
  const row = useRef<HTMLDivElement>(null);
  const hadFocus = row.current?.contains(document.activeElement) ?? false;
  useLayoutEffect(() => {
    const element = row.current;
    if (hadFocus && element && !element.contains(document.activeElement)) element.focus({ preventScroll: true });
  });
  return (
    <div ref={row} tabIndex={-1} class="flex min-h-[52px] flex-wrap items-center justify-center gap-3 outline-none">
      {controlsOf(state, phase, actions).map((control) => (
        <Button key={control.key} kind={control.kind} onClick={control.action}>
          {control.label}
        </Button>
      ))}
    </div>
  );
});

const Hint = still(function Hint({ state, concludingEndsAt }: { state: TimerState; concludingEndsAt: number | null }) {
  let content = null;
  if (state === "idle") content = <span>or press space</span>;
  if (state === "concluding" && concludingEndsAt !== null) {
    content = <ConcludingCountdown endsAt={concludingEndsAt} />;
  }
  return <div class="keyboard-hint h-4 text-[11px] tracking-[0.12em] text-ink-4">{content}</div>;
});

/**
 * Counts the concluding hold down on the engine's clock, so a view shown in
 * the middle of the hold takes up the count where it stands. The seconds left
 * are rounded to the nearest, so the count shows 7 as the hold begins and 0
 * in its last half second.
 */
function ConcludingCountdown({ endsAt }: { endsAt: number }) {
  const [, redraw] = useState(0);
  const remaining = Math.max(0, endsAt - Date.now());
  const seconds = Math.round(remaining / 1000);
  useEffect(() => {
    if (seconds === 0) return;
    // The shown number changes when the time left falls below the next half second.
    const timer = setTimeout(() => redraw((count) => count + 1), remaining - (seconds - 0.5) * 1000 + 1);
    return () => clearTimeout(timer);
  });
  return (
    <span aria-live="polite">
      <TickingText text={`press S to skip · auto-continues in ${seconds}s`} />
    </span>
  );
}

/** Space starts, pauses and resumes; S skips the concluding hold. */
function useTimerKeys(session: TimerSession, actions: TimerActions) {
  const latest = useRef(session);
  latest.current = session;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (isTextEntry(event.target)) return;
      const state = latest.current.state;
      if (event.code === "KeyS" && !event.ctrlKey && !event.metaKey) {
        if (state !== "concluding") return;
        event.preventDefault();
        actions.skip();
        return;
      }
      if (event.key !== " " && event.code !== "Space") return;
      if (event.target instanceof HTMLButtonElement) return;
      if (state === "concluding") return;
      event.preventDefault();
      // Holding the bar down would flip between pause and resume.
      if (event.repeat) return;
      if (state === "idle") actions.start();
      else if (state === "running") actions.pause();
      else if (state === "paused") actions.resume();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [actions]);
}
