import { useState } from "preact/hooks";
import { Backdrop } from "../look/Backdrop";
import { Header } from "../look/Header";
import { useViewEntrance } from "../look/motion";
import { useBlockerState } from "../blocker/use-blocker-state";
import { dayScore, focusedTimeText, topAttempts } from "./score";
import { ScoreRing } from "./ScoreRing";
import { readSessionLog } from "../timer/session-log";
import { weekBars, type WeekBar } from "./week";

/** How today went and how the week compares, from the session log and the blocked attempts. */
export function InsightsView(props: { onBack: () => void }) {
  const [log] = useState(readSessionLog);
  const [snapshot] = useBlockerState();
  const entrance = useViewEntrance(false);
  const now = Date.now();
  const score = dayScore(log, snapshot.attempts, now);
  const top = topAttempts(snapshot.attempts);

  return (
    <div
      class={`relative flex h-screen flex-col overflow-hidden text-white ${entrance.className}`}
      onAnimationEnd={entrance.onAnimationEnd}
      ref={entrance.ref}
    >
      <Backdrop />
      <div class="relative flex min-h-0 flex-1 flex-col">
        <Header title="Insights" onBack={props.onBack} />
        <main class="min-h-0 flex-1 overflow-y-auto">
          <div class="mx-auto flex w-full max-w-[520px] flex-col gap-7 px-4 py-6 md:max-w-[720px] xl:max-w-[880px]">
            <Card title="Today">
              <div class="flex flex-wrap items-center justify-between gap-6">
                <div class="flex flex-col gap-5">
                  <Figure value={focusedTimeText(score.focusSeconds)} caption="Focused" />
                  <Figure value={String(score.intervals)} caption="Intervals completed" />
                  <Figure value={String(score.attempts)} caption="Blocks caught" />
                </div>
                <div class="flex flex-col items-center gap-2">
                  <ScoreRing value={score.value} />
                  <span class="text-[11px] tracking-[0.16em] text-ink-3 uppercase">Focus Score</span>
                </div>
              </div>
            </Card>
            <Card title="This week">
              <WeekChart bars={weekBars(log, now)} />
            </Card>
            <Card title="What broke flow">
              {top.length === 0 ? (
                <p class="text-[13px] leading-relaxed text-ink-3">
                  No blocked attempts yet. When you hit a blocked site, it'll show up here so you can see your patterns.
                </p>
              ) : (
                <ol class="flex flex-col gap-3">
                  {top.map((attempt, index) => (
                    <li class="flex items-center gap-3 text-[14px]">
                      <span class="w-5 text-ink-4 tabular-nums">{index + 1}.</span>
                      <span class="min-w-0 flex-1 truncate text-ink-1">{attempt.domain}</span>
                      <span class="text-red-400 tabular-nums">{attempt.count}×</span>
                    </li>
                  ))}
                </ol>
              )}
            </Card>
          </div>
        </main>
      </div>
    </div>
  );
}

function Card(props: { title: string; children: preact.ComponentChildren }) {
  return (
    <section aria-label={props.title} class="rounded-[16px] border border-line-1 bg-white/[0.03] p-6 backdrop-blur-sm">
      <h2 class="mb-5 text-[11px] font-medium tracking-[0.18em] text-ink-3 uppercase">{props.title}</h2>
      {props.children}
    </section>
  );
}

function Figure(props: { value: string; caption: string }) {
  return (
    <div>
      <p class="text-[34px] leading-none font-extralight text-ink-1 tabular-nums">{props.value}</p>
      <p class="mt-1.5 text-[10px] tracking-[0.16em] text-ink-3 uppercase">{props.caption}</p>
    </div>
  );
}

function WeekChart(props: { bars: WeekBar[] }) {
  return (
    <div class="flex items-end justify-between gap-2">
      {props.bars.map((bar) => (
        <div class="flex flex-1 flex-col items-center gap-2">
          <div class="flex h-[92px] w-full items-end justify-center">
            <div
              role="img"
              aria-label={bar.label}
              class="w-full max-w-[24px] rounded-[3px] transition-[height] duration-[400ms]"
              style={{ height: `${bar.height}px`, background: barColour(bar) }}
            />
          </div>
          <span class={`text-[11px] ${bar.isToday ? "font-semibold text-ink-1" : "text-ink-4"}`} aria-hidden="true">
            {bar.letter}
          </span>
        </div>
      ))}
    </div>
  );
}

function barColour(bar: WeekBar): string {
  if (bar.count === 0) return "rgb(255 255 255 / 0.08)";
  if (bar.isToday) return "linear-gradient(180deg, #f87171, #dc2626)";
  return "rgb(220 38 38 / 0.55)";
}
