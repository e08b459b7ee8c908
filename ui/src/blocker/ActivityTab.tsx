import { barPercent, byCountDescending, groupNameOfDomain, totalAttempts } from "./activity";
import type { BlockerSnapshot } from "./page-state";
import { attemptAgo } from "./relative-time";

/** What the helper blocked: two tiles, then every domain by count. */
export function ActivityTab(props: { snapshot: BlockerSnapshot }) {
  const { attempts, sites, groups } = props.snapshot;
  const ordered = byCountDescending(attempts);
  const leading = ordered[0]?.count ?? 0;
  const now = Date.now();

  return (
    <div class="flex flex-col gap-5">
      <div class="grid grid-cols-2 gap-3">
        <Tile title="Total blocked" value={totalAttempts(attempts)} caption="attempts intercepted" />
        <Tile title="Sites tracked" value={attempts.length} caption="domains blocked" />
      </div>
      <hr class="border-line-1" />
      {ordered.length === 0 ? (
        <div class="py-8 text-center">
          <p class="text-[14px] text-ink-2">No blocked attempts yet</p>
          <p class="mt-2 text-[12px] leading-relaxed text-ink-4">
            Enable the blocker and add sites
            <br />
            to see your activity here.
          </p>
        </div>
      ) : (
        <section>
          <h2 class="mb-3 text-[11px] font-medium tracking-[0.16em] text-ink-3 uppercase">By website</h2>
          <ol class="flex flex-col gap-3">
            {ordered.map((attempt, index) => {
              const first = index === 0;
              const groupName = groupNameOfDomain(attempt.domain, sites, groups);
              return (
                <li class="rounded-2 border border-line-1 bg-surface-1 p-3">
                  <div class="flex items-center justify-between gap-3">
                    <span class="min-w-0 truncate text-[13px] text-ink-1">{attempt.domain}</span>
                    <span
                      class={`shrink-0 rounded-full px-2 py-0.5 text-[11px] tabular-nums ${
                        first ? "bg-red-500/20 text-red-300" : "bg-surface-3 text-ink-2"
                      }`}
                    >
                      {attempt.count}
                    </span>
                  </div>
                  <div class="mt-2 h-0.5 rounded-full bg-surface-2">
                    <div
                      class={`h-full rounded-full ${first ? "bg-red-500" : "bg-white/25"}`}
                      style={{ width: `${barPercent(attempt.count, leading)}%` }}
                    />
                  </div>
                  <div class="mt-1.5 flex justify-between text-[11px] text-ink-4">
                    <span>{groupName ?? ""}</span>
                    <span>{attemptAgo(attempt.last_at, now)}</span>
                  </div>
                </li>
              );
            })}
          </ol>
        </section>
      )}
    </div>
  );
}

function Tile(props: { title: string; value: number; caption: string }) {
  return (
    <div class="rounded-3 border border-line-1 bg-surface-1 p-4">
      <p class="text-[11px] font-medium tracking-[0.16em] text-ink-3 uppercase">{props.title}</p>
      <p class="mt-2 text-[28px] font-light text-ink-1 tabular-nums">{props.value}</p>
      <p class="text-[12px] text-ink-4">{props.caption}</p>
    </div>
  );
}
