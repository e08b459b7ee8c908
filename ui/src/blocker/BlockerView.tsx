import { useState } from "preact/hooks";
import { Header } from "../look/Header";
import { useViewEntrance } from "../look/motion";
import { ActivityTab } from "./ActivityTab";
import { GroupCard } from "./GroupCard";
import { GroupEditor } from "./GroupEditor";
import { HelperBanner, SetupDialog } from "./HelperBanner";
import { HoldToConfirm } from "./HoldToConfirm";
import { IS_MOBILE } from "./mobile";
import type { BlockerPageState, BlockerSnapshot } from "./page-state";
import { PlusIcon } from "./icons";
import { QuickAdd } from "./QuickAdd";
import { isBlockingNow } from "./blocking-now";
import { StatusPanel } from "./StatusPanel";
import type { AllowanceRecord, BlockGroup, GroupFields } from "./types";
import { useAllowancePoll, type AllowanceTable } from "./use-allowance-poll";
import { useBlockerState } from "./use-blocker-state";

type Tab = "sites" | "activity";

/** Editor closed, creating a group, or editing one. */
type EditorTarget = { group: BlockGroup | null } | null;

export function BlockerView(props: { onBack: () => void; commitmentLockdown: boolean }) {
  const [snapshot, state] = useBlockerState();
  const [tab, setTab] = useState<Tab>("sites");
  const [editor, setEditor] = useState<EditorTarget>(null);
  const [setupOpen, setSetupOpen] = useState(false);
  const [holdOpen, setHoldOpen] = useState(false);
  const helper = useHelperActions(state);
  const [expandedId, setExpandedId] = useState<string | null>(null);
  const [allowances, setAllowance] = useAllowancePoll(snapshot.groups, state);
  const cards: CardState = { expandedId, setExpandedId, allowances, setAllowance };
  const entrance = useViewEntrance(false);

  async function saveGroup(target: BlockGroup | null, fields: GroupFields) {
    if (target) {
      await state.updateGroup(target.id, fields);
    } else {
      await state.addGroup(fields.name, fields.schedule, fields.sessionBlocking, fields.dailyLimitMinutes);
    }
    setEditor(null);
  }

  function installFromDialog() {
    setSetupOpen(false);
    void helper.install();
  }

  return (
    <div
      class={`relative flex h-screen flex-col overflow-hidden bg-[#080808] text-white ${entrance.className}`}
      onAnimationEnd={entrance.onAnimationEnd}
      ref={entrance.ref}
    >
      <div
        class="pointer-events-none absolute inset-0"
        style={{ background: "linear-gradient(160deg, #120707 0%, #080808 55%, #06080a 100%)" }}
        aria-hidden="true"
      />
      <div
        class="pointer-events-none absolute inset-x-0 top-0 h-40"
        style={{ background: "radial-gradient(60% 100% at 50% 0%, #dc26261f, transparent 70%)" }}
        aria-hidden="true"
      />
      <div class="relative flex min-h-0 flex-1 flex-col">
        <Header title="Blocker" onBack={props.onBack} />
        <Tabs tab={tab} onChange={setTab} />
        <main class="min-h-0 flex-1 overflow-y-auto">
          <div
            role="tabpanel"
            id={panelId(tab)}
            aria-labelledby={tabId(tab)}
            class="mx-auto flex w-full max-w-[520px] flex-col gap-4 px-4 py-5 md:max-w-[720px] xl:max-w-[880px]"
          >
            {tab === "sites" ? (
              <SitesTab
                snapshot={snapshot}
                state={state}
                helper={helper}
                cards={cards}
                mobile={IS_MOBILE}
                onOpenSetup={() => setSetupOpen(true)}
                onNewGroup={() => setEditor({ group: null })}
                onEditGroup={(group) => setEditor({ group })}
                onUninstall={() => (props.commitmentLockdown ? setHoldOpen(true) : void helper.uninstall())}
              />
            ) : (
              <ActivityTab snapshot={snapshot} />
            )}
          </div>
        </main>
      </div>

      {editor && (
        <GroupEditor
          group={editor.group}
          onSave={(fields) => saveGroup(editor.group, fields)}
          onCancel={() => setEditor(null)}
        />
      )}
      {setupOpen && <SetupDialog onSetUp={installFromDialog} onCancel={() => setSetupOpen(false)} />}
      {holdOpen && (
        <HoldToConfirm
          title="Uninstall the blocker?"
          text="This removes the system helper. The blocker will stop protecting you immediately. You can re-install later, but the friction now is the point."
          actionLabel="Hold to uninstall"
          onConfirm={() => {
            setHoldOpen(false);
            void helper.uninstall();
          }}
          onCancel={() => setHoldOpen(false)}
        />
      )}
    </div>
  );
}

const TABS: [Tab, string][] = [
  ["sites", "Sites"],
  ["activity", "Activity"],
];
const tabId = (tab: Tab) => `blocker-tab-${tab}`;
const panelId = (tab: Tab) => `blocker-panel-${tab}`;

/** The tab to the left or right of `tab` (round the ends), the first or the last, for an arrow, Home or End key. */
function tabForKey(tab: Tab, key: string): Tab | undefined {
  const at = TABS.findIndex(([id]) => id === tab);
  const step = key === "ArrowRight" ? 1 : key === "ArrowLeft" ? -1 : 0;
  if (step !== 0) return TABS[(at + step + TABS.length) % TABS.length][0];
  if (key === "Home") return TABS[0][0];
  if (key === "End") return TABS[TABS.length - 1][0];
  return undefined;
}

/** The two tabs: Tab reaches the selected one, the arrow keys (and Home, End) select and focus the others. */
function Tabs(props: { tab: Tab; onChange: (tab: Tab) => void }) {
  function onKeyDown(event: KeyboardEvent) {
    const next = tabForKey(props.tab, event.key);
    if (!next) return;
    event.preventDefault();
    props.onChange(next);
    document.getElementById(tabId(next))?.focus();
  }
  return (
    <div role="tablist" aria-label="Blocker" class="flex shrink-0 border-b border-line-1">
      {TABS.map(([id, label]) => {
        const selected = props.tab === id;
        return (
          <button
            type="button"
            role="tab"
            id={tabId(id)}
            aria-selected={selected}
            aria-controls={panelId(id)}
            tabIndex={selected ? 0 : -1}
            onClick={() => props.onChange(id)}
            onKeyDown={onKeyDown}
            class={`relative h-11 flex-1 rounded-lg text-[13px] font-medium outline-none focus-visible:bg-surface-2 focus-visible:shadow-[inset_0_0_0_2px_var(--accent)] ${
              selected ? "text-ink-1" : "text-ink-4 hover:text-ink-2"
            }`}
          >
            {label}
            {selected && <span class="absolute inset-x-6 bottom-0 h-0.5 rounded-full bg-accent" aria-hidden="true" />}
          </button>
        );
      })}
    </div>
  );
}

function SitesTab(props: {
  snapshot: BlockerSnapshot;
  state: BlockerPageState;
  helper: HelperActions;
  cards: CardState;
  mobile: boolean;
  onOpenSetup: () => void;
  onNewGroup: () => void;
  onEditGroup: (group: BlockGroup) => void;
  onUninstall: () => void;
}) {
  const { snapshot: s, state, helper } = props;
  const ready = !s.loading && s.helperReady;
  return (
    <>
      {!s.loading && !s.helperReady && (
        <HelperBanner
          mobile={props.mobile}
          installing={helper.installing}
          installError={helper.installError}
          onInstall={() => void helper.install()}
          onOpenSetup={props.onOpenSetup}
        />
      )}
      {s.error && (
        <p role="alert" class="text-[13px] text-red-300">
          {s.error}
        </p>
      )}
      {ready && <StatusPanel snapshot={s} />}
      {ready && <QuickAdd groups={s.groups} state={state} />}
      {!s.loading && (
        <div>
          <button type="button" class="btn btn-ghost" onClick={props.onNewGroup}>
            <PlusIcon size={14} /> New Group
          </button>
        </div>
      )}
      <GroupList snapshot={s} state={state} cards={props.cards} onEditGroup={props.onEditGroup} />
      <Footer snapshot={s} helper={helper} mobile={props.mobile} onUninstall={props.onUninstall} />
    </>
  );
}

/** The cards' view-wide state: the one open card and the polled allowance records. */
interface CardState {
  expandedId: string | null;
  setExpandedId: (id: string | null) => void;
  allowances: AllowanceTable;
  setAllowance: (groupId: string, record: AllowanceRecord) => void;
}

function GroupList(props: {
  snapshot: BlockerSnapshot;
  state: BlockerPageState;
  cards: CardState;
  onEditGroup: (group: BlockGroup) => void;
}) {
  const { snapshot: s, state } = props;
  const { expandedId, setExpandedId, allowances, setAllowance } = props.cards;

  if (s.loading) return <p class="py-8 text-center text-[13px] text-ink-3">Loading…</p>;
  if (s.groups.length === 0 && s.sites.length === 0) {
    return (
      <div class="py-10 text-center">
        <div class="text-[32px]" aria-hidden="true">
          🛡️
        </div>
        <p class="mt-3 text-[15px] text-ink-1">No sites blocked yet</p>
        <p class="mt-1 text-[13px] text-ink-3">Create a group to schedule blocking or add always-blocked sites</p>
      </div>
    );
  }

  const now = Date.now();
  return (
    <div class="flex flex-col gap-3">
      {s.groups.map((group) => {
        const allowance = allowances[group.id];
        return (
          <GroupCard
            key={group.id}
            group={group}
            sites={s.sites.filter((site) => site.group_id === group.id)}
            sessionActive={s.sessionActive}
            blockingNow={isBlockingNow(group, s.sessionActive, allowance, new Date(now))}
            allowance={allowance}
            expanded={expandedId === group.id}
            onToggle={() => setExpandedId(expandedId === group.id ? null : group.id)}
            onEdit={() => props.onEditGroup(group)}
            onDelete={() => {
              setExpandedId(null);
              void state.removeGroup(group.id);
            }}
            onAddSite={(domain) => void state.addSiteToGroup(domain, group.id).catch(() => {})}
            onRemoveSite={(siteId) => void state.removeSite(siteId)}
            onExtraTime={(minutes) =>
              void state.useAllowance(group.id, minutes).then(
                (record) => setAllowance(group.id, record),
                () => {},
              )
            }
          />
        );
      })}
    </div>
  );
}

function Footer(props: { snapshot: BlockerSnapshot; helper: HelperActions; mobile: boolean; onUninstall: () => void }) {
  const { snapshot: s, helper, mobile } = props;
  const offerActions = s.helperReady && !mobile;
  return (
    <footer class="mt-2 flex flex-col items-center gap-2 pb-4 text-center">
      {s.sites.length > 0 && (
        <p class="text-[12px] text-ink-4">
          {mobile
            ? "Blocked sites show the iOS Screen Time block page."
            : "In a browser with the Sorvane extension, blocked sites show its block page."}
        </p>
      )}
      {offerActions && (
        <button
          type="button"
          class="btn btn-link !text-ink-4"
          disabled={helper.installing}
          onClick={() => void helper.install()}
        >
          {helper.installing ? "Reinstalling…" : "Reinstall Helper"}
        </button>
      )}
      {offerActions && (
        <>
          {helper.uninstallError && <p class="text-[12px] text-red-300">{helper.uninstallError}</p>}
          <button
            type="button"
            class="btn btn-link !text-red-400/70 hover:!text-red-300"
            disabled={helper.uninstalling}
            onClick={props.onUninstall}
          >
            {helper.uninstalling ? "Uninstalling…" : "Uninstall Helper"}
          </button>
        </>
      )}
    </footer>
  );
}

interface HelperActions {
  installing: boolean;
  installError: string | null;
  uninstalling: boolean;
  uninstallError: string | null;
  install: () => Promise<void>;
  uninstall: () => Promise<void>;
}

/** Installing and uninstalling the helper, with their running flags and last errors. */
function useHelperActions(state: BlockerPageState): HelperActions {
  const [installing, setInstalling] = useState(false);
  const [installError, setInstallError] = useState<string | null>(null);
  const [uninstalling, setUninstalling] = useState(false);
  const [uninstallError, setUninstallError] = useState<string | null>(null);

  async function install() {
    setInstalling(true);
    setInstallError(null);
    const result = await state.installHelper();
    setInstalling(false);
    if (result.status === "Failed") setInstallError(result.message || "Installation failed.");
  }

  async function uninstall() {
    setUninstalling(true);
    setUninstallError(null);
    const result = await state.uninstallHelper();
    setUninstalling(false);
    if (result.status === "Failed") setUninstallError(result.message || "Uninstall failed.");
  }

  return { installing, installError, uninstalling, uninstallError, install, uninstall };
}
