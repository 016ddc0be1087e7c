// Searching Hebrew in real PDFs whose producers place its glyphs in different ways: Word 365 in
// visual order (lines read backwards in MuPDF's own text), LuaTeX in reading order without word
// spaces, XeLaTeX in visual order without word spaces. The index holds every page in reading
// order, so a phrase typed as it reads is found by the server directly, the results read in
// reading order, and the preview and the document carry its highlights.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { velmora_app, launch_browser, open_page, screenshot } from './lib/velmora.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixture = (name) => fs.readFileSync(path.join(here, '..', 'fixtures', 'hebrew', name));

// phrase: typed in reading order; backwards: the same as MuPDF's own text reads it from a
// visual-order file, which the index no longer holds; pages: pages that hold it; shown: the
// page whose snippet shows it (a table of contents may cut it off).
const DOCUMENTS = [
  { name: 'Word 365', path: 'מעבדה/word365-lab-exercise.pdf', file: 'word365-lab-exercise.pdf',
    phrase: 'הפקולטה לפיסיקה', backwards: 'הקיסיפל הטלוקפה', pages: [1, 2], shown: 1 },
  { name: 'LuaTeX', path: 'ספרים/lualatex-book-example.pdf', file: 'lualatex-book-example.pdf',
    phrase: 'ספר בדיקה לתבנית', backwards: 'תינבתל הקידב רפס', pages: [1], shown: 1 },
  { name: 'XeLaTeX', path: 'סיכומים/xelatex-calculus-summary.pdf',
    file: 'xelatex-calculus-summary.pdf',
    phrase: 'פונקציות קדומות', backwards: 'תומודק תויצקנופ', pages: [1, 3], shown: 3 },
];

let app;
let browser;
let page;

before(async () => {
  app = new velmora_app();
  for (const document of DOCUMENTS) app.add_pdf(document.path, fixture(document.file));
  await app.start();
  browser = await launch_browser();
  page = await open_page(browser, app.url, { locale: 'he-IL' });
  await page.evaluate(async (root) => {
    await fetch('/update_paths', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ paths: [root] }),
    });
  }, app.library);
  await page.reload();
  await page.click('#rescan-button');
  await page.locator('#tree-summary', { hasText: /^3 מסמכים$/ }).waitFor({ timeout: 30000 });
  // Asked from here: Playwright's waitForFunction takes a promise for a true value.
  const deadline = Date.now() + 60000;
  for (;;) {
    const status = await app.get_json('/index_status');
    if (status.done && !status.is_indexing && status.processed === DOCUMENTS.length) break;
    if (Date.now() > deadline) throw new Error(`indexing did not end: ${JSON.stringify(status)}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
});

after(async () => {
  await browser?.close();
  await app?.cleanup();
});

// What a frame's address answers, fetched again from the page: its query and the number of
// highlight annotations in its bytes.
async function frame_highlights(frame_id, route) {
  await page.waitForFunction(([id, prefix]) =>
    (document.getElementById(id).getAttribute('src') || '').startsWith(prefix), [frame_id, route]);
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

// The queries the page sends to "/find" while `act` runs and until `done` resolves.
async function searches_during(act) {
  const queries = [];
  const listener = (request) => {
    const url = new URL(request.url());
    if (url.pathname === '/find') queries.push(url.searchParams.get('q'));
  };
  page.on('request', listener);
  try {
    await act();
  } finally {
    page.off('request', listener);
  }
  return queries;
}

async function search_for(phrase) {
  const answered = page.waitForResponse((response) => {
    const url = new URL(response.url());
    return url.pathname === '/find' && url.searchParams.get('q') === phrase;
  });
  await page.fill('#search-input', phrase);
  await answered;
  await page.locator('.hit').first().waitFor();
}

test('the server finds each phrase as it reads, and no longer in its backwards form', async (t) => {
  for (const { name, path: library_path, phrase, backwards, pages, shown } of DOCUMENTS) {
    await t.test(name, async () => {
      const found = await app.get_json(`/search?q=${encodeURIComponent(phrase)}`);
      const own = found.filter((result) => result.path.endsWith(library_path));
      const own_pages = JSON.stringify(own.map((result) => result.page));
      for (const number of pages) {
        const found_page = own.some((result) => result.page === number);
        assert.ok(found_page, `page ${number} among ${own_pages}`);
      }
      const snippet = own.find((result) => result.page === shown)?.snippet ?? '';
      assert.ok(snippet.includes(phrase), `snippet in reading order: ${snippet}`);
      const reversed = await app.get_json(`/search?q=${encodeURIComponent(backwards)}`);
      assert.deepEqual(reversed, []);
    });
  }
});

test('a Hebrew phrase is searched once, as typed, and its results read in reading order',
  async (t) => {
  for (const { name, path: library_path, phrase, pages, shown } of DOCUMENTS) {
    await t.test(name, async () => {
      const queries = await searches_during(() => search_for(phrase));
      assert.deepEqual(queries, [phrase]);
      const name = page.locator('.label .name', { hasText: path.basename(library_path) });
      const group = page.locator('.result-group', { has: name });
      // The results of the search before may still be shown while this one's arrive.
      await group.first().waitFor();
      const listed = await group.locator('.hit .page').allTextContents();
      for (const number of pages) {
        assert.ok(listed.includes(`עמוד ${number}`), `page ${number} among ${listed}`);
      }
      const shown_page = page.locator('.page', { hasText: new RegExp(`^עמוד ${shown}$`) });
      const hit = group.locator('.hit', { has: shown_page });
      const snippet = hit.locator('.snippet');
      const text = await snippet.textContent();
      assert.ok(text.includes(phrase), `snippet in reading order: ${text}`);
      const words = phrase.split(' ');
      assert.deepEqual((await hit.locator('mark').allTextContents()).slice(0, words.length), words);
      assert.equal(await snippet.getAttribute('dir'), 'auto');
      assert.equal(await snippet.evaluate((element) => element.matches(':dir(rtl)')), true);
      assert.equal(await page.locator('#results-limit').isVisible(), false);
    });
  }
});

test('the preview and the document are highlighted with the words as typed', async () => {
  const [word] = DOCUMENTS;
  await search_for(word.phrase);
  await page.locator('.hit').first().click();
  const preview = await frame_highlights('preview-frame', '/preview_page?');
  assert.equal(preview.status, 200);
  assert.equal(preview.url.searchParams.get('find'), word.phrase);
  assert.equal(preview.url.searchParams.get('page'), '1');
  assert.ok(preview.highlights >= 1, `highlights in the preview: ${preview.highlights}`);
  await page.waitForTimeout(1500);
  await screenshot(page, 'results-hebrew-word');

  await page.locator('.hit').nth(1).press('Enter');
  const whole = await frame_highlights('viewer-frame', '/pdf?');
  assert.equal(whole.status, 200);
  assert.equal(whole.url.searchParams.get('find'), word.phrase);
  assert.equal(whole.url.hash, '#page=2');
  assert.ok(whole.highlights >= 2, `highlights in the document: ${whole.highlights}`);
  await page.waitForTimeout(1500);
  await screenshot(page, 'viewer-hebrew-word');
  await page.click('#viewer-back');
  assert.deepEqual(page.problems, []);
});

test('a phrase from a file without word spaces is highlighted in its preview', async (t) => {
  for (const document of DOCUMENTS.slice(1)) {
    await t.test(document.name, async () => {
      await search_for(document.phrase);
      const name = page.locator('.label .name', { hasText: path.basename(document.path) });
      const group = page.locator('.result-group', { has: name });
      await group.locator('.hit').first().click();
      const preview = await frame_highlights('preview-frame', '/preview_page?');
      assert.equal(preview.status, 200);
      assert.equal(preview.url.searchParams.get('find'), document.phrase);
      assert.ok(preview.highlights >= 1, `highlights in the preview: ${preview.highlights}`);
    });
  }
});

test('a Latin phrase in a Hebrew document is searched once and highlighted', async () => {
  const queries = await searches_during(() => search_for('numpy as np'));
  assert.deepEqual(queries, ['numpy as np']);
  await page.locator('.hit').first().click();
  const preview = await frame_highlights('preview-frame', '/preview_page?');
  assert.equal(preview.url.searchParams.get('find'), 'numpy as np');
  assert.ok(preview.highlights >= 1, `highlights in the preview: ${preview.highlights}`);
  assert.deepEqual(page.problems, []);
});
