import { useEffect, useState } from "preact/hooks";
import { BlockerPageState, type BlockerSnapshot } from "./page-state";

/**
 * One blocker page state for the calling view: created when the view is shown,
 * discarded when it is left. Returns the current snapshot and the instance
 * whose operations change the blocker.
 */
export function useBlockerState(): [BlockerSnapshot, BlockerPageState] {
  const [state] = useState(() => new BlockerPageState());
  const [snapshot, setSnapshot] = useState(state.current);
  useEffect(() => {
    state.watch(setSnapshot);
    state.start();
    return () => state.dispose();
  }, [state]);
  return [snapshot, state];
}
