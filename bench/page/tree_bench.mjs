#!/usr/bin/env node
// How the page copes with a large library: serves the real page and static files from the
// source tree, answers "/get_tree" with a generated library (100,000 documents by default) and
// the other routes with empty answers, and prints how long Debian's chromium takes to show it,
// open a folder, filter the flat list and scroll to its end, and how many rows it builds.
// Usage: bench/page/tree_bench.mjs [document count]   (needs tests/browser's npm packages)

import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const { chromium } = createRequire(path.join(top, 'tests', 'browser', 'package.json'))('playwright-core');
const count = Number(process.argv[2] || 100000);

// 100 top folders of 10 subfolders each, documents spread evenly.
function library(n) {
  const root = { name: 'ספרים', type: 'folder', children: [] };
  const flat = [];
  for (let i = 0; i < n; i++) {
    const top_name = `Shelf ${i % 100}`;
    const sub_name = `Box ${Math.floor(i / 100) % 10}`;
    let shelf = root.children[i % 100];
    if (!shelf) { shelf = { name: top_name, type: 'folder', children: [] }; root.children[i % 100] = shelf; }
    let box = shelf.children.find((c) => c.name === sub_name);
    if (!box) { box = { name: sub_name, type: 'folder', children: [] }; shelf.children.push(box); }
    const name = `Document ${i} מסמך.pdf`;
    const p = `/library/${top_name}/${sub_name}/${name}`;
    box.children.push({ name, type: 'file', path: p });
    flat.push({ n: name, p, d: sub_name });
  }
  return JSON.stringify({ tree: root, flat });
}

const tree_text = library(count);
const answers = {
  '/get_tree': tree_text,
  '/get_init': JSON.stringify({ paths: ['/library'], theme_mode: 0 }),
  '/scan_status': JSON.stringify({ is_scanning: false, total_files: count, done: true }),
  '/index_status': JSON.stringify({ is_indexing: false, total_files: 0, processed: 0, current: '', done: false, stop_flag: false }),
  '/fav_list': '[]', '/get_history': '[]', '/heartbeat': '{"status":"ok"}',
};
const types = { '.js': 'text/javascript', '.css': 'text/css', '.ico': 'image/x-icon' };
const server = http.createServer((req, res) => {
  const route = new URL(req.url, 'http://x').pathname;
  if (route === '/') {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Security-Policy': "default-src 'self'" });
    res.end(fs.readFileSync(path.join(top, 'templates', 'index.html')));
  } else if (answers[route]) {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(answers[route]);
  } else if (route.startsWith('/static/') && !route.includes('..')) {
    const file = path.join(top, route.slice(1));
    if (!fs.existsSync(file)) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  } else {
    res.writeHead(404);
    res.end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/`;

const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();

const time = async (what, action) => {
  const start = performance.now();
  await action();
  const ms = performance.now() - start;
  const rows = await page.locator('#tree .tree-row').count();
  console.log(`${what.padEnd(42)} ${ms.toFixed(0).padStart(6)} ms   ${String(rows).padStart(4)} rows built`);
};

console.log(`library of ${count.toLocaleString('en')} documents, tree answer ${(tree_text.length / 1e6).toFixed(1)} MB`);
await time('load and show the library', async () => {
  await page.goto(url);
  await page.locator('#tree-summary', { hasText: /documents/ }).waitFor();
});
await time('open a folder (10 boxes)', async () => {
  await page.locator('#tree .tree-row', { hasText: 'Shelf 7' }).first().click();
  await page.locator('#tree .tree-row', { hasText: 'Box 9' }).waitFor();
});
await time('open a box (100 documents)', async () => {
  await page.locator('#tree .tree-row', { hasText: 'Box 3' }).first().click();
  await page.locator('#tree .tree-row[aria-level="3"]').first().waitFor();
});
await time('filter the flat list ("מסמך", all match)', async () => {
  await page.fill('#tree-filter', 'מסמך');
  await page.locator('#tree-summary', { hasText: ' of ' }).waitFor();
});
await time('scroll to the end of the filtered list', async () => {
  await page.locator('#tree').evaluate((tree) => { tree.scrollTop = tree.scrollHeight; });
  await page.locator('#tree .tree-row', { hasText: `Document ${count - 1} ` }).waitFor();
});
await time('filter to one document', async () => {
  await page.fill('#tree-filter', `Document ${Math.floor(count / 2)} `);
  await page.locator('#tree-summary', { hasText: /^1 of / }).waitFor();
});
const heap = await page.evaluate(() => performance.memory?.usedJSHeapSize);
if (heap) console.log(`page heap in use: ${(heap / 1e6).toFixed(0)} MB`);
await browser.close();
server.close();
