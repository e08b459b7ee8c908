/** Turns a failed command's rejection value into the text shown to the user. */
export function errorText(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "object" && value !== null) {
    const message = (value as { message?: unknown }).message;
    if (typeof message === "string") return message;
    const values = Object.values(value);
    if (values.length === 1 && typeof values[0] === "string") return values[0];
    return JSON.stringify(value);
  }
  return String(value);
}

/** The shorter rule some places use: a string, else its message, else the fallback. */
export function shortErrorText(value: unknown, fallback: string): string {
  if (typeof value === "string") return value;
  if (typeof value === "object" && value !== null) {
    const message = (value as { message?: unknown }).message;
    if (typeof message === "string") return message;
  }
  return fallback;
}
