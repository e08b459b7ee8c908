import type { ComponentChildren } from "preact";
import type { TimerState } from "./engine";

const CENTER = 160;
const RADIUS = 130;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

type RingProps = {
  state: TimerState;
  isBreak: boolean;
  armed: boolean;
  /** 0 to 1: how much of the phase has elapsed. */
  progress: number;
  children: ComponentChildren;
};

/**
 * The timer's ring. Each moving part sits on its own layer (rotated or faded
 * as a whole), so that its motion moves a finished drawing instead of
 * repainting the ring.
 */
export function Ring({ state, isBreak, armed, progress, children }: RingProps) {
  const active = state === "running" || state === "paused";
  const arcColor = active ? (isBreak ? "#3b82f6" : "#dc2626") : "rgb(220 38 38 / 0.52)";
  return (
    <div class="timer-ring">
      <svg class="timer-ring-layer" viewBox="0 0 320 320" aria-hidden="true">
        <defs>
          <DiscGradient id="disc-focus" from="#1e0808" to="#060404" />
          <DiscGradient id="disc-break" from="#08101a" to="#040608" />
          <DiscGradient id="disc-rest" from="#111111" to="#060606" />
        </defs>
        <circle cx={CENTER} cy={CENTER} r={148} fill="none" stroke="rgb(220 38 38 / 0.055)" stroke-width={24} />
        <Disc id="disc-rest" shown={!active} />
        <Disc id="disc-focus" shown={active && !isBreak} />
        <Disc id="disc-break" shown={active && isBreak} />
        <circle cx={CENTER} cy={CENTER} r={RADIUS} fill="none" stroke="rgb(255 255 255 / 0.08)" stroke-width={1} />
        <Ticks />
      </svg>

      {armed && active && !isBreak && (
        <div class="timer-ring-layer animate-armed-rotate">
          <svg viewBox="0 0 320 320" aria-hidden="true">
            <circle
              cx={CENTER}
              cy={CENTER}
              r={139}
              fill="none"
              stroke="rgb(245 158 11 / 0.32)"
              stroke-width={1.2}
              stroke-dasharray="2 6"
            />
          </svg>
        </div>
      )}

      <div class={`timer-ring-layer ${state === "idle" ? "animate-ring-idle-breathe" : ""}`}>
        <svg viewBox="0 0 320 320" aria-hidden="true">
          <defs>
            <filter id="arc-glow" x="-20%" y="-20%" width="140%" height="140%">
              <feGaussianBlur stdDeviation="7" />
            </filter>
            <filter id="arc-soft" x="-10%" y="-10%" width="120%" height="120%">
              <feGaussianBlur in="SourceGraphic" stdDeviation="1.4" result="halo" />
              <feMerge>
                <feMergeNode in="halo" />
                <feMergeNode in="SourceGraphic" />
              </feMerge>
            </filter>
          </defs>
          {active && (
            <Arc
              progress={progress}
              stroke={isBreak ? "rgb(59 130 246 / 0.12)" : "rgb(220 38 38 / 0.15)"}
              width={6}
              filter="url(#arc-glow)"
            />
          )}
          <Arc progress={progress} stroke={arcColor} width={active ? 1.5 : 1} filter={active ? "url(#arc-soft)" : undefined} />
        </svg>
      </div>

      {state === "idle" && (
        <div class="timer-ring-layer animate-orbit-dot">
          <svg viewBox="0 0 320 320" aria-hidden="true">
            <circle cx={CENTER} cy={CENTER - RADIUS} r={2.5} fill="rgb(220 38 38 / 0.55)" />
          </svg>
        </div>
      )}

      {state === "running" && progress < 0.995 && (
        <div class="timer-ring-layer timer-ring-dot" style={{ transform: `rotate(${360 * progress}deg)` }}>
          <svg viewBox="0 0 320 320" aria-hidden="true">
            <circle cx={CENTER} cy={CENTER - RADIUS} r={4} fill="#f87171" />
          </svg>
        </div>
      )}

      <div class="timer-ring-center">{children}</div>
    </div>
  );
}

function DiscGradient(props: { id: string; from: string; to: string }) {
  return (
    <radialGradient id={props.id} cx="50%" cy="32%" r="68%">
      <stop offset="0%" stop-color={props.from} />
      <stop offset="100%" stop-color={props.to} />
    </radialGradient>
  );
}

/** One disc fill; the three fills cross-fade so that the colour change is a fade. */
function Disc(props: { id: string; shown: boolean }) {
  return (
    <circle
      cx={CENTER}
      cy={CENTER}
      r={128.5}
      fill={`url(#${props.id})`}
      style={{ opacity: props.shown ? 1 : 0, transition: "opacity 0.8s ease" }}
    />
  );
}

function Arc(props: { progress: number; stroke: string; width: number; filter?: string }) {
  return (
    <circle
      class="timer-ring-arc"
      cx={CENTER}
      cy={CENTER}
      r={RADIUS}
      fill="none"
      stroke={props.stroke}
      stroke-width={props.width}
      stroke-dasharray={`${CIRCUMFERENCE} ${CIRCUMFERENCE}`}
      stroke-dashoffset={-CIRCUMFERENCE * props.progress}
      transform={`rotate(-90 ${CENTER} ${CENTER})`}
      filter={props.filter}
    />
  );
}

function Ticks() {
  return (
    <g>
      {Array.from({ length: 12 }, (_, i) => {
        const major = i % 3 === 0;
        const [inner, outer] = major ? [121, 139] : [125, 135];
        const angle = (i * 30 * Math.PI) / 180;
        const x = Math.sin(angle);
        const y = -Math.cos(angle);
        return (
          <line
            key={i}
            x1={CENTER + inner * x}
            y1={CENTER + inner * y}
            x2={CENTER + outer * x}
            y2={CENTER + outer * y}
            stroke={major ? "rgb(255 255 255 / 0.18)" : "rgb(255 255 255 / 0.08)"}
            stroke-width={1}
          />
        );
      })}
    </g>
  );
}
