export type StepperRange = { min: number; max: number; step: number };

/** The value one step down or up from `value`, limited to the range. */
export function stepValue(value: number, direction: -1 | 1, range: StepperRange): number {
  const next = value + direction * range.step;
  return Math.min(range.max, Math.max(range.min, next));
}

/**
 * A labelled number with "−" and "+" buttons; Arrow Up and Arrow Down step
 * while either button has the keyboard focus.
 */
export function Stepper(props: {
  label: string;
  value: number;
  unit: string;
  range: StepperRange;
  onChange: (value: number) => void;
}) {
  const { label, value, range, onChange } = props;
  const canDecrease = value > range.min;
  const canIncrease = value < range.max;

  function step(direction: -1 | 1) {
    if (direction < 0 ? !canDecrease : !canIncrease) return;
    onChange(stepValue(value, direction, range));
  }

  function onKeyDown(event: KeyboardEvent) {
    if (event.key === "ArrowUp") {
      event.preventDefault();
      step(1);
    } else if (event.key === "ArrowDown") {
      event.preventDefault();
      step(-1);
    }
  }

  const hint = ". Use arrow keys to adjust.";
  return (
    <div class="flex items-center justify-between gap-4">
      <span class="text-[11px] font-medium tracking-[0.2em] text-ink-2 uppercase">{label}</span>
      <div class="flex items-center gap-4">
        <button
          type="button"
          class="btn stepper-btn"
          aria-label={`Decrease ${label}${hint}`}
          disabled={!canDecrease}
          onClick={() => step(-1)}
          onKeyDown={onKeyDown}
        >
          −
        </button>
        <span class="flex w-[76px] items-baseline justify-center gap-1">
          <span class="text-[32px] leading-none font-light tabular-nums">{value}</span>
          <span class="text-[11px] text-ink-3">{props.unit}</span>
        </span>
        <button
          type="button"
          class="btn stepper-btn"
          aria-label={`Increase ${label}${hint}`}
          disabled={!canIncrease}
          onClick={() => step(1)}
          onKeyDown={onKeyDown}
        >
          +
        </button>
      </div>
    </div>
  );
}
