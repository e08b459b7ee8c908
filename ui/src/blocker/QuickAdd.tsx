import { useState } from "preact/hooks";
import { shortErrorText } from "../core/error-text";
import { PlusIcon } from "./icons";
import type { BlockerPageState } from "./page-state";
import { findFocusGroup, FOCUS_GROUP_NAME, isValidQuickAdd, normalizeQuickAdd } from "./quick-add";
import type { BlockGroup } from "./types";

/** "Block during focus": one field that puts a site into the "During Focus" group, creating it when missing. */
export function QuickAdd(props: { groups: readonly BlockGroup[]; state: BlockerPageState }) {
  const [text, setText] = useState("");
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const domain = normalizeQuickAdd(text);
  const canAdd = isValidQuickAdd(domain) && !adding;

  async function add() {
    if (!canAdd) return;
    setError(null);
    setAdding(true);
    try {
      let group = findFocusGroup(props.groups);
      if (!group) {
        try {
          group = await props.state.addGroup(FOCUS_GROUP_NAME, null, true, null);
        } catch (failure) {
          setError(shortErrorText(failure, "Couldn't add"));
          return;
        }
      }
      try {
        await props.state.addSiteToGroup(domain, group.id);
      } catch {
        // Shown in the view's error line.
      }
      setText("");
    } finally {
      setAdding(false);
    }
  }

  return (
    <section class="rounded-3 border border-line-1 bg-surface-1 p-4">
      <label for="quick-add-domain" class="mb-2 block text-[11px] font-medium tracking-[0.16em] text-ink-3 uppercase">
        Block during focus
      </label>
      <div class="flex gap-2">
        <input
          id="quick-add-domain"
          type="text"
          inputMode="url"
          placeholder="youtube.com"
          spellcheck={false}
          autocomplete="off"
          autocapitalize="off"
          autocorrect="off"
          value={text}
          onInput={(event) => {
            setText(event.currentTarget.value);
            setError(null);
          }}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              void add();
            }
          }}
          aria-invalid={error !== null}
          class={`h-10 min-w-0 flex-1 rounded-2 border bg-surface-2 px-3 text-[14px] text-ink-1 outline-none placeholder:text-ink-4 focus:border-line-3 ${
            error ? "border-red-500" : "border-line-2"
          }`}
        />
        <button
          type="button"
          aria-label="Add site"
          title="Add site"
          disabled={!canAdd}
          onClick={() => void add()}
          class={`btn h-10 w-10 shrink-0 rounded-2 border ${
            canAdd ? "border-accent-edge bg-accent-soft text-red-300" : "border-line-1 bg-surface-1 text-ink-4"
          }`}
        >
          <PlusIcon />
        </button>
      </div>
      {error && <p class="mt-2 text-[12px] text-red-300">{error}</p>}
    </section>
  );
}
