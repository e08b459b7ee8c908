import { useCallback, useEffect, useState } from "preact/hooks";
import {
  mergeConfig,
  readLocalConfig,
  readStoredConfig,
  writeLocalConfig,
  writeStoredConfig,
  type Config,
} from "./config";

/**
 * The settings record for the page's life. The first frame shows the local
 * copy; the store's copy is laid over it once read. Every change, and the
 * start, saves to local storage, and to the store once it has been read.
 */
export function useSettings(): [Config, (change: Partial<Config>) => void] {
  const [config, setConfig] = useState(readLocalConfig);
  const [storeRead, setStoreRead] = useState(false);

  useEffect(() => {
    let alive = true;
    readStoredConfig().then(
      (stored) => {
        if (!alive) return;
        setConfig((current) => mergeConfig(current, stored));
        setStoreRead(true);
      },
      () => {
        // Store unavailable: the local copy carries the settings.
      },
    );
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    writeLocalConfig(config);
    if (storeRead) void writeStoredConfig(config);
  }, [config, storeRead]);

  const update = useCallback((change: Partial<Config>) => {
    setConfig((current) => ({ ...current, ...change }));
  }, []);

  return [config, update];
}
