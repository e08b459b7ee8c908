// Installed by the host into the main frame of our own page before any page
// script runs. `window.sorvane.invoke` sends a call over the script message
// channel as JSON text; the host always resolves the native reply with an
// envelope as JSON text, {"ok": result} or {"err": error value}, so the
// caller's Promise can reject with the error value exactly as the core gave it
// (an object or a string).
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

  // Deeper than any call needs, and well inside what the engine and the core can take.
  const maxDepth = 64;
  const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

  // The arguments as JSON text of plain data (what JSON.stringify would keep of
  // them), or a thrown text that says what is not: a function, a symbol, a
  // BigInt, a cycle, a text with a lone surrogate or nesting beyond maxDepth.
  function plainDataText(args) {
    const depths = new WeakMap();
    let text;
    try {
      text = JSON.stringify(args, function (key, value) {
        const depth = key === "" && !depths.has(this) ? 0 : (depths.get(this) || 0) + 1;
        const kind = typeof value;
        if (kind === "function" || kind === "symbol" || kind === "bigint") throw `${kind} values cannot be sent`;
        if (kind === "string" && loneSurrogate.test(value)) throw "texts with a lone UTF-16 surrogate cannot be sent";
        if (loneSurrogate.test(key)) throw "keys with a lone UTF-16 surrogate cannot be sent";
        if (value !== null && kind === "object") {
          if (depth >= maxDepth) throw `arguments nest deeper than ${maxDepth} levels`;
          depths.set(value, depth);
        }
        return value;
      });
    } catch (error) {
      throw typeof error === "string" ? error : "arguments are not plain JSON data (" + String(error) + ")";
    }
    return text === undefined ? "{}" : text;
  }

  // A call goes over the channel as one JSON text: the host reads a text at a
  // fraction of the cost of a tree of script values, once a second or more.
  function callText(command, args) {
    const argsText = args === undefined ? "{}" : plainDataText(args);
    return `{"token":${JSON.stringify(token)},"command":${JSON.stringify(String(command))},"args":${argsText}}`;
  }

  function invoke(command, args) {
    let sent;
    try {
      sent = post(callText(command, args));
    } catch (error) {
      return Promise.reject(`invalid args for command ${String(command)}: ${typeof error === "string" ? error : String(error)}`);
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
