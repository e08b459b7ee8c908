// The two-tone chime at a phase end, drawn with the Web Audio API.

export type Tone = { frequency: number; offset: number; length: number };

/** E5 then A4, overlapping by 0.14 s. */
export const CHIME_TONES: readonly Tone[] = [
  { frequency: 659.25, offset: 0, length: 0.42 },
  { frequency: 440, offset: 0.28, length: 0.5 },
];

const ATTACK = 0.04;
const RELEASE = 0.18;
const PEAK_GAIN = 0.65;
const STOP_MARGIN = 0.05;

export type ToneSchedule = {
  /** Gain points in order: set at the first, linear ramps to the others. */
  gain: { time: number; value: number }[];
  start: number;
  stop: number;
};

/** The gain envelope and start/stop times of one tone starting at `start` seconds. */
export function toneSchedule(start: number, length: number): ToneSchedule {
  const hold = Math.max(0, length - ATTACK - RELEASE);
  return {
    gain: [
      { time: start, value: 0 },
      { time: start + ATTACK, value: PEAK_GAIN },
      { time: start + ATTACK + hold, value: PEAK_GAIN },
      { time: start + ATTACK + hold + RELEASE, value: 0 },
    ],
    start,
    stop: start + length + STOP_MARGIN,
  };
}

type AudioContextClass = typeof AudioContext;

let context: AudioContext | null = null;

function audioContext(): AudioContext | null {
  if (context) return context;
  const Constructor: AudioContextClass | undefined =
    window.AudioContext ?? (window as unknown as { webkitAudioContext?: AudioContextClass }).webkitAudioContext;
  if (!Constructor) return null;
  context = new Constructor();
  return context;
}

/** Plays the chime; silent when the web view has no audio. */
export function playChime(): void {
  try {
    const ctx = audioContext();
    if (!ctx) return;
    if (ctx.state === "suspended") ctx.resume().catch(() => {});
    const now = ctx.currentTime;
    for (const tone of CHIME_TONES) {
      const schedule = toneSchedule(now + tone.offset, tone.length);
      const oscillator = ctx.createOscillator();
      const gain = ctx.createGain();
      oscillator.type = "sine";
      oscillator.frequency.value = tone.frequency;
      const [first, ...ramps] = schedule.gain;
      gain.gain.setValueAtTime(first.value, first.time);
      for (const point of ramps) gain.gain.linearRampToValueAtTime(point.value, point.time);
      oscillator.connect(gain);
      gain.connect(ctx.destination);
      oscillator.start(schedule.start);
      oscillator.stop(schedule.stop);
    }
  } catch {
    // No chime this time.
  }
}
