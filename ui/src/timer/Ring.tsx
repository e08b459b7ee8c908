import type { ComponentChildren } from "preact";
import { useRef } from "preact/hooks";
import { swing, turn, useAmbientTime } from "../look/ambient";
import { still } from "../look/still";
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
 * Progress rounded down to whole units along the ring (one unit is a pixel at
 * full size), so that in a long phase the ring is drawn again only when its
 * end visibly moves, not at every second.
 */
export function drawnProgress(progress: number): number {
  if (progress >= 1) return 1;
  // The small allowance keeps a value that is already whole units where it is.
  return Math.floor(progress * CIRCUMFERENCE + 1e-9) / CIRCUMFERENCE;
}

/** A jump of the arc larger than this (a reset, an extension) is animated; the steps of the countdown are not. */
const ANIMATED_JUMP = 0.01;
/** How long the arc and the dot glide after a jump (their transition in the style sheet). */
export const GLIDE_MS = 850;

/**
 * Whether the arc glides now: from a jump of the progress until the glide is
 * over. Drawing the ring again meanwhile (an ambient beat) must not take the
 * transition away, or the glide stops short and the arc jumps after all.
 */
function useGlideOnJump(progress: number): boolean {
  const last = useRef(progress);
  const glideUntil = useRef(0);
  const now = Date.now();
  if (Math.abs(progress - last.current) > ANIMATED_JUMP) glideUntil.current = now + GLIDE_MS;
  last.current = progress;
  return now < glideUntil.current;
}

/**
 * The timer's ring. The moving parts step on the ambient beat. A dot on the
 * ring is turned by itself, not on a layer as large as the ring: without
 * compositing, WebKit repaints what a change covers, and a dot's step then
 * repaints two dots' worth of pixels instead of the whole ring.
 */
export function Ring({ state, isBreak, armed, progress: exactProgress, children }: RingProps) {
  const progress = drawnProgress(exactProgress);
  const active = state === "running" || state === "paused";
  const idle = state === "idle";
  const showArmed = armed && active && !isBreak;
  const arcColor = active ? (isBreak ? "#3b82f6" : "#dc2626") : "rgb(220 38 38 / 0.52)";
  // The idle ring breathes and its dot orbits even with reduced motion; the armed ring's turn stops.
  const idleNow = useAmbientTime(idle, true);
  const armedNow = useAmbientTime(showArmed);

  const jumpClass = useGlideOnJump(progress) ? "is-jumping" : "";
  return (
    <div class="timer-ring">
      <RingBase active={active} isBreak={isBreak} />

      {showArmed && (
        <div
          class="timer-ring-layer"
          style={{ transform: armedNow === null ? undefined : `rotate(${turn(armedNow, 36_000)}deg)` }}
        >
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

      <div
        class={`timer-ring-layer ${idle ? "timer-ring-breathing" : ""}`}
        style={{ opacity: idle ? (idleNow === null ? 0.55 : swing(idleNow, 3500, 0.42, 0.68)) : 1 }}
      >
        <svg viewBox="0 0 320 320" aria-hidden="true">
          {active && <ArcGlow progress={progress} rgb={isBreak ? "59 130 246" : "220 38 38"} jumpClass={jumpClass} />}
          <Arc progress={progress} stroke={arcColor} width={active ? 1.5 : 1} jumpClass={jumpClass} />
        </svg>
      </div>

      {(idle || (state === "running" && progress < 0.995)) && (
        <div class="timer-ring-layer">
          <svg viewBox="0 0 320 320" aria-hidden="true">
            {idle ? (
              <RingDot angle={idleNow === null ? 0 : turn(idleNow, 12_000)} radius={2.5} fill="rgb(220 38 38 / 0.55)" />
            ) : (
              <RingDot angle={360 * progress} radius={4} fill="#f87171" jumpClass={jumpClass} />
            )}
          </svg>
        </div>
      )}

      <div class="timer-ring-center">{children}</div>
    </div>
  );
}

/** A dot on the ring, turned clockwise from the top by `angle` degrees. */
function RingDot(props: { angle: number; radius: number; fill: string; jumpClass?: string }) {
  return (
    <circle
      class={`timer-ring-dot ${props.jumpClass ?? ""}`}
      cx={CENTER}
      cy={CENTER - RADIUS}
      r={props.radius}
      fill={props.fill}
      style={{ transform: `rotate(${props.angle}deg)` }}
    />
  );
}

/** What does not move: halo, disc, hairline and ticks; drawn again only when the disc's colour changes. */
const RingBase = still(function RingBase({ active, isBreak }: { active: boolean; isBreak: boolean }) {
  return (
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
  );
});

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

/**
 * The arc's glow, drawn as wide faint strokes under one another: it looks
 * blurred without a blur filter, which would be computed again at every step.
 */
function ArcGlow(props: { progress: number; rgb: string; jumpClass: string }) {
  return (
    <g>
      <Arc progress={props.progress} stroke={`rgb(${props.rgb} / 0.035)`} width={16} jumpClass={props.jumpClass} />
      <Arc progress={props.progress} stroke={`rgb(${props.rgb} / 0.05)`} width={10} jumpClass={props.jumpClass} />
      <Arc progress={props.progress} stroke={`rgb(${props.rgb} / 0.08)`} width={5} jumpClass={props.jumpClass} />
    </g>
  );
}

function Arc(props: { progress: number; stroke: string; width: number; jumpClass: string }) {
  return (
    <circle
      class={`timer-ring-arc ${props.jumpClass}`}
      cx={CENTER}
      cy={CENTER}
      r={RADIUS}
      fill="none"
      stroke={props.stroke}
      stroke-width={props.width}
      stroke-dasharray={`${CIRCUMFERENCE} ${CIRCUMFERENCE}`}
      stroke-dashoffset={-CIRCUMFERENCE * props.progress}
      transform={`rotate(-90 ${CENTER} ${CENTER})`}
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
