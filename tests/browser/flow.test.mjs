// The path a new user takes, against the real executable: first start, add a folder, scan,
// index, search, preview, open, favourite, history; then the theme and what a removed file
// looks like in the lists. Each test runs its own velmora over its own library.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  velmora_app, launch_browser, open_page, screenshot, wait_until, wait_for_pdf,
} from './lib/velmora.mjs';
import { make_pdf } from './lib/pdf.mjs';

const MECHANICS = 'Physics/Mechanics notes.pdf';
const PHRASE = 'laws of motion';

let browser;

before(async () => { browser = await launch_browser(); });
after(async () => { await browser?.close(); });

// A velmora of its own for test `t`, over three documents in two folders. With `built`, the
// library is already scanned and read (through the routes) when the page opens.
async function open_app(t, { built = true } = {}) {
  const app = new velmora_app();
  t.after(() => app.cleanup());
  app.add_pdf(MECHANICS, make_pdf([
    'An introduction to classical mechanics',
    'Newton stated the laws of motion in 1687',
    'Energy is conserved in a closed system',
  ]));
  app.add_pdf('Physics/Optics/light.pdf',
    make_pdf(['Light travels in straight lines', 'The laws of motion hold for bodies, not light']));
  app.add_pdf('Biology/cells.pdf', make_pdf(['The cell is the unit of life']));
  app.choose_folder(app.library);
  await app.start();
  if (built) await app.build_library();
  const page = await open_page(browser, app.url);
  t.after(() => page.context().close());
  if (built) await page.locator('#tree-summary', { hasText: /^3 documents$/ }).waitFor();
  return { app, page, mechanics: path.join(app.library, MECHANICS) };
}

async function search(page, phrase) {
  await page.fill('#search-input', phrase);
  await page.locator('#results-summary', { hasText: /pages? in/ }).waitFor();
}

// What a frame's address answers, fetched again from the page: status, media type, first bytes.
async function frame_answer(app, page, frame_id, expected_route) {
  await page.waitForFunction(([id, route]) =>
    (document.getElementById(id).getAttribute('src') || '').startsWith(route),
  [frame_id, expected_route]);
  const src = await page.locator(`#${frame_id}`).getAttribute('src');
  const answer = await page.evaluate(async (address) => {
    const response = await fetch(address);
    const bytes = new Uint8Array(await response.arrayBuffer());
    return {
      status: response.status,
      type: response.headers.get('content-type'),
      head: String.fromCharCode(...bytes.slice(0, 5)),
    };
  }, src);
  return { url: new URL(src, app.url), ...answer };
}

test('the page is sent with a policy that allows only its own origin', async (t) => {
  const { page } = await open_app(t, { built: false });
  const policy = page.first_response.headers()['content-security-policy'] || '';
  assert.match(policy, /default-src 'self'/);
  assert.doesNotMatch(policy, /unsafe-inline|unsafe-eval|\*/);
});

test('a first start explains itself and offers one action', async (t) => {
  const { page } = await open_app(t, { built: false });
  await page.locator('#view-welcome').waitFor();
  assert.equal(await page.locator('#welcome-title').textContent(), 'Welcome to Velmora');
  assert.ok(await page.locator('#welcome-add').isVisible());
  assert.equal(await page.locator('#activity').isVisible(), false,
    'no progress before there is a library');
  await screenshot(page, 'first-start-light');
});

test('adding a folder stores it, scans it and reads its pages', async (t) => {
  const { app, page } = await open_app(t, { built: false });
  await page.click('#welcome-add');
  // The tree lists the three documents under their folders once the scan is done.
  await page.locator('#tree-summary', { hasText: '3 documents' }).waitFor({ timeout: 30000 });
  assert.deepEqual((await app.get_json('/get_init')).paths, [app.library]);
  await page.locator('#index-text', { hasText: 'Every file has been read' })
    .waitFor({ timeout: 60000 });
  const rows = await page.locator('#tree .tree-row .name').allTextContents();
  assert.ok(rows.includes('Physics'), `tree rows: ${rows}`);
  assert.ok(rows.includes('Biology'), `tree rows: ${rows}`);
  await page.locator('#view-home').waitFor();
  await screenshot(page, 'library-light');
});

test('folders open and close, show counts, and the filter finds names', async (t) => {
  const { page } = await open_app(t);
  const physics = page.locator('#tree .tree-row', { hasText: 'Physics' });
  assert.equal(await physics.locator('.count').textContent(), '2');
  await physics.click();
  await page.locator('#tree .tree-row', { hasText: 'Mechanics notes.pdf' }).waitFor();
  assert.equal(await physics.getAttribute('aria-expanded'), 'true');
  await physics.press('Enter');
  await page.locator('#tree .tree-row', { hasText: 'Mechanics notes.pdf' })
    .waitFor({ state: 'detached' });

  await page.fill('#tree-filter', 'LIGHT');
  await page.locator('#tree-summary', { hasText: '1 of 3 documents' }).waitFor();
  assert.deepEqual(await page.locator('#tree .tree-row .name').allTextContents(), ['light.pdf']);
  await page.fill('#tree-filter', '');
  await page.locator('#tree-summary', { hasText: /^3 documents$/ }).waitFor();
});

test('the arrows open a folder, go in, come out and close it, mirrored in Hebrew', async (t) => {
  const { app } = await open_app(t);
  const keys = [['en-US', 'ArrowRight', 'ArrowLeft'], ['he-IL', 'ArrowLeft', 'ArrowRight']];
  for (const [locale, inward, outward] of keys) {
    await t.test(locale, async (each) => {
      const page = await open_page(browser, app.url, { locale });
      each.after(() => page.context().close());
      await page.locator('#tree-summary', { hasText: /^3\D/ }).waitFor();
      const row = (name) => page.locator('#tree .tree-row', { hasText: name });
      const focused = (name) => page.waitForFunction((text) =>
        document.activeElement?.closest('.tree-row')?.textContent.includes(text), name);
      await row('Physics').focus();
      await row('Physics').press(inward);
      await row('Mechanics notes.pdf').waitFor();
      assert.equal(await row('Physics').getAttribute('aria-expanded'), 'true');
      await page.keyboard.press(inward);
      await focused('Optics');
      await page.keyboard.press(outward);
      await focused('Physics');
      await page.keyboard.press(outward);
      await row('Mechanics notes.pdf').waitFor({ state: 'detached' });
      assert.equal(await row('Physics').getAttribute('aria-expanded'), 'false');
      assert.deepEqual(page.problems, []);
    });
  }
});

test('a search lists pages grouped by document, with the words marked', async (t) => {
  const { page } = await open_app(t);
  // Ctrl+K reaches the search field from another field; "/" from anywhere else.
  await page.locator('#tree-filter').focus();
  await page.keyboard.press('Control+K');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
  await page.locator('#main').focus();
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
  assert.equal(await page.inputValue('#search-input'), '');
  await page.keyboard.type(PHRASE);
  await page.locator('#results-summary', { hasText: '2 pages in 2 documents' }).waitFor();
  const groups = page.locator('.result-group');
  assert.equal(await groups.count(), 2);
  const mechanics = groups.filter({ hasText: 'Mechanics notes.pdf' });
  assert.equal(await mechanics.locator('.group-head .sub').textContent(), 'Physics');
  assert.equal(await mechanics.locator('.hit .page').textContent(), 'Page 2');
  assert.deepEqual(await mechanics.locator('mark').allTextContents(), ['laws', 'of', 'motion']);
  assert.equal(await page.locator('#results-limit').isVisible(), false);
});

test('choosing a result previews its page with the words found', async (t) => {
  const { app, page, mechanics } = await open_app(t);
  await search(page, PHRASE);
  await page.locator('.hit', { hasText: 'Newton' }).click();
  await page.waitForFunction(() =>
    (document.getElementById('preview-frame').getAttribute('src') || '').includes('Mechanics'));
  const answer = await frame_answer(app, page, 'preview-frame', '/preview_page?');
  assert.equal(answer.url.searchParams.get('page'), '2');
  assert.equal(answer.url.searchParams.get('find'), PHRASE);
  assert.equal(answer.url.searchParams.has('q'), false);
  assert.equal(answer.url.searchParams.get('path'), mechanics);
  assert.deepEqual([answer.status, answer.type, answer.head], [200, 'application/pdf', '%PDF-']);
  assert.equal(await page.locator('#preview-page').textContent(), 'Page 2');
  await wait_for_pdf(page, 'preview-frame');
  await screenshot(page, 'results-light');
});

test('Enter opens the document at the page, highlighted, and logs it', async (t) => {
  const { app, page, mechanics } = await open_app(t);
  await search(page, PHRASE);
  await page.locator('.hit', { hasText: 'Newton' }).press('Enter');
  await page.locator('#view-viewer').waitFor();
  const answer = await frame_answer(app, page, 'viewer-frame', '/pdf?');
  assert.deepEqual([answer.status, answer.type, answer.head], [200, 'application/pdf', '%PDF-']);
  assert.equal(answer.url.searchParams.get('find'), PHRASE);
  assert.equal(answer.url.hash, '#page=2');
  const logged = async () => (await app.get_json('/get_history')).some((e) => e.path === mechanics);
  await wait_until(logged, { what: 'the history entry' });
  await wait_for_pdf(page, 'viewer-frame');
  await screenshot(page, 'viewer-light');

  await page.keyboard.press('Escape');
  await page.locator('#view-results').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.textContent.includes('Newton')),
    true, 'focus returns to the result');
});

test('arrows move through the results and the preview follows', async (t) => {
  const { page } = await open_app(t);
  await search(page, PHRASE);
  await page.locator('.hit').first().focus();
  const first = await page.locator('#preview-name').textContent();
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction((name) =>
    document.getElementById('preview-name').textContent !== name, first);
  await page.keyboard.press('ArrowUp');
  await page.waitForFunction((name) =>
    document.getElementById('preview-name').textContent === name, first);
});

test('a star keeps a favourite, shown in the list and after a reload', async (t) => {
  const { app, page, mechanics } = await open_app(t);
  await app.post_json('/history_log', { path: mechanics });
  await page.reload();
  await search(page, PHRASE);
  const group = page.locator('.result-group', { hasText: 'Mechanics notes.pdf' });
  await group.locator('.star').click();
  await page.locator('.result-group .star.on').waitFor();
  assert.deepEqual(await app.get_json('/fav_list'),
    [{ path: mechanics, name: 'Mechanics notes.pdf' }]);
  await page.click('#tab-favorites');
  assert.deepEqual(await page.locator('#favorites-list .name').allTextContents(),
    ['Mechanics notes.pdf']);
  await page.click('#tab-recent');
  assert.deepEqual(await page.locator('#recent-list .name').allTextContents(),
    ['Mechanics notes.pdf']);

  // Opening from the recent list shows the whole document from its first page, without a phrase.
  await page.locator('#recent-list .doc-open').click();
  const answer = await frame_answer(app, page, 'viewer-frame', '/pdf?');
  assert.equal(answer.url.searchParams.has('q'), false);
  assert.equal(answer.head, '%PDF-');
  assert.equal(await page.locator('#viewer-star').getAttribute('aria-pressed'), 'true');
  await page.click('#viewer-star');
  await page.locator('#viewer-star[aria-pressed="false"]').waitFor();
  assert.deepEqual(await app.get_json('/fav_list'), []);
  await page.click('#viewer-star');
  await page.locator('#viewer-star[aria-pressed="true"]').waitFor();
  await page.click('#viewer-back');

  await page.reload();
  await page.click('#tab-favorites');
  await page.locator('#favorites-list .name', { hasText: 'Mechanics notes.pdf' }).waitFor();
});

test('the theme is stored and comes back after a reload', async (t) => {
  const { app, page } = await open_app(t);
  await page.click('#settings-button');
  await page.locator('#settings-dialog').waitFor();
  await page.check('input[name="theme"][value="2"]');
  await wait_until(async () => (await app.get_json('/get_init')).theme_mode === 2,
    { what: 'the saved theme' });
  await page.keyboard.press('Escape');
  await page.reload();
  await page.waitForFunction(() => !document.documentElement.classList.contains('booting'));
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  const [r, g, b] = background.match(/\d+/g).map(Number);
  assert.ok(r + g + b < 150, `dark background, got ${background}`);
  await page.locator('#tree-summary', { hasText: /^3 documents$/ }).waitFor();
  await screenshot(page, 'library-dark');
  await search(page, PHRASE);
  await page.locator('.result-group').first().waitFor();
  await wait_for_pdf(page, 'preview-frame');
  await screenshot(page, 'results-dark');
});

test('a search without hits says so', async (t) => {
  const { page } = await open_app(t);
  // The words stand on two pages, but not as this exact phrase.
  await page.fill('#search-input', '"motion laws"');
  await page.locator('#results-empty-text', { hasText: 'No page contains “"motion laws"”.' })
    .waitFor();
  assert.equal(await page.locator('.result-group').count(), 0);
  await page.locator('#search-input').press('Escape');
  await page.locator('#view-home').waitFor();
});

test('a favourite whose file left the library is shown as missing', async (t) => {
  const { app, page, mechanics } = await open_app(t);
  await app.post_json('/fav_toggle', { path: mechanics });
  await app.post_json('/history_log', { path: mechanics });
  await page.reload();
  fs.rmSync(mechanics);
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

test('a result whose folder was deleted says the file is gone and offers the rescan',
  async (t) => {
    const { app, page } = await open_app(t, { built: false });
    // Deleted after the last scan, which the page runs here: the library and its index still
    // hold the folder's files.
    await page.click('#welcome-add');
    await page.locator('#index-text', { hasText: 'Every file has been read' })
      .waitFor({ timeout: 60000 });
    fs.rmSync(path.join(app.library, 'Physics'), { recursive: true });
    await search(page, PHRASE);
    // Neither the page nor the document is asked for, so no error text stands in for them.
    const asked = [];
    page.on('request', (request) => {
      const route = new URL(request.url()).pathname;
      if (route === '/pdf' || route === '/preview_page') asked.push(request.url());
    });
    await page.locator('.hit', { hasText: 'Newton' }).click();
    const preview = page.locator('#preview-gone');
    await preview.waitFor();
    assert.match(await preview.textContent(), /This file is no longer there/);
    assert.equal(await page.locator('#preview-gone-path').textContent(),
      path.join(app.library, MECHANICS));
    assert.equal(await page.locator('#preview-frame').isVisible(), false);

    await page.locator('.hit', { hasText: 'Newton' }).press('Enter');
    const viewer = page.locator('#viewer-gone');
    await viewer.waitFor();
    assert.equal(await page.locator('#viewer-frame').isVisible(), false);
    assert.equal(await page.locator('#viewer-gone-path').textContent(),
      path.join(app.library, MECHANICS));
    assert.deepEqual(asked, []);
    await page.click('#viewer-rescan');
    await page.locator('#tree-summary', { hasText: /^1 document$/ }).waitFor({ timeout: 30000 });
    assert.deepEqual(page.problems, []);
  });

test('removing the last folder empties the library and keeps the lists', async (t) => {
  const { app, page, mechanics } = await open_app(t);
  await app.post_json('/fav_toggle', { path: mechanics });
  await page.reload();
  await page.click('#settings-button');
  await page.locator('#roots-list li .path', { hasText: app.library }).waitFor();
  await page.locator('#roots-list li button').click();
  await page.locator('#roots-empty').waitFor();
  await page.click('#settings-close');
  assert.deepEqual((await app.get_json('/get_init')).paths, []);
  await page.locator('#welcome-title', { hasText: 'Welcome to Velmora' })
    .waitFor({ timeout: 30000 });
  await page.click('#tab-library');
  await page.locator('#tree-empty', { hasText: 'No PDFs found yet.' }).waitFor();
  await page.click('#tab-favorites');
  await page.locator('#favorites-list li.missing').waitFor();
  assert.equal(await page.locator('#favorites-list li.missing').count(), 1);
  assert.deepEqual(page.problems, []);
});
