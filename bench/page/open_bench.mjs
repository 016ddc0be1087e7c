#!/usr/bin/env node
// How soon a large library is usable when the window opens, against the real executable:
// generates the tree file of N documents (100,000 by default), starts velmora, and prints the
// milliseconds from asking for the page to the tree shown (its count and its first folder) and a
// search answered: first for the page opened as soon as velmora listens after a start that found
// no compressed list kept (it is made at start-up, while the page opens), then with the list
// kept; then the "/library_list" and "/get_tree" answers' size and time for each coding.
// Usage: bench/page/open_bench.mjs [document count]
// (needs a build in build/ and tests/browser's npm packages).

import path from 'node:path';
import { fileURLToPath } from 'node:url';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
process.env.VELMORA_BUILD_DIR ||= path.join(top, 'build');
const { velmora_app, launch_browser } = await import(`${top}/tests/browser/lib/velmora.mjs`);
const { big_library_documents, write_tree_file } =
  await import(`${top}/tests/browser/lib/big_library.mjs`);
const count = Number(process.argv[2] || 100000);

const app = new velmora_app();
const browser = await launch_browser();
try {
  await app.start();
  await app.build_library();
  await app.stop();
  write_tree_file(path.join(app.appdata, 'Velmora_Data', 'tree.json'),
    big_library_documents(app.library, count));
  await app.start();
  const shown = new Intl.NumberFormat('en').format(count);
  for (const round of ['first page, compressed list made at start-up', 'compressed list kept']) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    // The library folder holds none of those files: the page's scan is answered here.
    await context.route('**/scan_start', (route) =>
      route.fulfill({ contentType: 'application/json', body: '{"status": "started"}' }));
    const page = await context.newPage();
    const start = Date.now();
    await page.goto(app.url);
    await page.locator('#tree-summary', { hasText: `${shown} documents` })
      .waitFor({ timeout: 120000 });
    await page.locator('.tree-row', { hasText: 'Shelf 00' }).waitFor({ timeout: 120000 });
    const tree_ms = Date.now() - start;
    // Where the time went, from the page's own clock (its zero is the navigation's start).
    const parts = await page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      const list = performance.getEntriesByType('resource')
        .find((entry) => entry.name.includes('/library_list'));
      return {
        html: nav.responseEnd, dom_ready: nav.domContentLoadedEventEnd,
        list_asked: list?.startTime, list_first_byte: list?.responseStart,
        list_received: list?.responseEnd, now: performance.now(),
      };
    });
    const ms = (value) => (value === undefined ? '-' : Math.round(value));
    console.log(`  page clock: html ${ms(parts.html)}, modules run ${ms(parts.dom_ready)}, ` +
      `list asked ${ms(parts.list_asked)}, first byte ${ms(parts.list_first_byte)}, ` +
      `received ${ms(parts.list_received)}, tree seen by the test ${ms(parts.now)}`);
    await page.fill('#search-input', 'some phrase');
    await page.locator('#results-empty-text', { hasText: 'No page contains' }).waitFor();
    console.log(`${round}: tree of ${shown} shown after ${tree_ms} ms, search answered after ` +
      `${Date.now() - start} ms`);
    await context.close();
  }
  for (const route of ['/library_list', '/get_tree']) {
    for (const coding of ['gzip, deflate, br', 'br', 'identity']) {
      const start = Date.now();
      const response = await fetch(`${app.url}${route}`, { headers: { 'Accept-Encoding': coding } });
      await response.arrayBuffer();
      console.log(`${route} asking for "${coding}": ${response.headers.get('content-encoding') ||
        'plain'}, ${response.headers.get('content-length')} bytes sent, ${Date.now() - start} ms`);
    }
  }
} finally {
  await browser.close();
  await app.cleanup();
}
