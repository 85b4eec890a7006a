import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

export default defineConfig({
  plugins: [svelte()],
  // The launcher serves the page from its own site root.
  base: '/',
  build: {
    // Pictures and the font stay separate files, as the launcher serves them.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1024,
  },
  // Under Vitest, Svelte must resolve to its browser build to mount components.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.js'],
  },
});
