import { defineConfig } from "vite";
import vue from "@vitejs/plugin-vue";

// The program embeds the built files under the paths the page shell names, and its asset
// table is keyed by them, so the three names under /assets/ stay fixed from build to build.
const FILE_NAMES = {
  script: "assets/index-ALP-p1xD.js",
  style: "assets/index-srhYuAv7.css",
  icon: "assets/icon-C-WdgIBv.png",
};

function assetFileName(asset) {
  const name = asset.names?.[0] ?? asset.name ?? "";
  if (name.endsWith(".css")) return FILE_NAMES.style;
  if (name === "icon.png") return FILE_NAMES.icon;
  throw new Error(`No fixed file name for the asset "${name}"`);
}

export default defineConfig({
  plugins: [vue()],
  clearScreen: false,
  // The native program's development runs load the page from here. Vitest's server does not
  // listen, but Vite looks up any host it is given by name (and "localhost" when given none),
  // which fails on a bare system without /etc/hosts.
  server: process.env.VITEST ? { host: "127.0.0.1" } : { host: "localhost", port: 1420, strictPort: true },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    // Keep the icon a file of its own, as the page shell links to it.
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: FILE_NAMES.script,
        chunkFileNames: () => {
          throw new Error("The page is one script module; nothing may split off it");
        },
        assetFileNames: assetFileName,
      },
    },
  },
  test: {
    projects: [
      {
        extends: true,
        test: { name: "component", environment: "jsdom", include: ["tests/component/**/*.test.js"] },
      },
      {
        extends: true,
        test: {
          name: "browser",
          environment: "node",
          include: ["tests/browser/**/*.test.js"],
          testTimeout: 30000,
          hookTimeout: 60000,
        },
      },
    ],
  },
});
