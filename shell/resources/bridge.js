// Installed by the host into the main frame of our own page before any page
// script runs. `window.sorvane.invoke` sends a call over the script message
// channel; the host always resolves the native reply with an envelope as JSON
// text, {"ok": result} or {"err": error value}, so the caller's Promise can
// reject with the error value exactly as the core gave it (an object or a string).
(() => {
  "use strict";
  if (window.top !== window || location.protocol !== "sorvane:") return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.sorvane;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const token = "@SORVANE_TOKEN@";
  const hasOwn = (value, key) => Object.prototype.hasOwnProperty.call(value, key);
  const listeners = new Map();

  function invoke(command, args) {
    let sent;
    try {
      sent = post({ token, command: String(command), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return Promise.resolve(sent).then((text) => {
      let reply = null;
      try {
        reply = typeof text === "string" ? JSON.parse(text) : null;
      } catch (error) {
        reply = null;
      }
      if (reply !== null && typeof reply === "object") {
        if (hasOwn(reply, "ok")) return reply.ok;
        if (hasOwn(reply, "err")) throw reply.err;
      }
      throw "no answer from the core for " + String(command);
    });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    // One entry per call, so the same handler listened twice is unlistened once.
    const entry = (payload) => handler(payload);
    listeners.get(name).add(entry);
    return Promise.resolve(() => {
      const entries = listeners.get(name);
      if (entries) entries.delete(entry);
    });
  }

  // Called by the host with each event; one failing handler does not stop the others.
  function deliver(event, payload) {
    const entries = listeners.get(event);
    if (!entries) return;
    for (const entry of Array.from(entries)) {
      try {
        entry(payload);
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  }

  const fixed = { enumerable: false, configurable: false, writable: false };
  Object.defineProperty(window, "sorvane", { ...fixed, value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, "__sorvaneDeliver", { ...fixed, value: deliver });
})();
