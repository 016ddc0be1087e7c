// The page against hostile names and texts, in Hebrew, while hidden, and once the server ends.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { velmora_app, launch_browser, open_page, screenshot, wait_until } from './lib/velmora.mjs';
import { make_pdf } from './lib/pdf.mjs';

const HOSTILE_NAME = '<img src=x onerror=alert(1)>.pdf';
const HOSTILE_TEXT =
  '<script>alert(2)</script><b>bold</b> quantum entanglement <img src=y onerror=alert(3)>';
const HEBREW_FOLDER = 'ספרי לימוד';
const HEBREW_NAME = 'מבוא לפיזיקה.pdf';

let app;
let browser;
let page;

before(async () => {
  app = new velmora_app();
  app.add_pdf(HOSTILE_NAME, make_pdf(['A file whose name is markup, about quantum entanglement']));
  app.add_pdf('notes/markup.pdf', make_pdf(['Nothing here', HOSTILE_TEXT]));
  app.add_pdf(`${HEBREW_FOLDER}/${HEBREW_NAME}`,
    make_pdf(['Quantum entanglement in an introduction']));
  await app.start();
  browser = await launch_browser();
  page = await open_page(browser, app.url);
  // Build the library through the routes, as the page would.
  await page.evaluate(async (root) => {
    const post = (route, body) => fetch(route, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    await post('/update_paths', { paths: [root] });
  }, app.library);
  await page.reload();
  await page.click('#rescan-button');
  await page.locator('#tree-summary', { hasText: /^3 documents$/ }).waitFor({ timeout: 30000 });
  await page.locator('#index-text', { hasText: 'Every file has been read' })
    .waitFor({ timeout: 60000 });
});

after(async () => {
  await browser?.close();
  await app?.cleanup();
});

test('a cancelled folder dialog changes nothing', async () => {
  app.choose_folder(null);
  await page.click('#settings-button');
  await page.click('#settings-add');
  await page.locator('#settings-add:not([disabled])').waitFor();
  assert.deepEqual((await app.get_json('/get_init')).paths, [app.library]);
  assert.equal(await page.locator('#roots-list li').count(), 1);
  await page.click('#settings-close');
});

test('the settings name the version that the program reports', async () => {
  const fromSource = fs.readFileSync(new URL('../../VERSION', import.meta.url), 'utf8').trim();
  assert.equal((await app.get_json('/about')).version, fromSource);
  await page.click('#settings-button');
  await page.locator('#about-version', { hasText: `Velmora ${fromSource}` }).waitFor();
  await page.click('#settings-close');
});

test('every request of the page carries its token, its heartbeat worker\'s too', async () => {
  const fresh = await open_page(browser, app.url);
  const [cookie] = (await fresh.context().cookies()).filter((c) => c.name === 'velmora_page');
  assert.ok(cookie, 'the page was handed no token');
  assert.equal(cookie.httpOnly, true);
  assert.equal(cookie.sameSite, 'Strict');
  assert.equal(cookie.path, '/');
  assert.equal(await fresh.evaluate(() => document.cookie.includes('velmora_page')), false,
    'the page\'s scripts can read the token');
  // What goes out from a reload on: the page, its files, its routes and the worker's heartbeats.
  const sent = [];
  fresh.context().on('request', (request) => sent.push(request));
  await fresh.reload();
  await wait_until(() => sent.some((r) => r.url().endsWith('/heartbeat')) &&
    sent.some((r) => r.url().includes('/static/')), { what: 'the page and its heartbeat' });
  const carried = `velmora_page=${cookie.value}`;
  for (const request of sent.filter((r) => r.url().startsWith(app.url))) {
    // A request of the page before the reload that the reload cut off never went out whole.
    if (!(await request.response())) continue;
    const headers = await request.allHeaders();
    assert.ok((headers.cookie ?? '').includes(carried), `${request.url()}: ${headers.cookie}`);
  }
  assert.deepEqual(fresh.problems, []);
  await fresh.context().close();
});

test('names and texts that hold markup are shown as text, and no script runs', async () => {
  const names = await page.locator('#tree .tree-row .name').allTextContents();
  assert.ok(names.includes(HOSTILE_NAME), `tree rows: ${names}`);
  assert.equal(await page.locator('#tree img').count(), 0);

  await page.fill('#search-input', 'quantum entanglement');
  await page.locator('.result-group').nth(2).waitFor();
  const snippets = await page.locator('.hit .snippet').allTextContents();
  assert.ok(snippets.some((s) => s.includes('<script>alert(2)</script>')), `snippets: ${snippets}`);
  assert.ok((await page.locator('.group-head .name').allTextContents()).includes(HOSTILE_NAME));
  assert.equal(await page.locator('#results img, #results script, #results b').count(), 0);

  // Open the hostile file: its name goes into the viewer bar and the history list as text.
  await page.locator('.result-group', { hasText: HOSTILE_NAME }).locator('.hit').press('Enter');
  await page.locator('#viewer-name', { hasText: HOSTILE_NAME }).waitFor();
  await page.click('#viewer-back');
  await page.click('#tab-recent');
  await page.locator('#recent-list .name', { hasText: HOSTILE_NAME }).waitFor();
  await page.click('#tab-library');
  await page.waitForTimeout(500);
  assert.equal(await page.locator('body img').count(), 0);
  assert.deepEqual(page.problems, []);
});

test('the Hebrew interface mirrors the layout and keeps names in their own direction', async () => {
  const hebrew = await open_page(browser, app.url, { locale: 'he-IL' });
  assert.equal(await hebrew.evaluate(() => document.documentElement.dir), 'rtl');
  assert.equal(await hebrew.evaluate(() => document.documentElement.lang), 'he');
  assert.equal(await hebrew.locator('#tab-library').textContent(), 'ספרייה');
  const sidebar = await hebrew.locator('.sidebar').boundingBox();
  const main = await hebrew.locator('#main').boundingBox();
  assert.ok(sidebar.x > main.x, 'the sidebar stands on the right');

  const folder = hebrew.locator('#tree .tree-row', { hasText: HEBREW_FOLDER });
  await folder.click();
  const file = hebrew.locator('#tree .tree-row', { hasText: HEBREW_NAME });
  await file.waitFor();
  assert.equal(await file.locator('.name').getAttribute('dir'), 'auto');

  await hebrew.fill('#search-input', 'quantum entanglement');
  await hebrew.locator('.result-group').nth(2).waitFor();
  assert.match(await hebrew.locator('#results-summary').textContent(), /^3 עמודים ב־3 מסמכים$/);
  assert.equal(await hebrew.locator('.hit .snippet').first().getAttribute('dir'), 'auto');
  await hebrew.waitForTimeout(1500);
  await screenshot(hebrew, 'results-hebrew');

  // Switching language at run time flips the direction back.
  await hebrew.click('#language-button');
  assert.equal(await hebrew.evaluate(() => document.documentElement.dir), 'ltr');
  assert.equal(await hebrew.locator('#tab-library').textContent(), 'Library');
  await hebrew.click('#language-button');
  await hebrew.fill('#search-input', '');
  await hebrew.waitForTimeout(300);
  await screenshot(hebrew, 'library-hebrew');
  assert.deepEqual(hebrew.problems, []);
  await hebrew.context().close();
});

test('the sidebar tabs show their whole names at 1280×800, in English and in Hebrew', async (t) => {
  // A name cut short shows an ellipsis: its text is wider than its box.
  const cut_tabs = (view) => view.evaluate(() => [...document.querySelectorAll('.tab')]
    .filter((tab) => tab.scrollWidth > tab.clientWidth)
    .map((tab) => `${tab.textContent}: ${tab.scrollWidth} in ${tab.clientWidth}`));
  for (const locale of ['en-US', 'he-IL']) {
    await t.test(locale, async () => {
      const view = await open_page(browser, app.url, { locale });
      await view.locator('#tree .tree-row').first().waitFor();
      assert.deepEqual(await cut_tabs(view), [], 'beside the library');
      await view.fill('#search-input', 'quantum entanglement');
      await view.locator('.result-group').first().waitFor();
      assert.deepEqual(await cut_tabs(view), [], 'beside the results');
      await view.context().close();
    });
  }
});

test('clearing the index asks first, then reads the library again', async () => {
  let clears = 0;
  const listener = (request) => { if (request.url().endsWith('/clear_index')) clears += 1; };
  page.on('request', listener);
  await page.click('#settings-button');
  await page.click('#settings-clear');
  await page.locator('#confirm-dialog').waitFor();
  await page.keyboard.press('Escape');
  await page.locator('#confirm-dialog').waitFor({ state: 'hidden' });
  assert.equal(clears, 0, 'a cancelled confirmation clears nothing');

  await page.click('#settings-clear');
  await page.click('#confirm-clear');
  await page.locator('#settings-dialog').evaluate((dialog) => dialog.close());
  await wait_until(async () => {
    const status = await app.get_json('/index_status');
    return status.done && status.processed === 3;
  }, { what: 'the end of the indexing run' });
  await page.locator('#index-text', { hasText: 'Every file has been read' }).waitFor();
  page.off('request', listener);
  assert.equal(clears, 1);
  const status = await app.get_json('/index_status');
  assert.equal(status.processed, 3);
});

test('every control has a name, and Tab reaches the main ones', async () => {
  const controls = 'button, input, [role="tab"], [role="treeitem"], iframe';
  const nameless = await page.evaluate((selector) => [...document.querySelectorAll(selector)]
    .filter((node) => node.checkVisibility())
    .filter((node) => {
      const labelled = node.labels && [...node.labels].some((label) => label.textContent.trim());
      const text = node.textContent.trim();
      return !(node.getAttribute('aria-label') || text || node.title || labelled);
    })
    .map((node) => node.outerHTML.slice(0, 80)), controls);
  assert.deepEqual(nameless, []);

  // The walk runs on a freshly opened page: once a document is previewed, Chromium's own PDF
  // viewer takes part in the Tab order, and how many presses it keeps varies from run to run.
  // The page scans when it opens and then reads what the scan found: the walk waits for that
  // to end, since the footer's buttons change meanwhile (the stop button stands for the start
  // button while a run goes, and the scan button is disabled while a scan goes).
  await wait_until(async () => {
    const [scan, index] = await Promise.all([app.get_json('/scan_status'),
      app.get_json('/index_status')]);
    return !scan.is_scanning && !index.is_indexing;
  }, { what: 'no scan and no reading going on' });
  let reading_asked;
  const fresh = await open_page(browser, app.url, {}, (opening) => {
    reading_asked = opening.waitForResponse((response) => response.url().endsWith('/index_start'),
      { timeout: 60000 });
  });
  await reading_asked;
  // In the language the page was left in: the texts' own module says it.
  const all_read = await fresh.evaluate(async () =>
    (await import('/static/js/i18n.js')).t('index_done'));
  await fresh.locator('#index-text', { hasText: all_read }).waitFor({ timeout: 60000 });
  await fresh.locator('#index-start-button').waitFor();
  await fresh.locator('#rescan-button:not([disabled])').waitFor();
  const reached = [];
  for (let i = 0; i < 20; i++) {
    await fresh.keyboard.press('Tab');
    reached.push(await fresh.evaluate(() => document.activeElement.id ||
      document.activeElement.getAttribute('role') || document.activeElement.tagName));
  }
  for (const id of ['search-input', 'settings-button', 'tab-library', 'tree-filter', 'treeitem',
    'rescan-button', 'index-start-button']) {
    assert.ok(reached.includes(id), `Tab reaches ${id}: ${reached}`);
  }
  assert.deepEqual(fresh.problems, []);
  await fresh.context().close();
});

test('a status request that fails once does not stop the page following the scan', async () => {
  const added = app.add_pdf('later/added.pdf', make_pdf(['A document added after the first scan']));
  let failed = 0;
  await page.route('**/scan_status', async (route) => {
    if (failed++ === 0) await route.abort();
    else await route.continue();
  });
  try {
    await page.click('#rescan-button');
    await page.locator('#tree-summary', { hasText: /^4 documents$/ }).waitFor({ timeout: 30000 });
    await page.locator('#rescan-button:not([disabled])').waitFor();
    assert.ok(failed >= 2, `status requests: ${failed}`);
  } finally {
    await page.unroute('**/scan_status');
    fs.rmSync(added);
  }
});

test('heartbeats go on while the page itself is stopped, as in a minimised window', async () => {
  // Headless windows never count as hidden, so stop the page's own thread in the debugger:
  // its timers are then as good as gone, which is what a minimised window comes near. Only the
  // worker can keep the server alive for these 12 s, longer than its 5 s of patience.
  const beats = [];
  const listener = (request) => {
    if (request.url().endsWith('/heartbeat')) beats.push(Date.now());
  };
  page.context().on('request', listener);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Debugger.enable');
  const paused = new Promise((resolve) => cdp.once('Debugger.paused', resolve));
  await cdp.send('Debugger.pause');
  const held = cdp.send('Runtime.evaluate', { expression: '1' }).catch(() => {});  // pauses at once
  await paused;
  await new Promise((resolve) => setTimeout(resolve, 12000));
  page.context().off('request', listener);
  assert.ok(app.running(), 'the server is still running');
  await cdp.send('Debugger.resume');
  await held;
  await cdp.send('Debugger.disable');
  await cdp.detach();
  assert.ok(beats.length >= 5, `heartbeats in 12 s: ${beats.length}`);
  const longest_gap = Math.max(...beats.slice(1).map((time, i) => time - beats[i]));
  assert.ok(longest_gap < 4000, `longest silence ${longest_gap} ms`);
});

test('when the server ends, the page says so', async () => {
  await page.bringToFront();
  await app.stop();
  await page.locator('#stopped').waitFor({ timeout: 10000 });
  assert.equal(await page.locator('#stopped-title').textContent(), 'Velmora has stopped');
  assert.equal(await page.evaluate(() => document.getElementById('app').inert), true);
  await screenshot(page, 'stopped-light');
});
