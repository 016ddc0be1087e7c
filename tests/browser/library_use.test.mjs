// The page as a user with a growing library meets it: the first keystroke, a scan when the page
// opens, a folder added while another is read, a pasted query too long for an address, the
// language after a restart, the viewer at the phrase's hits, and a library of 100,000 files.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  velmora_app, launch_browser, open_page, wait_until, wait_for_pdf,
} from './lib/velmora.mjs';
import { make_pdf } from './lib/pdf.mjs';
import { count_pixels } from './lib/png.mjs';
import { big_library_documents, write_tree_file } from './lib/big_library.mjs';

let browser;

before(async () => { browser = await launch_browser(); });
after(async () => { await browser?.close(); });

async function started_app(t) {
  const app = new velmora_app();
  t.after(() => app.cleanup());
  app.add_pdf('notes/mechanics.pdf', make_pdf(['Newton stated the laws of motion']));
  return app;
}

async function opened(t, app, options) {
  const page = await open_page(browser, app.url, options);
  t.after(() => page.context().close());
  return page;
}

const search_results = async (app, q) =>
  app.get_json(`/search?q=${encodeURIComponent(q)}`);

test('the keyboard starts on "Add a folder", and after a restart in the search field',
  async (t) => {
    const app = await started_app(t);
    await app.start();
    const first = await opened(t, app);
    await wait_until(() => first.evaluate(() => document.activeElement?.id === 'welcome-add'),
      { what: 'the focus on "Add a folder"' });

    await app.build_library();
    await app.stop();
    await app.start();
    const again = await opened(t, app);
    await again.keyboard.type('laws of motion');
    assert.equal(await again.inputValue('#search-input'), 'laws of motion');
    await again.locator('#results-summary', { hasText: '1 page in 1 document' }).waitFor();
  });

test('after the first folder is added with Enter, the keyboard goes on in the search field',
  async (t) => {
    const app = await started_app(t);
    app.choose_folder(app.library);
    await app.start();
    const page = await opened(t, app);
    await wait_until(() => page.evaluate(() => document.activeElement?.id === 'welcome-add'),
      { what: 'the focus on "Add a folder"' });
    await page.keyboard.press('Enter');
    await page.locator('#view-home').waitFor({ timeout: 30000 });
    await wait_until(() => page.evaluate(() => document.activeElement?.id === 'search-input'),
      { what: 'the focus in the search field' });
    await page.locator('#index-text', { hasText: 'Every file has been read' })
      .waitFor({ timeout: 60000 });
    await page.keyboard.type('laws of motion');
    await page.locator('#results-summary', { hasText: '1 page in 1 document' }).waitFor();
  });

test('the page asks for a scan when it opens and reads what the scan found', async (t) => {
  const app = await started_app(t);
  await app.start();
  await app.build_library();
  app.add_pdf('notes/optics.pdf', make_pdf(['Light travels in straight lines']));
  // The server starts nothing by itself: the new file waits for the page.
  assert.equal((await app.get_json('/scan_status')).total_files, 1);
  const page = await opened(t, app);
  await page.locator('#tree-summary', { hasText: /^2 documents$/ }).waitFor({ timeout: 30000 });
  await wait_until(async () => (await search_results(app, 'straight lines')).length === 1,
    { what: 'the new file read', timeout: 60000 });
  await page.locator('#index-text', { hasText: 'Every file has been read' }).waitFor();
});

test('a folder added while another is being read is read, and no claim comes before',
  async (t) => {
    const app = await started_app(t);
    const first = path.join(app.root, 'first');
    const second = path.join(app.root, 'second');
    // Full pages, so that reading the first folder takes a few seconds even on many cores: the
    // second folder has to come while it is read.
    const lines = (n) => Array.from({ length: 45 }, (_, l) =>
      [`page ${n} line ${l} of a long report that goes on about its many findings`, 760 - 16 * l]);
    const pages = Array.from({ length: 30 }, (_, i) => lines(i + 1));
    for (let i = 0; i < 150; i++) {
      fs.mkdirSync(first, { recursive: true });
      fs.writeFileSync(path.join(first, `report ${i}.pdf`), make_pdf(pages));
    }
    fs.mkdirSync(second, { recursive: true });
    fs.writeFileSync(path.join(second, 'late.pdf'), make_pdf(['a quasar far away']));
    await app.start();
    const page = await opened(t, app);
    // Every claim the footer makes, and whether the second folder's text was found then.
    const claims = [];
    app.choose_folder(first);
    const added = Date.now();
    await page.click('#welcome-add');
    // Asked of the server itself: the page shows the run only at its next poll, which a fast
    // machine can miss altogether.
    await wait_until(async () => (await app.get_json('/index_status')).is_indexing,
      { interval: 20, what: 'the first folder being read' });
    app.choose_folder(second);
    await page.click('#settings-button');
    await page.click('#settings-add');
    await page.locator('#roots-list li', { hasText: second }).waitFor();
    const still_reading = (await app.get_json('/index_status')).is_indexing;
    t.diagnostic(`the first folder was ${still_reading ? 'still' : 'no longer'} being read`);
    await page.click('#settings-close');
    const done = page.locator('#index-text', { hasText: 'Every file has been read' });
    await done.waitFor({ timeout: 120000 });
    t.diagnostic(`both folders read ${Date.now() - added} ms after the first was added`);
    claims.push((await search_results(app, 'quasar far away')).length);
    assert.deepEqual(claims, [1], 'the second folder was read when the page said all was read');
    // Each folder is a node of its own in the tree (the first one open, its files below it).
    const top = page.locator('#tree .tree-row[aria-level="1"]');
    await top.filter({ hasText: 'first' }).click();
    await page.locator('#tree .tree-row[aria-level="2"]').first().waitFor({ state: 'detached' });
    const tops = await top.locator('.name').allTextContents();
    assert.deepEqual(tops, ['first', 'second']);
  });

test('a pasted query too long for an address is bounded with a message', async (t) => {
  const app = await started_app(t);
  await app.start();
  await app.build_library();
  const page = await opened(t, app);
  const sent = [];
  page.on('response', (response) => {
    if (new URL(response.url()).pathname === '/find') sent.push(response.status());
  });
  await page.locator('#search-input').focus();
  await page.keyboard.insertText('ש'.repeat(1400));
  await page.locator('#results-empty-text', { hasText: 'This search is 1,400 characters long' })
    .waitFor();
  assert.equal(await page.locator('#message').isVisible(), false);
  await page.fill('#search-input', 'ש'.repeat(500));
  await page.locator('#results-empty-text', { hasText: /^No page contains/ }).waitFor();
  assert.deepEqual(sent, [200], 'only the query within the bound was sent, and answered');
});

test('the language chosen is kept with the settings and comes back after a restart',
  async (t) => {
    const app = await started_app(t);
    await app.start();
    const page = await opened(t, app);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    await page.click('#language-button');
    await wait_until(async () => (await app.get_json('/get_language')).language === 'he',
      { what: 'the saved language' });
    await app.stop();
    await app.start();
    const again = await opened(t, app);
    assert.equal(await again.evaluate(() => document.documentElement.dir), 'rtl');
    assert.equal(await again.locator('#tab-library').textContent(), 'ספרייה');
  });

// The highlight's yellow on the viewer's part of the window.
async function highlight_in_view(page) {
  const box = await page.locator('#viewer-frame').boundingBox();
  const shot = await page.screenshot({ clip: box });
  return count_pixels(shot, (r, g, b) => r > 200 && g > 200 && b < 120) > 30;
}

// Waits until the viewer shows `page_number` scrolled to a hit below its top, highlighted.
async function viewer_shows_hit(page, page_number) {
  await page.waitForFunction((n) => new RegExp(`^#page=${n}&view=FitH,\\d+$`)
    .test(new URL(document.getElementById('viewer-frame').src).hash), page_number);
  await wait_for_pdf(page, 'viewer-frame');
  await wait_until(() => highlight_in_view(page),
    { what: `the highlight in view on page ${page_number}` });
}

test('the viewer opens at the first hit and steps to the next and the previous', async (t) => {
  const app = await started_app(t);
  const low = (text) => [['a page of plain words', 720], [text, 90]];
  app.add_pdf('notes/long.pdf', make_pdf(['the first page', 'nothing here',
    low('the rare marker phrase'), 'nothing again', low('the rare marker phrase again')]));
  await app.start();
  await app.build_library();
  const page = await opened(t, app);
  await page.fill('#search-input', 'rare marker phrase');
  await page.locator('.hit').first().waitFor();
  await page.locator('.hit').first().press('Enter');
  await page.locator('#hit-position', { hasText: 'Hit 1 of 2' }).waitFor();
  await viewer_shows_hit(page, 3);
  assert.equal(await page.locator('#viewer-page').textContent(), 'Page 3');

  await page.click('#hit-next');
  await page.locator('#hit-position', { hasText: 'Hit 2 of 2' }).waitFor();
  await viewer_shows_hit(page, 5);
  assert.equal(await page.locator('#hit-next').isDisabled(), true);
  await page.click('#hit-previous');
  await viewer_shows_hit(page, 3);
  assert.deepEqual(page.problems, []);
});

test('a library of 100,000 files shows its tree, and no first-run screen meanwhile',
  async (t) => {
    // A library of one real document, scanned and read; then its tree file is replaced by
    // that of 100,000 documents, as a scan of them would have written it.
    const app = await started_app(t);
    await app.start();
    await app.build_library();
    await app.stop();
    const documents = big_library_documents(app.library, 100000);
    write_tree_file(path.join(app.appdata, 'Velmora_Data', 'tree.json'), documents);
    await app.start();
    // The folder holds none of those files: a scan would replace the tree, so the page's scan
    // request is answered here and the tree stays.
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    t.after(() => context.close());
    await context.route(/\/(auto_)?scan_start$/, (route) =>
      route.fulfill({ contentType: 'application/json', body: '{"status": "started"}' }));
    await context.addInitScript(() => {
      window.shown = new Set();
      new MutationObserver(() => {
        for (const id of ['view-welcome', 'view-loading']) {
          if (document.getElementById(id)?.hidden === false) window.shown.add(id);
        }
        const scan = document.getElementById('scan-text')?.textContent;
        if (scan === '0 PDFs in the library') window.shown.add('no PDFs');
      }).observe(document, { subtree: true, attributes: true, childList: true });
    });
    const page = await context.newPage();
    // The list asked for early by the page itself is the one its script uses: asked once.
    const first_lists = [];
    page.on('request', (request) => {
      if (request.url().endsWith('/library_list') && !request.headers()['if-none-match']) {
        first_lists.push(request.url());
      }
    });
    const opened_at = Date.now();
    await page.goto(app.url);
    await page.locator('#tree-summary', { hasText: '100,000 documents' })
      .waitFor({ timeout: 60000 });
    await page.locator('#tree .tree-row', { hasText: 'Shelf 00' }).waitFor();
    const tree_ms = Date.now() - opened_at;
    await page.fill('#search-input', 'laws of motion');
    await page.locator('#results-summary', { hasText: '1 page in 1 document' }).waitFor();
    await page.locator('#tree .tree-row', { hasText: 'Shelf 00' }).click();
    await page.locator('#tree .tree-row', { hasText: 'Box 0' }).first().waitFor();
    const shown = await page.evaluate(() => [...window.shown]);
    assert.ok(!shown.includes('view-welcome'), `shown meanwhile: ${shown}`);
    assert.ok(!shown.includes('no PDFs'), `shown meanwhile: ${shown}`);
    assert.match(await page.locator('#scan-text').textContent(), /^100,000 PDFs in the library$/);
    assert.equal(first_lists.length, 1, first_lists.join(' '));
    t.diagnostic(`tree of 100,000 files shown ${tree_ms} ms after the page was asked for`);
  });
