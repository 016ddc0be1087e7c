// Searching Hebrew in a PDF whose producer stored its lines in visual order (Word 365): a phrase
// typed in reading order finds its pages, reads in reading order in the results, and is
// highlighted in the preview and the document.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { velmora_app, launch_browser, open_page, screenshot } from './lib/velmora.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const WORD_FIXTURE = path.join(here, '..', 'fixtures', 'hebrew', 'word365-lab-exercise.pdf');
const WORD_PATH = 'מעבדה/word365-lab-exercise.pdf';
const PHRASE = 'הפקולטה לפיסיקה';        // the heading of both pages, in reading order
const STORED_PHRASE = 'הקיסיפל הטלוקפה';  // the same as the index holds it

let app;
let browser;
let page;

before(async () => {
  app = new velmora_app();
  app.add_pdf(WORD_PATH, fs.readFileSync(WORD_FIXTURE));
  await app.start();
  browser = await launch_browser();
  page = await open_page(browser, app.url, { locale: 'he-IL' });
  await page.evaluate(async (root) => {
    await fetch('/update_paths', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ paths: [root] }) });
  }, app.library);
  await page.reload();
  await page.click('#rescan-button');
  await page.locator('#tree-summary', { hasText: /^מסמך אחד$/ }).waitFor({ timeout: 30000 });
  await page.waitForFunction(async () => {
    const status = await (await fetch('/index_status')).json();
    return status.done && !status.is_indexing && status.processed === 1;
  }, null, { timeout: 60000, polling: 200 });
});

after(async () => {
  await browser?.close();
  await app?.cleanup();
});

// What a frame's address answers, fetched again from the page: its query and the number of
// highlight annotations in its bytes.
async function frame_highlights(frame_id, route) {
  await page.waitForFunction(([id, prefix]) => (document.getElementById(id).getAttribute('src') || '').startsWith(prefix), [frame_id, route]);
  const src = await page.locator(`#${frame_id}`).getAttribute('src');
  const answer = await page.evaluate(async (address) => {
    const response = await fetch(address);
    const bytes = new Uint8Array(await response.arrayBuffer());
    let text = '';
    for (const byte of bytes) text += String.fromCharCode(byte);
    return { status: response.status, highlights: (text.match(/\/Highlight\b/g) || []).length };
  }, src);
  return { url: new URL(src, app.url), ...answer };
}

test('the server finds the phrase only in its stored, reversed form', async () => {
  assert.deepEqual(await app.get_json(`/search?q=${encodeURIComponent(PHRASE)}`), []);
  const stored = await app.get_json(`/search?q=${encodeURIComponent(STORED_PHRASE)}`);
  assert.deepEqual(stored.map((result) => result.page), [1, 2]);
});

test('a Hebrew phrase typed in reading order finds its pages, and its snippets read in order', async () => {
  const searches = [];
  const listener = (request) => { if (new URL(request.url()).pathname === '/search') searches.push(new URL(request.url()).searchParams.get('q')); };
  page.on('request', listener);
  await page.fill('#search-input', PHRASE);
  await page.locator('.hit').nth(1).waitFor();
  page.off('request', listener);
  assert.deepEqual(searches.sort(), [PHRASE, STORED_PHRASE].sort());

  assert.deepEqual(await page.locator('.hit .page').allTextContents(), ['עמוד 1', 'עמוד 2']);
  const snippets = await page.locator('.hit .snippet').allTextContents();
  for (const snippet of snippets) {
    assert.ok(snippet.includes(PHRASE), `snippet in reading order: ${snippet}`);
    assert.ok(!snippet.includes(STORED_PHRASE), `snippet not backwards: ${snippet}`);
  }
  assert.deepEqual(await page.locator('.hit').first().locator('mark').allTextContents(), ['הפקולטה', 'לפיסיקה']);
  assert.equal(await page.locator('.hit .snippet').first().getAttribute('dir'), 'rtl');
  assert.equal(await page.locator('#results-limit').isVisible(), false);
});

test('the preview and the document are highlighted with the stored form of the phrase', async () => {
  await page.locator('.hit').first().click();
  const preview = await frame_highlights('preview-frame', '/preview_page?');
  assert.equal(preview.status, 200);
  assert.equal(preview.url.searchParams.get('q'), STORED_PHRASE);
  assert.equal(preview.url.searchParams.get('page'), '1');
  assert.ok(preview.highlights >= 1, `highlights in the preview: ${preview.highlights}`);
  await page.waitForTimeout(1500);
  await screenshot(page, 'results-hebrew-word');

  await page.locator('.hit').nth(1).press('Enter');
  const whole = await frame_highlights('viewer-frame', '/pdf?');
  assert.equal(whole.status, 200);
  assert.equal(whole.url.searchParams.get('q'), STORED_PHRASE);
  assert.equal(whole.url.hash, '#page=2');
  assert.ok(whole.highlights >= 2, `highlights in the document: ${whole.highlights}`);
  await page.waitForTimeout(1500);
  await screenshot(page, 'viewer-hebrew-word');
  await page.click('#viewer-back');
  assert.deepEqual(page.problems, []);
});

test('a query without Hebrew letters is searched once, as typed', async () => {
  const searches = [];
  const listener = (request) => { if (new URL(request.url()).pathname === '/search') searches.push(new URL(request.url()).searchParams.get('q')); };
  page.on('request', listener);
  // Both searches of a query leave together, so once one has answered the other has been sent.
  const answered = page.waitForResponse((response) => new URL(response.url()).searchParams.get('q') === 'numpy array');
  await page.fill('#search-input', 'numpy array');
  await answered;
  await page.locator('#results-summary', { hasText: /^עמוד אחד/ }).waitFor();
  page.off('request', listener);
  assert.deepEqual(searches, ['numpy array']);
  await page.locator('.hit').first().click();
  const preview = await frame_highlights('preview-frame', '/preview_page?');
  assert.equal(preview.url.searchParams.get('q'), 'numpy array');
  assert.ok(preview.highlights >= 1, `highlights in the preview: ${preview.highlights}`);
});
