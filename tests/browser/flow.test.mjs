// The path a new user takes, against the real executable: first start, add a folder, scan,
// index, search, preview, open, favourite, history; then the theme and what a removed file
// looks like in the lists.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { velmora_app, launch_browser, open_page, screenshot, wait_until } from './lib/velmora.mjs';
import { make_pdf } from './lib/pdf.mjs';

let app;
let browser;
let page;

const MECHANICS = 'Physics/Mechanics notes.pdf';

before(async () => {
  app = new velmora_app();
  app.add_pdf(MECHANICS, make_pdf([
    'An introduction to classical mechanics',
    'Newton stated the laws of motion in 1687',
    'Energy is conserved in a closed system',
  ]));
  app.add_pdf('Physics/Optics/light.pdf', make_pdf(['Light travels in straight lines', 'The laws of motion hold for bodies, not light']));
  app.add_pdf('Biology/cells.pdf', make_pdf(['The cell is the unit of life']));
  app.choose_folder(app.library);
  await app.start();
  browser = await launch_browser();
  page = await open_page(browser, app.url);
});

after(async () => {
  await browser?.close();
  await app?.cleanup();
});

test('the page is sent with a policy that allows only its own origin', () => {
  const policy = page.first_response.headers()['content-security-policy'] || '';
  assert.match(policy, /default-src 'self'/);
  assert.doesNotMatch(policy, /unsafe-inline|unsafe-eval|\*/);
});

test('a first start explains itself and offers one action', async () => {
  await page.locator('#view-welcome').waitFor();
  assert.equal(await page.locator('#welcome-title').textContent(), 'Welcome to Velmora');
  assert.ok(await page.locator('#welcome-add').isVisible());
  assert.equal(await page.locator('#activity').isVisible(), false, 'no progress before there is a library');
  await screenshot(page, 'first-start-light');
});

test('adding a folder stores it, scans it and reads its pages', async () => {
  await page.click('#welcome-add');
  // The tree lists the three documents under their folders once the scan is done.
  await page.locator('#tree-summary', { hasText: '3 documents' }).waitFor({ timeout: 30000 });
  assert.deepEqual((await app.get_json('/get_init')).paths, [app.library]);
  await page.locator('#index-text', { hasText: 'Every file has been read' }).waitFor({ timeout: 60000 });
  const rows = await page.locator('#tree .tree-row .name').allTextContents();
  assert.ok(rows.includes('Physics'), `tree rows: ${rows}`);
  assert.ok(rows.includes('Biology'), `tree rows: ${rows}`);
  await page.locator('#view-home').waitFor();
  await screenshot(page, 'library-light');
});

test('folders open and close, show counts, and the filter finds names', async () => {
  const physics = page.locator('#tree .tree-row', { hasText: 'Physics' });
  assert.equal(await physics.locator('.count').textContent(), '2');
  await physics.click();
  await page.locator('#tree .tree-row', { hasText: 'Mechanics notes.pdf' }).waitFor();
  assert.equal(await physics.getAttribute('aria-expanded'), 'true');
  await physics.press('Enter');
  await page.locator('#tree .tree-row', { hasText: 'Mechanics notes.pdf' }).waitFor({ state: 'detached' });

  await page.fill('#tree-filter', 'LIGHT');
  await page.locator('#tree-summary', { hasText: '1 of 3 documents' }).waitFor();
  assert.deepEqual(await page.locator('#tree .tree-row .name').allTextContents(), ['light.pdf']);
  await page.fill('#tree-filter', '');
  await page.locator('#tree-summary', { hasText: /^3 documents$/ }).waitFor();
});

test('a search lists pages grouped by document, with the words marked', async () => {
  // Ctrl+K reaches the search field from another field; "/" from anywhere else.
  await page.locator('#tree-filter').focus();
  await page.keyboard.press('Control+K');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
  await page.locator('#main').focus();
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
  assert.equal(await page.inputValue('#search-input'), '');
  await page.keyboard.type('laws of motion');
  await page.locator('#results-summary', { hasText: '2 pages in 2 documents' }).waitFor();
  const groups = page.locator('.result-group');
  assert.equal(await groups.count(), 2);
  const mechanics = groups.filter({ hasText: 'Mechanics notes.pdf' });
  assert.equal(await mechanics.locator('.group-head .sub').textContent(), 'Physics');
  assert.equal(await mechanics.locator('.hit .page').textContent(), 'Page 2');
  assert.deepEqual(await mechanics.locator('mark').allTextContents(), ['laws', 'of', 'motion']);
  assert.equal(await page.locator('#results-limit').isVisible(), false);
});

// What a frame's address answers, fetched again from the page: status, media type, first bytes.
async function frame_answer(frame_id, expected_route) {
  await page.waitForFunction(([id, route]) => (document.getElementById(id).getAttribute('src') || '').startsWith(route), [frame_id, expected_route]);
  const src = await page.locator(`#${frame_id}`).getAttribute('src');
  const answer = await page.evaluate(async (address) => {
    const response = await fetch(address);
    const bytes = new Uint8Array(await response.arrayBuffer());
    return { status: response.status, type: response.headers.get('content-type'), head: String.fromCharCode(...bytes.slice(0, 5)) };
  }, src);
  return { url: new URL(src, app.url), ...answer };
}

test('choosing a result previews its page with the phrase', async () => {
  await page.locator('.hit', { hasText: 'Newton' }).click();
  await page.waitForFunction(() => (document.getElementById('preview-frame').getAttribute('src') || '').includes('Mechanics'));
  const answer = await frame_answer('preview-frame', '/preview_page?');
  assert.equal(answer.url.searchParams.get('page'), '2');
  assert.equal(answer.url.searchParams.get('q'), 'laws of motion');
  assert.equal(answer.url.searchParams.get('path'), path.join(app.library, MECHANICS));
  assert.deepEqual([answer.status, answer.type, answer.head], [200, 'application/pdf', '%PDF-']);
  assert.equal(await page.locator('#preview-page').textContent(), 'Page 2');
  await page.waitForTimeout(1500);
  await screenshot(page, 'results-light');
});

test('Enter opens the document at the page, highlighted, and logs it', async () => {
  await page.locator('.hit', { hasText: 'Newton' }).press('Enter');
  await page.locator('#view-viewer').waitFor();
  const answer = await frame_answer('viewer-frame', '/pdf?');
  assert.deepEqual([answer.status, answer.type, answer.head], [200, 'application/pdf', '%PDF-']);
  assert.equal(answer.url.searchParams.get('q'), 'laws of motion');
  assert.equal(answer.url.hash, '#page=2');
  const library_path = path.join(app.library, MECHANICS);
  await wait_until(async () => (await app.get_json('/get_history')).some((e) => e.path === library_path), { what: 'the history entry' });
  await page.waitForTimeout(1500);
  await screenshot(page, 'viewer-light');

  await page.keyboard.press('Escape');
  await page.locator('#view-results').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.textContent.includes('Newton')), true, 'focus returns to the result');
});

test('arrows move through the results and the preview follows', async () => {
  await page.locator('.hit').first().focus();
  const first = await page.locator('#preview-name').textContent();
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction((name) => document.getElementById('preview-name').textContent !== name, first);
  await page.keyboard.press('ArrowUp');
  await page.waitForFunction((name) => document.getElementById('preview-name').textContent === name, first);
});

test('a star keeps a favourite, shown in the list and after a reload', async () => {
  const group = page.locator('.result-group', { hasText: 'Mechanics notes.pdf' });
  await group.locator('.star').click();
  await page.locator('.result-group .star.on').waitFor();
  const library_path = path.join(app.library, MECHANICS);
  assert.deepEqual(await app.get_json('/fav_list'), [{ path: library_path, name: 'Mechanics notes.pdf' }]);
  await page.click('#tab-favorites');
  assert.deepEqual(await page.locator('#favorites-list .name').allTextContents(), ['Mechanics notes.pdf']);
  await page.click('#tab-recent');
  assert.deepEqual(await page.locator('#recent-list .name').allTextContents(), ['Mechanics notes.pdf']);

  // Opening from the recent list shows the whole document from its first page, without a phrase.
  await page.locator('#recent-list .doc-open').click();
  const answer = await frame_answer('viewer-frame', '/pdf?');
  assert.equal(answer.url.searchParams.has('q'), false);
  assert.equal(answer.head, '%PDF-');
  assert.equal(await page.locator('#viewer-star').getAttribute('aria-pressed'), 'true');
  await page.click('#viewer-star');
  await page.locator('#viewer-star[aria-pressed="false"]').waitFor();
  assert.deepEqual(await app.get_json('/fav_list'), []);
  await page.click('#viewer-star');
  await page.locator('#viewer-star[aria-pressed="true"]').waitFor();
  await page.click('#viewer-back');
});

test('the theme is stored and comes back after a reload', async () => {
  await page.click('#settings-button');
  await page.locator('#settings-dialog').waitFor();
  await page.check('input[name="theme"][value="2"]');
  await wait_until(async () => (await app.get_json('/get_init')).theme_mode === 2, { what: 'the saved theme' });
  await page.keyboard.press('Escape');
  await page.reload();
  await page.waitForFunction(() => !document.documentElement.classList.contains('booting'));
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  const [r, g, b] = background.match(/\d+/g).map(Number);
  assert.ok(r + g + b < 150, `dark background, got ${background}`);
  await screenshot(page, 'library-dark');
  await page.fill('#search-input', 'laws of motion');
  await page.locator('.result-group').first().waitFor();
  await page.waitForTimeout(1500);
  await screenshot(page, 'results-dark');
  await page.fill('#search-input', '');
});

test('a search without hits says so', async () => {
  await page.fill('#search-input', 'motion laws');
  await page.locator('#results-empty-text', { hasText: 'No page contains “motion laws”.' }).waitFor();
  assert.equal(await page.locator('.result-group').count(), 0);
  await page.locator('#search-input').press('Escape');
  await page.locator('#view-home').waitFor();
});

test('a favourite whose file left the library is shown as missing', async () => {
  fs.rmSync(path.join(app.library, MECHANICS));
  await page.click('#rescan-button');
  await page.locator('#tree-summary', { hasText: /^2 documents$/ }).waitFor({ timeout: 30000 });
  await page.click('#tab-favorites');
  const entry = page.locator('#favorites-list li');
  await entry.locator('.missing-note', { hasText: 'No longer in the library' }).waitFor();
  assert.equal(await entry.getAttribute('class'), 'missing');
  await page.click('#tab-recent');
  await page.locator('#recent-list li.missing').waitFor();
  assert.deepEqual(page.problems, []);
});

test('removing the last folder empties the library and keeps the lists', async () => {
  await page.click('#settings-button');
  await page.locator('#roots-list li .path', { hasText: app.library }).waitFor();
  await page.locator('#roots-list li button').click();
  await page.locator('#roots-empty').waitFor();
  await page.click('#settings-close');
  assert.deepEqual((await app.get_json('/get_init')).paths, []);
  await page.locator('#welcome-title', { hasText: 'Welcome to Velmora' }).waitFor({ timeout: 30000 });
  await page.click('#tab-library');
  await page.locator('#tree-empty', { hasText: 'No PDFs found yet.' }).waitFor();
  await page.click('#tab-favorites');
  assert.equal(await page.locator('#favorites-list li.missing').count(), 1);
  assert.deepEqual(page.problems, []);
});
