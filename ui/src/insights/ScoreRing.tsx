import { scoreColour, scoreFraction } from "./score";

const RADIUS = 70;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

/**
 * The focus score as a ring: the arc covers the score's share of the circle,
 * clockwise from the top, so a fuller ring reads as a better day.
 */
export function ScoreRing(props: { value: number }) {
  const fraction = scoreFraction(props.value);
  const colour = scoreColour(props.value);
  return (
    <div role="img" aria-label={`Focus score: ${props.value} of 100`} class="relative h-[180px] w-[180px]">
      <svg width="180" height="180" viewBox="0 0 180 180" class="-rotate-90" aria-hidden="true">
        <circle cx="90" cy="90" r={RADIUS} fill="none" stroke="rgb(255 255 255 / 0.08)" stroke-width="2" />
        <circle
          data-arc=""
          cx="90"
          cy="90"
          r={RADIUS}
          fill="none"
          stroke={colour}
          stroke-width="2"
          stroke-linecap={fraction > 0 ? "round" : "butt"}
          stroke-dasharray={`${CIRCUMFERENCE * fraction} ${CIRCUMFERENCE}`}
          style={{
            filter: `drop-shadow(0 0 4px ${colour})`,
            transition: "stroke-dasharray 0.6s ease, stroke 0.4s ease",
          }}
        />
      </svg>
      <span
        class="absolute inset-0 flex items-center justify-center text-[42px] font-extralight text-ink-1 tabular-nums"
        aria-hidden="true"
      >
        {props.value}
      </span>
    </div>
  );
}
