// Builds the page into dist/: one index.html, one script and one style sheet with fixed
// names, so the host can embed exactly these three files. Nothing is split off or loaded
// later, and no inline script is emitted (the page's content security policy forbids it).
import { availableParallelism, cpus } from 'node:os';
import { defineConfig } from 'vitest/config';

// Vitest's test workers report every test to its main process and wait a minute at most
// for its answer, a bound no setting changes: a run whose tests all passed fails when the
// main process falls that far behind. On a machine busy with other work it must not
// compete with a worker on every processor, so the workers leave it one of its own (in a
// watch as in a run, whatever Vitest's default).
const processors = typeof availableParallelism === 'function' ? availableParallelism() : cpus().length;
const testWorkers = Math.max(1, processors - 1);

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
    maxWorkers: testWorkers,
    // Rendering tests wait on jsdom; on a machine busy with builds (two test runs side by
    // side, say) they take many times their usual second or two. The bound only ends a hang.
    testTimeout: 120000,
    setupFiles: ['src/testing/yieldBetweenTests.ts'],
  },
});
