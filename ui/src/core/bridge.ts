// The one way the page talks to the core. The host installs `window.sorvane`
// before any page script runs; everything here goes through it.

export type Unlisten = () => void;

interface SorvaneApi {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    sorvane?: SorvaneApi;
  }
}

function api(): SorvaneApi {
  const found = window.sorvane;
  if (!found) throw "core unavailable";
  return found;
}

/** Calls a core command; resolves with its JSON result, rejects with its error value unchanged. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return api().invoke(command, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Subscribes to a core event; resolves with the function that ends the subscription. */
export function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  try {
    return api().listen(event, handler);
  } catch (error) {
    return Promise.reject(error);
  }
}
