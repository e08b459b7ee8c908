// Builds the extension for each browser family into dist/<browser>/: the
// bundled background script, the block page and the manifest that browser
// wants (its own permissions added to the common ones).
import { build } from "esbuild";
import { copyFile, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2] ?? join(here, "dist");
// The version is written once, in the top-level CMakeLists.txt's project().
const cmakeLists = await readFile(join(here, "..", "..", "CMakeLists.txt"), "utf8");
const version = /project\(sorvane VERSION ([0-9.]+)/.exec(cmakeLists)?.[1];
if (!version) throw new Error("no project version in CMakeLists.txt");
const { chromium, firefox, ...common } = JSON.parse(
  await readFile(join(here, "manifest.base.json"), "utf8"),
);

await rm(out, { recursive: true, force: true });
for (const [browser, specific] of Object.entries({ chromium, firefox })) {
  const folder = join(out, browser);
  await mkdir(folder, { recursive: true });
  for (const script of ["background", "blocked"]) {
    await build({
      entryPoints: [join(here, "src", `${script}.ts`)],
      outfile: join(folder, `${script}.js`),
      bundle: true,
      format: "iife",
      target: browser === "chromium" ? "chrome116" : "firefox115",
      logLevel: "warning",
    });
  }
  await copyFile(join(here, "src", "blocked.html"), join(folder, "blocked.html"));
  const permissions = [...common.permissions, ...(specific.permissions ?? [])];
  const manifest = { ...common, version, ...specific, permissions };
  await writeFile(join(folder, "manifest.json"), JSON.stringify(manifest, null, 2) + "\n");
}
