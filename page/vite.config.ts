// Builds the page into dist/: one index.html, one script and one style sheet with fixed
// names, so the host can embed exactly these three files. Nothing is split off or loaded
// later, and no inline script is emitted (the page's content security policy forbids it).
import { defineConfig } from 'vitest/config';

export default defineConfig({
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'safari15',
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    sourcemap: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/index.js',
        assetFileNames: 'assets/index[extname]',
        inlineDynamicImports: true,
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    watch: false,
    // Rendering tests wait on jsdom; on a machine busy with builds (two test runs side by
    // side, say) a few take tens of seconds. The bound only ends a hang.
    testTimeout: 120000,
    setupFiles: ['src/testing/yieldBetweenTests.ts'],
  },
});
