import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { core, type CoreCommands } from "../core/commands";

export type LoginStartCommands = Pick<CoreCommands, "getAutostart" | "setAutostart">;

/**
 * Whether the program starts at login, as the autostart entry on disk says:
 * read when the view opens and after every change, never remembered by the
 * page. Off until the first reading arrives, and while the core cannot say.
 */
export function useLoginStart(commands: LoginStartCommands = core): [boolean, (enabled: boolean) => void] {
  const [enabled, setEnabled] = useState(false);
  const alive = useRef(true);

  const show = useCallback((reading: Promise<boolean>) => {
    reading.then(
      (onDisk) => alive.current && setEnabled(onDisk === true),
      () => {
        // Nothing to show but the last reading.
      },
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    show(commands.getAutostart());
    return () => {
      alive.current = false;
    };
  }, [commands, show]);

  const change = useCallback(
    (next: boolean) => {
      setEnabled(next);
      // The answer is the state on disk afterwards; after a failure, read it again.
      show(commands.setAutostart(next).catch(() => commands.getAutostart()));
    },
    [commands, show],
  );

  return [enabled, change];
}
