// The generator's functions as the page's tests use them.
export const LIST_PATH: string;
export const MODULE_PATH: string;
export function typeScriptType(text: string, known: Set<string>): string;
export function pageCommandsModule(list: unknown): Promise<string>;
export function readList(): unknown;
export function readModule(): string;
