import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import preact from "@preact/preset-vite";
import tailwindcss from "@tailwindcss/vite";

/**
 * Links every bundled font from the document head as a preload, after the
 * script and style sheet. Otherwise the fonts are asked for only once the first
 * layout finds text that needs them, and that layout first resolves fallback
 * fonts for every weight: the slowest part of the first frame.
 */
function preloadFonts(): Plugin {
  return {
    name: "sorvane-preload-fonts",
    transformIndexHtml: {
      order: "post",
      handler(_html, context) {
        const fonts = Object.keys(context.bundle ?? {})
          .filter((file) => file.endsWith(".woff2"))
          .sort();
        return fonts.map((file) => ({
          tag: "link",
          attrs: { rel: "preload", as: "font", type: "font/woff2", crossorigin: "", href: `./${file}` },
          injectTo: "head" as const,
        }));
      },
    },
  };
}

// The built files are embedded into the native program, so the output is one
// script, one style sheet and the document, with fonts and images beside them.
export default defineConfig({
  plugins: [preact(), tailwindcss(), preloadFonts()],
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: "assets/index.js",
        chunkFileNames: "assets/[name].js",
        assetFileNames: "assets/[name][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    // The style sheet as text for the tests that read it (other CSS stays out of the tests).
    css: { include: [/styles\.css/] },
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
