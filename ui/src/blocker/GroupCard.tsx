import { useEffect, useRef, useState } from "preact/hooks";
import { plural } from "./activity";
import { AllowanceBlock } from "./AllowanceBlock";
import { BinIcon, ChevronDownIcon, PlusIcon } from "./icons";
import { groupDescription } from "./schedule-text";
import { ALWAYS_BLOCKED_ID, type AllowanceRecord, type BlockedSite, type BlockGroup } from "./types";

export interface GroupCardProps {
  group: BlockGroup;
  sites: readonly BlockedSite[];
  sessionActive: boolean;
  blockingNow: boolean;
  allowance: AllowanceRecord | undefined;
  expanded: boolean;
  onToggle: () => void;
  onEdit: () => void;
  onDelete: () => void;
  onAddSite: (domain: string) => void;
  onRemoveSite: (siteId: string) => void;
  onExtraTime: (minutes: number) => void;
}

/** One group: its name, rule and pills when closed; its allowance, sites and actions when open. */
export function GroupCard(props: GroupCardProps) {
  const { group, expanded } = props;
  const builtIn = group.id === ALWAYS_BLOCKED_ID;
  const limit = group.daily_limit_minutes;
  const toggleName = `${expanded ? "Collapse" : "Expand"} ${group.name}`;

  return (
    <article
      aria-label={group.name}
      class={`rounded-3 border p-4 transition-colors ${
        builtIn ? "border-red-500/25 bg-red-500/[0.06]" : "border-line-1 bg-surface-1"
      }`}
    >
      <header class="flex items-start gap-3">
        <div class="min-w-0 flex-1">
          <h3 class="truncate text-[15px] font-medium text-ink-1">{group.name}</h3>
          <p class="mt-0.5 text-[12px] text-ink-3">{groupDescription(group)}</p>
        </div>
        {props.blockingNow && (
          <span class="shrink-0 rounded-full bg-green-500/12 px-2.5 py-1 text-[11px] font-medium text-green-400">
            ● Blocking now
          </span>
        )}
        <button
          type="button"
          aria-label={toggleName}
          title={toggleName}
          aria-expanded={expanded}
          onClick={props.onToggle}
          class="btn btn-icon !h-8 !w-8 shrink-0"
        >
          <ChevronDownIcon class={`transition-transform duration-200 ${expanded ? "rotate-180" : ""}`} />
        </button>
      </header>

      {!expanded && (group.session_blocking || limit !== null) && (
        <div class="mt-3 flex flex-wrap gap-2">
          {group.session_blocking && <SessionPill active={props.sessionActive} idleText="During focus" />}
          {limit !== null && <Pill>{limit}m / day</Pill>}
        </div>
      )}

      {expanded && (
        <div class="mt-4 flex flex-col gap-3">
          {group.session_blocking && (
            <div>
              <SessionPill active={props.sessionActive} idleText="Also blocks during focus" />
            </div>
          )}
          {limit !== null && (
            <AllowanceBlock limitMinutes={limit} record={props.allowance} onExtraTime={props.onExtraTime} />
          )}
          <SiteList sites={props.sites} onRemove={props.onRemoveSite} />
          <AddSiteRow onAdd={props.onAddSite} />
          {!builtIn && (
            <GroupActions
              group={group}
              siteCount={props.sites.length}
              onEdit={props.onEdit}
              onDelete={props.onDelete}
            />
          )}
        </div>
      )}
    </article>
  );
}

function Pill(props: { children: preact.ComponentChildren; tone?: "armed" }) {
  const look =
    props.tone === "armed" ? "border-armed/40 bg-armed-soft text-amber-300" : "border-line-2 bg-surface-2 text-ink-2";
  return (
    <span class={`inline-flex items-center gap-1.5 rounded-full border px-2.5 py-1 text-[11px] ${look}`}>
      {props.children}
    </span>
  );
}

function SessionPill(props: { active: boolean; idleText: string }) {
  if (!props.active) return <Pill>{props.idleText}</Pill>;
  return (
    <Pill tone="armed">
      <span class="h-1.5 w-1.5 rounded-full bg-armed" aria-hidden="true" />
      Armed — focus active
    </Pill>
  );
}

function SiteList(props: { sites: readonly BlockedSite[]; onRemove: (siteId: string) => void }) {
  if (props.sites.length === 0) {
    return (
      <p class="text-[12px] leading-relaxed text-ink-3">
        No sites here yet. Add one below — paste a URL or just the domain (e.g.{" "}
        <code class="font-mono text-ink-2">example.com</code>).
      </p>
    );
  }
  return (
    <ul class="flex flex-col gap-1">
      {props.sites.map((site) => (
        <li key={site.id} class="flex items-center gap-2 rounded-2 bg-surface-2 py-1.5 pr-1.5 pl-3">
          <span class="min-w-0 flex-1 truncate text-[13px] text-ink-1">{site.domain}</span>
          <button
            type="button"
            aria-label={`Remove ${site.domain}`}
            title={`Remove ${site.domain}`}
            onClick={() => props.onRemove(site.id)}
            class="btn btn-icon !h-7 !w-7 hover:!text-red-400"
          >
            <BinIcon />
          </button>
        </li>
      ))}
    </ul>
  );
}

function AddSiteRow(props: { onAdd: (domain: string) => void }) {
  const [text, setText] = useState("");
  const domain = text.trim().toLowerCase();

  function add() {
    if (domain === "") return;
    props.onAdd(domain);
    setText("");
  }

  return (
    <div class="flex gap-2">
      <input
        type="text"
        placeholder="Add domain…"
        aria-label="Add domain"
        spellcheck={false}
        autocomplete="off"
        autocapitalize="off"
        value={text}
        onInput={(event) => setText(event.currentTarget.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            add();
          }
        }}
        class="h-9 min-w-0 flex-1 rounded-2 border border-line-2 bg-surface-2 px-3 text-[13px] text-ink-1 outline-none placeholder:text-ink-4 focus:border-line-3"
      />
      <button
        type="button"
        aria-label="Add domain to group"
        title="Add"
        disabled={domain === ""}
        onClick={add}
        class="btn h-9 w-9 shrink-0 rounded-2 border border-line-2 bg-surface-2 text-ink-2"
      >
        <PlusIcon />
      </button>
    </div>
  );
}

/** "Edit" and "Delete"; deleting asks first, with the focus on the safe answer, and "No" gives it back to "Delete". */
function GroupActions(props: { group: BlockGroup; siteCount: number; onEdit: () => void; onDelete: () => void }) {
  const [confirming, setConfirming] = useState(false);
  const deleteButton = useRef<HTMLButtonElement>(null);
  const noButton = useRef<HTMLButtonElement>(null);
  const wasConfirming = useRef(false);

  useEffect(() => {
    if (confirming) noButton.current?.focus();
    else if (wasConfirming.current && deleteButton.current?.isConnected) deleteButton.current.focus();
    wasConfirming.current = confirming;
  }, [confirming]);

  return (
    <div>
      <div class="flex gap-2">
        <button type="button" class="btn btn-ghost !min-h-8 flex-1" onClick={props.onEdit}>
          Edit
        </button>
        <button
          ref={deleteButton}
          type="button"
          class="btn btn-ghost !min-h-8 flex-1 hover:!text-red-300"
          aria-expanded={confirming}
          onClick={() => setConfirming(!confirming)}
        >
          Delete
        </button>
      </div>
      {confirming && (
        <div
          role="alertdialog"
          aria-label={`Delete ${props.group.name}?`}
          class="mt-2 rounded-2 border border-red-500/30 bg-red-500/10 p-3"
          onKeyDown={(event) => {
            if (event.key !== "Escape") return;
            // Escape answers No here, and does not leave the view.
            event.preventDefault();
            setConfirming(false);
          }}
        >
          <p class="text-[13px] font-medium text-ink-1">Delete {props.group.name}?</p>
          <p class="mt-1 text-[12px] text-ink-3">
            Removes all {plural(props.siteCount, "site")}. This can't be undone.
          </p>
          <div class="mt-3 flex gap-2">
            <button
              type="button"
              class="btn rounded-full bg-accent px-4 py-1.5 text-[12px] font-medium text-white"
              onClick={() => {
                setConfirming(false);
                props.onDelete();
              }}
            >
              Yes
            </button>
            <button
              ref={noButton}
              type="button"
              class="btn rounded-full border border-line-2 bg-surface-2 px-4 py-1.5 text-[12px] font-medium text-ink-2"
              onClick={() => setConfirming(false)}
            >
              No
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
