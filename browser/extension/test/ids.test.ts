// The extension ids the native host's manifests allow must be the ones the
// browsers give this extension.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const manifest = JSON.parse(readFileSync(join(__dirname, "..", "manifest.base.json"), "utf8"));
const contract = JSON.parse(readFileSync(join(__dirname, "..", "..", "..", "contract", "contract.json"), "utf8"));

// Chromium's id: the first 32 hex digits of the public key's SHA-256, each
// digit 0-f written as a letter a-p.
function chromiumId(base64Key: string): string {
  const digest = createHash("sha256").update(Buffer.from(base64Key, "base64")).digest("hex");
  return [...digest.slice(0, 32)]
    .map((digit) => String.fromCharCode(97 + parseInt(digit, 16)))
    .join("");
}

describe("extension ids", () => {
  it("Chromium's id comes from the manifest's public key", () => {
    expect(contract.extension.chromium_id).toBe(chromiumId(manifest.chromium.key));
  });

  it("Firefox's id is the manifest's", () => {
    expect(contract.extension.firefox_id).toBe(manifest.firefox.browser_specific_settings.gecko.id);
  });

  it("the manifest carries a public key only", () => {
    expect(JSON.stringify(manifest)).not.toMatch(/PRIVATE/);
    expect(Buffer.from(manifest.chromium.key, "base64").length).toBeGreaterThan(250);
  });
});
