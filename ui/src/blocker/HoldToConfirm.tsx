import { useEffect, useRef, useState } from "preact/hooks";
import { Dialog } from "../look/Dialog";

export const HOLD_MS = 30_000;
const HOLD_SECONDS = HOLD_MS / 1000;

/** Whether the typed text unlocks the hold: "OFF", in any case, with spaces around allowed. */
export function unlocksHold(text: string): boolean {
  return text.trim().toUpperCase() === "OFF";
}

/** Space and Enter hold the button as a pressed pointer does. */
function isHoldKey(event: KeyboardEvent): boolean {
  return event.key === " " || event.key === "Enter";
}

/**
 * A dialog that confirms only after the user types OFF and then holds the
 * button for 30 seconds (with the main mouse button, a touch, Space or Enter);
 * letting go starts the hold again from the beginning.
 */
export function HoldToConfirm(props: {
  title: string;
  text: string;
  actionLabel: string;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const [typed, setTyped] = useState("");
  const [holding, setHolding] = useState(false);
  const [progress, setProgress] = useState(0);
  const [secondsLeft, setSecondsLeft] = useState(HOLD_SECONDS);
  const frame = useRef<number | undefined>(undefined);
  const field = useRef<HTMLInputElement>(null);
  const enabled = unlocksHold(typed);

  useEffect(() => field.current?.focus(), []);
  useEffect(() => () => cancelFrame(), []);

  function cancelFrame() {
    if (frame.current !== undefined) cancelAnimationFrame(frame.current);
    frame.current = undefined;
  }

  function press() {
    if (!enabled || frame.current !== undefined) return;
    const start = performance.now();
    setHolding(true);
    setSecondsLeft(HOLD_SECONDS);
    const onFrame = (time: number) => {
      const held = time - start;
      const done = Math.min(1, held / HOLD_MS);
      setProgress(done);
      // From the milliseconds left, not from 1 − done: that would read 10.000000000000002 s as 11.
      setSecondsLeft(Math.ceil(Math.max(0, HOLD_MS - held) / 1000));
      if (done >= 1) {
        frame.current = undefined;
        setHolding(false);
        props.onConfirm();
        return;
      }
      frame.current = requestAnimationFrame(onFrame);
    };
    frame.current = requestAnimationFrame(onFrame);
  }

  function release() {
    if (frame.current === undefined) return;
    cancelFrame();
    setHolding(false);
    setProgress(0);
    setSecondsLeft(HOLD_SECONDS);
  }

  const percent = Math.round(progress * 100);
  return (
    <Dialog label={props.title} tone="danger" onBackdropClick={props.onCancel} onEscape={props.onCancel}>
      <h2 class="text-[18px] font-medium text-ink-1">{props.title}</h2>
      <p class="mt-2 text-[13px] leading-relaxed text-ink-3">{props.text}</p>
      <label for="commit-input" class="mt-5 mb-2 block text-[12px] text-ink-3">
        Type <span class="font-semibold text-red-400">OFF</span> to enable hold
      </label>
      <input
        id="commit-input"
        ref={field}
        type="text"
        placeholder="OFF"
        spellcheck={false}
        autocomplete="off"
        value={typed}
        onInput={(event) => setTyped(event.currentTarget.value)}
        class={`h-10 w-full rounded-2 border bg-surface-2 px-3 text-[14px] tracking-[0.2em] text-ink-1 outline-none placeholder:text-ink-4 ${
          enabled ? "border-red-500" : "border-line-2"
        }`}
      />
      <div
        class={`relative mt-4 h-[52px] overflow-hidden rounded-full border transition-opacity ${
          enabled ? "border-accent-edge bg-accent-soft" : "border-line-1 bg-surface-1 opacity-35"
        }`}
      >
        <div
          role="progressbar"
          aria-label="Hold-to-confirm progress"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent}
          class="pointer-events-none absolute inset-y-0 left-0 bg-white/20"
          style={{ width: `${progress * 100}%`, transition: holding ? "none" : "width 0.25s ease" }}
        />
        <button
          type="button"
          disabled={!enabled}
          onMouseDown={(event) => event.button === 0 && press()}
          onTouchStart={press}
          onMouseUp={release}
          onTouchEnd={release}
          onTouchCancel={release}
          onMouseLeave={release}
          onKeyDown={(event) => {
            if (!isHoldKey(event)) return;
            event.preventDefault();
            if (!event.repeat) press();
          }}
          onKeyUp={(event) => isHoldKey(event) && release()}
          onBlur={release}
          class="absolute inset-0 flex w-full cursor-pointer items-center justify-center rounded-full text-[12px] font-semibold tracking-[0.16em] text-white uppercase outline-none focus-visible:shadow-[0_0_0_2.5px_var(--accent)] disabled:cursor-default"
        >
          {holding ? `Hold for ${secondsLeft}s` : props.actionLabel}
        </button>
      </div>
      <button type="button" class="btn btn-link mt-3 w-full" onClick={props.onCancel}>
        Keep Protected
      </button>
    </Dialog>
  );
}
