// Searching as search-engine users do, against the real executable: words in any order, counts
// of matching pages per document, more documents on request, the exact phrases and excluded
// words as typed, a Hebrew word found and marked in its prefixed form, in the snippet, the
// preview and the whole document, a document found by its title, and a misspelt word given the
// spelling of the library.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { velmora_app, launch_browser, open_page, screenshot } from './lib/velmora.mjs';
import { make_pdf } from './lib/pdf.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const HEBREW = 'מעבדה/word365-lab-exercise.pdf';
// "physics": the file has it only as "לפיסיקה" ("of physics"), with a prefix letter.
const PHYSICS = 'פיסיקה';
const OF_PHYSICS = 'לפיסיקה';
const DOCUMENTS = 23;

let app;
let browser;
let page;

before(async () => {
  app = new velmora_app();
  app.add_pdf(HEBREW, fs.readFileSync(path.join(here, '..', 'fixtures', 'hebrew',
    'word365-lab-exercise.pdf')));
  for (let i = 1; i <= DOCUMENTS; i += 1) {
    const pages = ['tape drives and their controllers', `page two of report ${i}`];
    if (i === 7) pages.push('the tape controller', 'old tape controller notes');
    app.add_pdf(`Reports/report ${String(i).padStart(2, '0')}.pdf`, make_pdf(pages));
  }
  // A document whose title stands on none of its pages.
  app.add_pdf('Manuals/handbook.pdf',
    make_pdf(['margins and rules'], { Title: 'Geometric optics handbook' }));
  await app.start();
  await app.build_library();
  page = await open_page(browser ??= await launch_browser(), app.url);
  await page.locator('#tree-summary', { hasText: `${DOCUMENTS + 2} documents` }).waitFor();
});

after(async () => {
  await browser?.close();
  await app?.cleanup();
});

async function search_for(text) {
  const answered = page.waitForResponse((response) => {
    const url = new URL(response.url());
    return url.pathname === '/find' && url.searchParams.get('q') === text;
  });
  await page.fill('#search-input', text);
  await answered;
  await page.locator('.result-group').first().waitFor();
}

// What a frame's address answers, fetched again: its parameters and its highlight annotations.
async function frame_highlights(frame_id, route) {
  await page.waitForFunction(([id, prefix]) =>
    (document.getElementById(id).getAttribute('src') || '').startsWith(prefix), [frame_id, route]);
  const src = await page.locator(`#${frame_id}`).getAttribute('src');
  const highlights = await page.evaluate(async (address) => {
    const bytes = new Uint8Array(await (await fetch(address)).arrayBuffer());
    let text = '';
    for (const byte of bytes) text += String.fromCharCode(byte);
    return (text.match(/\/Highlight\b/g) || []).length;
  }, src);
  return { url: new URL(src, app.url), highlights };
}

test('words apart are found, each document once with its count, more on request', async () => {
  // The words as typed: "controller" stands on the phrase's page, "controllers" on the others.
  await search_for('controller tape');
  const summary = `${DOCUMENTS + 2} pages in ${DOCUMENTS} documents`;
  await page.locator('#results-summary', { hasText: summary }).waitFor();
  assert.equal(await page.locator('.result-group').count(), 20);
  const seventh = page.locator('.result-group', { hasText: 'report 07.pdf' });
  assert.equal(await seventh.locator('.group-head .count').textContent(), '3 pages');
  // The phrase ranks first: the document that holds it, and its page first.
  assert.equal(await page.locator('.result-group .label .name').first().textContent(),
    'report 07.pdf');
  assert.deepEqual(await seventh.locator('.hit').first().locator('mark').allTextContents(),
    ['tape', 'controller']);

  const more = page.locator('#results-more');
  assert.equal(await more.isVisible(), true);
  await page.locator('.hit').nth(2).click();
  await more.click();
  await page.locator('.result-group').nth(DOCUMENTS - 1).waitFor();
  assert.equal(await page.locator('.result-group').count(), DOCUMENTS);
  await page.locator('#results-more').waitFor({ state: 'hidden' });
  assert.equal(await page.locator('.hit.selected').count(), 1, 'the chosen page stays chosen');
  const names = await page.locator('.result-group .label .name').allTextContents();
  assert.equal(new Set(names).size, DOCUMENTS, 'each document once');
});

test('the exact phrase and the excluded words are shown as typed', async () => {
  await search_for('tape "the tape controller" -old');
  await page.locator('#results-summary', { hasText: '1 page in 1 document' }).waitFor();
  const terms = page.locator('#results-terms');
  assert.equal(await terms.isVisible(), true);
  assert.deepEqual(await terms.locator('.term').allTextContents(),
    ['Exact phrase: “the tape controller”', 'Without: old']);
  assert.equal(await page.locator('.hit .page').textContent(), 'Page 3');
});

test('a Hebrew word is found in its prefixed form and marked so everywhere', async () => {
  // The phrase search finds the word only as typed, and the file has it only with its prefix.
  assert.deepEqual(await app.get_json(`/search?q=${encodeURIComponent(PHYSICS)}`), []);
  await search_for(PHYSICS);
  await page.locator('#results-summary', { hasText: '2 pages in 1 document' }).waitFor();
  const first = page.locator('.hit').first();
  assert.deepEqual(await first.locator('mark').allTextContents(), [OF_PHYSICS]);
  assert.equal(await first.locator('.snippet').evaluate((e) => e.matches(':dir(rtl)')), true);

  await first.click();
  const preview = await frame_highlights('preview-frame', '/preview_page?');
  assert.equal(preview.url.searchParams.get('find'), PHYSICS);
  assert.ok(preview.highlights >= 1, `highlights in the preview: ${preview.highlights}`);
  await page.waitForTimeout(1000);
  await screenshot(page, 'find-hebrew-prefixed');

  await first.press('Enter');
  const whole = await frame_highlights('viewer-frame', '/pdf?');
  assert.equal(whole.url.searchParams.get('find'), PHYSICS);
  assert.ok(whole.highlights >= 2, `highlights in the document: ${whole.highlights}`);
  await page.click('#viewer-back');
  assert.deepEqual(page.problems, []);
});

test('a document is found by its title, and a misspelt word is offered the library\'s spelling',
  async () => {
    await search_for('geometric handbook');
    const group = page.locator('.result-group').first();
    await group.locator('.label .name', { hasText: 'handbook.pdf' }).waitFor();
    assert.equal(await group.locator('.matched').textContent(), 'Title: Geometric optics handbook');
    assert.equal(await group.locator('.group-head .count').textContent(), 'not on its pages');
    assert.equal(await page.locator('#results-summary').textContent(), '1 document');
    assert.equal(await group.locator('.hit .page').textContent(), 'Page 1');
    await group.locator('.hit').click();
    const preview = await frame_highlights('preview-frame', '/preview_page?');
    assert.equal(preview.url.searchParams.get('page'), '1');
    await screenshot(page, 'find-by-title');

    const answered = page.waitForResponse((response) =>
      new URL(response.url()).searchParams.get('q') === 'contrllers');
    await page.fill('#search-input', 'contrllers');
    await answered;
    const suggestion = page.locator('#results-suggestion');
    await suggestion.locator('button', { hasText: 'controllers' }).waitFor();
    await screenshot(page, 'find-did-you-mean');
    assert.equal(await suggestion.textContent(), 'Did you mean controllers');
    await suggestion.locator('button').click();
    await page.locator('#results-summary', { hasText: `in ${DOCUMENTS} documents` }).waitFor();
    assert.equal(await page.inputValue('#search-input'), 'controllers');
    assert.equal(await suggestion.isVisible(), false);
    assert.deepEqual(page.problems, []);
  });
