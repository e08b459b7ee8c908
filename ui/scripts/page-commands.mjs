// Makes ui/src/core/page-commands.ts, the page's types of the core's commands
// and events, from the one list of them, bridge/page_commands.json:
//
//   npm run commands
//
// src/core/page-commands.test.ts fails while the file is not what the list
// makes, so a change of the list reaches the page's types or fails the tests.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import * as prettier from "prettier";

const SCRIPTS = dirname(fileURLToPath(import.meta.url));
export const LIST_PATH = resolve(SCRIPTS, "../../bridge/page_commands.json");
export const MODULE_PATH = resolve(SCRIPTS, "../src/core/page-commands.ts");

const PRIMITIVES = { string: "string", boolean: "boolean", integer: "number", null: "null", any: "unknown" };

/** A type of the list (see its "about") written as TypeScript; throws on anything else. */
export function typeScriptType(text, known) {
  let pos = 0;
  const fail = (why) => {
    throw new Error(`type \`${text}\`: ${why}`);
  };
  const skip = () => {
    while (text[pos] === " ") pos++;
  };
  const take = (c) => {
    skip();
    if (text[pos] !== c) return false;
    pos++;
    return true;
  };
  const alternatives = () => {
    const parts = [suffixed()];
    while (take("|")) parts.push(suffixed());
    return parts.join(" | ");
  };
  const suffixed = () => {
    let type = primary();
    for (skip(); text.startsWith("[]", pos); skip()) {
      pos += 2;
      type += "[]";
    }
    return type;
  };
  const primary = () => {
    skip();
    if (take("[")) {
      const items = [alternatives()];
      while (take(",")) items.push(alternatives());
      if (!take("]")) fail("a tuple ends with ]");
      return `[${items.join(", ")}]`;
    }
    if (take("'")) {
      const end = text.indexOf("'", pos);
      if (end < 0) fail("a literal ends with '");
      const literal = text.slice(pos, end);
      pos = end + 1;
      return JSON.stringify(literal);
    }
    const name = /^[A-Za-z0-9_]+/.exec(text.slice(pos))?.[0];
    if (!name) fail("expected a type");
    pos += name.length;
    if (name in PRIMITIVES) return PRIMITIVES[name];
    if (!known.has(name)) fail(`no type ${name} in the list`);
    return name;
  };
  const type = alternatives();
  skip();
  if (pos !== text.length) fail(`unexpected \`${text.slice(pos)}\``);
  return type;
}

/** The doc comment of a note of the list, as lines (none without a note). */
function comment(note, indent = "") {
  return note ? [`${indent}/** ${note} */`] : [];
}

/** The text of src/core/page-commands.ts for the parsed list. */
export async function pageCommandsModule(list) {
  const known = new Set(Object.keys(list.types));
  const notes = list.notes ?? {};
  const ts = (text) => typeScriptType(text, known);
  const out = [
    "// The core's commands, their arguments and results, and its events, made from",
    "// bridge/page_commands.json by `npm run commands` in ui/. Do not edit: change",
    "// the list, run the command, and commit both.",
    "",
  ];

  for (const [name, definition] of Object.entries(list.types)) {
    out.push(...comment(notes[name]));
    if (typeof definition === "string") {
      out.push(`export type ${name} = ${ts(definition)};`, "");
      continue;
    }
    out.push(`export interface ${name} {`);
    for (const [rawKey, type] of Object.entries(definition)) {
      const key = rawKey.replace(/\?$/, "");
      out.push(...comment(notes[`${name}.${key}`], "  "));
      out.push(`  ${key}${rawKey.endsWith("?") ? "?" : ""}: ${ts(type)};`);
    }
    out.push("}", "");
  }

  out.push(
    "/** Each command: the arguments it takes (one that may be null may be left out) and the result it answers with. */",
    "export interface PageCommands {",
  );
  for (const [name, { args, result }] of Object.entries(list.commands)) {
    const fields = Object.entries(args).map(([key, type]) => {
      const typed = ts(type);
      return `${key}${typed.split(" | ").includes("null") ? "?" : ""}: ${typed}`;
    });
    out.push(...comment(notes[name], "  "));
    const argsType = fields.length ? `{ ${fields.join("; ")} }` : "Record<string, never>";
    out.push(`  ${JSON.stringify(name)}: { args: ${argsType}; result: ${ts(result)} };`);
  }
  out.push("}", "");

  out.push("/** Each event the core sends the page, with its payload. */", "export interface PageEvents {");
  for (const [name, payload] of Object.entries(list.events)) {
    out.push(...comment(notes[name], "  "));
    out.push(`  ${JSON.stringify(name)}: ${ts(payload)};`);
  }
  out.push("}", "");

  out.push(
    "export type CommandName = keyof PageCommands;",
    'export type CommandArgs<Name extends CommandName> = PageCommands[Name]["args"];',
    'export type CommandResult<Name extends CommandName> = PageCommands[Name]["result"];',
    "export type EventName = keyof PageEvents;",
  );

  const text = out.join("\n") + "\n";
  const options = (await prettier.resolveConfig(MODULE_PATH)) ?? {};
  return prettier.format(text, { ...options, filepath: MODULE_PATH });
}

export function readList() {
  return JSON.parse(readFileSync(LIST_PATH, "utf8"));
}

export function readModule() {
  return readFileSync(MODULE_PATH, "utf8");
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  writeFileSync(MODULE_PATH, await pageCommandsModule(readList()));
  console.log(`wrote ${MODULE_PATH}`);
}
