import { useEffect, useRef, useState } from "preact/hooks";
import { TickingText } from "../look/ticking-text";
import { allowanceFigures, minutesSeconds } from "./allowance";
import type { AllowanceRecord } from "./types";

export const EXTRA_TIME_CHOICES = [5, 10, 15, 30] as const;

/** The daily allowance of a group with a limit: time left, the bar, and extra time when it ran out. */
export function AllowanceBlock(props: {
  limitMinutes: number;
  record: AllowanceRecord | undefined;
  onExtraTime: (minutes: number) => void;
}) {
  const { record } = props;
  const figures = record ? allowanceFigures(record, Date.now()) : null;
  useSecondTicks(figures?.extraSeconds != null);

  return (
    <div class="rounded-2 border border-line-1 bg-surface-1 p-3">
      <div class="flex items-baseline justify-between">
        <span class="text-[11px] font-medium tracking-[0.16em] text-ink-3 uppercase">Daily Allowance</span>
        {figures && (
          <span class="text-[12px] text-ink-3 tabular-nums">
            {/* One text: Preact writes a text that is 0 again at every redraw. */}
            {`${figures.minutesLeft} / ${props.limitMinutes}m left`}
          </span>
        )}
      </div>
      {figures && (
        <>
          <div class="mt-2 flex items-end justify-between">
            <div class="flex items-baseline gap-1.5">
              <span class="text-[28px] font-light text-ink-1 tabular-nums">
                {figures.usedUp ? "0:00" : minutesSeconds(figures.remainingSeconds)}
              </span>
              <span class="text-[12px] text-ink-3">left</span>
            </div>
            <div class="text-right text-[12px] text-ink-3 tabular-nums">
              <div>{minutesSeconds(figures.usedSeconds)} used</div>
              <div>of {props.limitMinutes}:00</div>
            </div>
          </div>
          <div class="mt-2 h-1.5 overflow-hidden rounded-full bg-surface-3">
            <div
              class="h-full rounded-full transition-[width] duration-[600ms]"
              style={{
                width: `${figures.usedPercent}%`,
                background: figures.usedUp ? "#dc2626" : "linear-gradient(90deg, #dc2626, #f59e0b)",
              }}
            />
          </div>
          {figures.extraSeconds !== null ? (
            <div class="mt-3 rounded-2 border border-green-500/30 bg-green-500/10 px-3 py-2 text-[12px] text-green-300 tabular-nums">
              <TickingText text={`Extra time: ${minutesSeconds(figures.extraSeconds)} left`} />
            </div>
          ) : (
            figures.usedUp && (
              <div class="mt-3">
                <div class="rounded-2 border border-red-500/30 bg-red-500/10 px-3 py-2 text-[12px] text-red-300">
                  Limit reached today
                </div>
                <ExtraTimeMenu onChoose={props.onExtraTime} />
              </div>
            )
          )}
        </>
      )}
    </div>
  );
}

/**
 * "Get extra time" and its menu of choices. The menu works from the keyboard:
 * it opens with the focus on its first choice, the arrow keys (and Home, End)
 * move between the choices, and Escape closes it and gives the focus back.
 */
function ExtraTimeMenu(props: { onChoose: (minutes: number) => void }) {
  const [open, setOpen] = useState(false);
  const opener = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const choices = () => [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];

  useEffect(() => {
    if (open) choices()[0]?.focus();
  }, [open]);

  function close() {
    setOpen(false);
    opener.current?.focus();
  }

  function onKeyDown(event: KeyboardEvent) {
    const items = choices();
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = menuKeyTarget(event.key, at, items.length);
    if (event.key === "Escape") {
      // The menu takes Escape: the view stays.
      event.preventDefault();
      close();
    } else if (next !== undefined) {
      event.preventDefault();
      items[next]?.focus();
    }
  }

  return (
    <>
      <button
        ref={opener}
        type="button"
        class="btn btn-ghost mt-2 w-full"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        Get extra time
      </button>
      {open && (
        <div ref={menu} role="menu" aria-label="Extra time" class="mt-2 grid grid-cols-2 gap-2" onKeyDown={onKeyDown}>
          {EXTRA_TIME_CHOICES.map((minutes, index) => (
            <button
              type="button"
              role="menuitem"
              tabIndex={index === 0 ? 0 : -1}
              class="btn rounded-2 border border-line-2 bg-surface-2 px-3 py-2 text-[12px] text-ink-2"
              onClick={() => {
                close();
                props.onChoose(minutes);
              }}
            >
              {minutes} more minutes
            </button>
          ))}
        </div>
      )}
    </>
  );
}

/** The choice an arrow, Home or End key moves to from choice `at` of `count` (round the ends). */
function menuKeyTarget(key: string, at: number, count: number): number | undefined {
  if (key === "ArrowDown" || key === "ArrowRight") return (at + 1) % count;
  if (key === "ArrowUp" || key === "ArrowLeft") return (at - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return undefined;
}

/** Redraws the caller every second while `running`. */
function useSecondTicks(running: boolean) {
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setTick((tick) => tick + 1), 1000);
    return () => clearInterval(timer);
  }, [running]);
}
