import { useEffect, useRef, useState } from "preact/hooks";
import type { BlockerPageState } from "./page-state";
import type { AllowanceRecord, BlockGroup } from "./types";

export const ALLOWANCE_POLL_MS = 5000;

export type AllowanceTable = Record<string, AllowanceRecord>;

/**
 * The allowance records of the groups with a daily limit, polled whenever the
 * list of groups changes and every 5 seconds after. Each poll asks group by
 * group, in list order, and swaps the whole table at once; a group whose call
 * fails is left out (its failure reaches the error line). A record set after
 * a poll began (the answer to a grant of extra time) is newer than what that
 * poll read, and stays.
 */
export function useAllowancePoll(
  groups: readonly BlockGroup[],
  state: BlockerPageState,
): [AllowanceTable, (groupId: string, record: AllowanceRecord) => void] {
  const [table, setTable] = useState<AllowanceTable>({});
  /** Counts polls begun and records set, to tell which came first. */
  const clock = useRef(0);
  const setAt = useRef(new Map<string, number>());

  useEffect(() => {
    if (groups.length === 0) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    async function poll() {
      const begunAt = ++clock.current;
      const fresh: AllowanceTable = {};
      for (const group of groups) {
        if (group.daily_limit_minutes === null) continue;
        try {
          fresh[group.id] = await state.getAllowanceStatus(group.id);
        } catch {
          // Left out until a later poll succeeds.
        }
        if (stopped) return;
      }
      setTable((current) => {
        for (const [groupId, at] of setAt.current) {
          if (at > begunAt && current[groupId]) fresh[groupId] = current[groupId];
        }
        return fresh;
      });
      timer = setTimeout(poll, ALLOWANCE_POLL_MS);
    }
    void poll();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [groups, state]);

  const setRecord = (groupId: string, record: AllowanceRecord) => {
    setAt.current.set(groupId, ++clock.current);
    setTable((current) => ({ ...current, [groupId]: record }));
  };
  return [table, setRecord];
}
