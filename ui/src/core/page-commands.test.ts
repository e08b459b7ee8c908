// @vitest-environment node
import { describe, expect, it } from "vitest";
import { pageCommandsModule, readList, readModule } from "../../scripts/page-commands.mjs";

describe("the page's command types", () => {
  it("are what the command list bridge/page_commands.json makes now", async () => {
    const made = await pageCommandsModule(readList());
    expect(
      readModule(),
      "src/core/page-commands.ts is out of date with bridge/page_commands.json: run `npm run commands` in ui/ and commit both",
    ).toBe(made);
  });
});
