import { useEffect, useState } from "preact/hooks";
import { core } from "../core/commands";
import { shortErrorText } from "../core/error-text";
import { plural } from "./activity";
import type { BlockerSnapshot } from "./page-state";
import { syncAgo } from "./relative-time";
import type { TrackingDiagnosis } from "./types";

export const STATUS_REDRAW_MS = 5000;

type Dot = "ok" | "warn" | "muted";

const DOT_STYLE: Record<Dot, string> = {
  ok: "background:#22c55e;box-shadow:0 0 8px #22c55e",
  warn: "background:#f59e0b",
  muted: "background:rgb(255 255 255 / 0.35)",
};

/** Whether the sync and tracking look healthy, row by row, while the helper is ready. */
export function StatusPanel(props: { snapshot: BlockerSnapshot }) {
  const s = props.snapshot;
  useRedrawEvery(STATUS_REDRAW_MS);
  const tracksAllowances = s.groups.some((group) => group.daily_limit_minutes !== null);
  const trackingFine = s.trackingOk && !s.trackingError;

  return (
    <section aria-label="Blocker status" class="flex flex-col gap-3 rounded-3 border border-line-1 bg-surface-1 p-4">
      {s.lastSyncError ? (
        <Row live dot="warn" title="Last sync failed" detail={s.lastSyncError} />
      ) : (
        <Row
          live
          dot="ok"
          title={
            <>
              Enforcing
              {s.sessionActive && (
                <>
                  {" "}
                  · <span class="text-amber-400">Focus active</span>
                </>
              )}
            </>
          }
          detail={`${plural(s.activeDomainCount, "domain")} active · synced ${syncAgo(s.lastSyncAt, Date.now())}`}
        />
      )}
      {tracksAllowances &&
        (trackingFine ? (
          <Row
            dot={s.lastActiveDomain ? "ok" : "muted"}
            title={s.lastActiveDomain ? `Tracking · ${s.lastActiveDomain}` : "Tracking idle"}
            detail={
              s.lastActiveDomain
                ? "Counting your time on this site right now."
                : "Bring a supported browser to the front to start counting."
            }
          />
        ) : (
          <TrackingProblemRow error={s.trackingError} />
        ))}
      {tracksAllowances && <TrackingProbe />}
    </section>
  );
}

/**
 * Why tracking does not work. The core's text gives the problem on its first
 * line and, when no browser is connected, one step per line for each browser
 * found on this machine; those show as a list.
 */
function TrackingProblemRow(props: { error: string | null }) {
  const [problem, ...steps] = (props.error ?? "Permission needed for daily-allowance counting.").split("\n");
  return (
    <Row dot="warn" title="Browser tracking blocked" detail={problem}>
      {steps.length > 0 && (
        <ul aria-label="What to do" class="mt-1 flex list-disc flex-col gap-0.5 pl-4 text-[12px] text-ink-3">
          {steps.map((step) => (
            <li key={step}>{step}</li>
          ))}
        </ul>
      )}
    </Row>
  );
}

/** One status row; the sync row's title (`live`) is announced when it changes, not the whole panel, which redraws every 5 s. */
function Row(props: {
  dot: Dot;
  title: preact.ComponentChildren;
  detail: string;
  live?: boolean;
  children?: preact.ComponentChildren;
}) {
  return (
    <div class="flex gap-3">
      <span class="mt-1.5 h-2 w-2 shrink-0 rounded-full" style={DOT_STYLE[props.dot]} aria-hidden="true" />
      <div class="min-w-0">
        <p class="text-[13px] font-medium text-ink-1" aria-live={props.live ? "polite" : undefined}>
          {props.title}
        </p>
        <p class="mt-0.5 text-[12px] break-words text-ink-3">{props.detail}</p>
        {props.children}
      </div>
    </div>
  );
}

/** Asks the core once what the activity probe sees now. */
function TrackingProbe() {
  const [probing, setProbing] = useState(false);
  const [result, setResult] = useState<TrackingDiagnosis | null>(null);

  async function probe() {
    setProbing(true);
    try {
      setResult(await core.diagnoseTracking());
    } catch (failure) {
      setResult({
        domain: null,
        error: shortErrorText(failure, "Probe failed"),
        matched_group_name: null,
        allowance_group_count: 0,
      });
    } finally {
      setProbing(false);
    }
  }

  return (
    <div class="pl-5">
      <button
        type="button"
        disabled={probing}
        onClick={() => void probe()}
        class="btn rounded-full border border-line-2 bg-surface-2 px-3 py-1 text-[12px] text-ink-2"
      >
        {probing ? "Probing…" : "Run diagnostic now"}
      </button>
      {result && <ProbeResult result={result} />}
    </div>
  );
}

function ProbeResult({ result }: { result: TrackingDiagnosis }) {
  const group =
    result.allowance_group_count === 0
      ? "(no daily-limit groups configured)"
      : (result.matched_group_name ?? "domain isn't in a daily-limit group");
  return (
    <dl class="mt-2 grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 rounded-2 border border-line-1 bg-black/30 p-3 text-[12px]">
      <dt class="text-ink-4">Domain</dt>
      <dd class={result.domain ? "text-ink-2" : "text-ink-4"}>{result.domain ?? "(none)"}</dd>
      <dt class="text-ink-4">Error</dt>
      <dd class={`whitespace-pre-line ${result.error ? "text-red-300" : "text-ink-2"}`}>{result.error ?? "(none)"}</dd>
      <dt class="text-ink-4">Daily-limit group</dt>
      <dd class={result.matched_group_name && result.allowance_group_count > 0 ? "text-ink-2" : "text-ink-4"}>
        {group}
      </dd>
    </dl>
  );
}

/** Redraws the caller every `ms` so that relative times move on. */
function useRedrawEvery(ms: number) {
  const [, setTick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setTick((tick) => tick + 1), ms);
    return () => clearInterval(timer);
  }, [ms]);
}
