// The user's settings: one record, kept in local storage (read synchronously
// for the first frame) and in the key-value store "settings.json" (the lasting
// copy, which wins once it has been read).

import { core } from "../core/commands";

export type Config = {
  focusMinutes: number;
  breakMinutes: number;
  longBreakMinutes: number;
  soundEnabled: boolean;
  trayEnabled: boolean;
  autoFocusOnPhaseEnd: boolean;
  commitmentLockdown: boolean;
  notifyOnPhaseEnd: boolean;
  /** Fields written by other versions stay in the record and are written back. */
  [other: string]: unknown;
};

export const DEFAULT_CONFIG: Readonly<Config> = {
  focusMinutes: 25,
  breakMinutes: 5,
  longBreakMinutes: 15,
  soundEnabled: true,
  trayEnabled: true,
  autoFocusOnPhaseEnd: false,
  commitmentLockdown: false,
  notifyOnPhaseEnd: true,
};

export const LOCAL_SETTINGS_KEY = "sorvane.settings.v1";
export const SETTINGS_STORE = "settings.json";
export const SETTINGS_STORE_KEY = "pomodoro";

const MINUTE_FIELDS = ["focusMinutes", "breakMinutes", "longBreakMinutes"] as const;
const SWITCH_FIELDS = [
  "soundEnabled",
  "trayEnabled",
  "autoFocusOnPhaseEnd",
  "commitmentLockdown",
  "notifyOnPhaseEnd",
] as const;

/**
 * Lays a stored value over `base`, field by field. A value that is not an
 * object changes nothing; a known field of the wrong kind (a length that is
 * not a positive number, a switch that is not true or false) keeps the base's
 * value, so a damaged copy cannot stop the timer.
 */
export function mergeConfig(base: Config, stored: unknown): Config {
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return base;
  const merged: Config = { ...base, ...(stored as Record<string, unknown>) };
  for (const field of MINUTE_FIELDS) {
    const value = merged[field];
    if (typeof value !== "number" || !Number.isFinite(value) || value <= 0) merged[field] = base[field];
  }
  for (const field of SWITCH_FIELDS) {
    if (typeof merged[field] !== "boolean") merged[field] = base[field];
  }
  return merged;
}

/** The local copy laid over the defaults; the defaults when it is missing or unreadable. */
export function readLocalConfig(): Config {
  try {
    const text = localStorage.getItem(LOCAL_SETTINGS_KEY);
    if (text === null) return { ...DEFAULT_CONFIG };
    return mergeConfig({ ...DEFAULT_CONFIG }, JSON.parse(text));
  } catch {
    return { ...DEFAULT_CONFIG };
  }
}

export function writeLocalConfig(config: Config): void {
  try {
    localStorage.setItem(LOCAL_SETTINGS_KEY, JSON.stringify(config));
  } catch {
    // The store keeps the settings; the local copy catches up on the next change.
  }
}

/**
 * Opens the store and reads the stored record. Resolves with the stored value
 * (undefined when the store holds none); rejects when the store cannot be
 * opened or read, and then it must not be written either.
 */
export async function readStoredConfig(): Promise<unknown> {
  await core.storeLoad(SETTINGS_STORE);
  const value = await core.storeGet(SETTINGS_STORE, SETTINGS_STORE_KEY);
  return value ?? undefined;
}

/** Writes the record to the store and saves its file; failures are ignored. */
export async function writeStoredConfig(config: Config): Promise<void> {
  try {
    await core.storeSet(SETTINGS_STORE, SETTINGS_STORE_KEY, config);
    await core.storeSave(SETTINGS_STORE);
  } catch {
    // The local copy carries the settings until the next save succeeds.
  }
}
