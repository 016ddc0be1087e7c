// What the page says while a library is built, against the real executable: every line it
// shows, recorded at each change of the page, must be true at the moment it is shown. The page
// never claims every file read beside files that could not be read, and never counts a library,
// or calls it empty, before the list of the scan that built it is in.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { velmora_app, launch_browser, open_page, made_pdf } from './lib/velmora.mjs';
import { make_pdf } from './lib/pdf.mjs';

let browser;

before(async () => { browser = await launch_browser(); });
after(async () => { await browser?.close(); });

// The statements the page shows: at every change of the document, the footer's lines and the
// title of the main view shown, kept when they differ from the ones before.
function record_statements() {
  const said = [];
  const text = (id) => document.getElementById(id)?.textContent ?? '';
  const take = () => {
    const view = [...document.querySelectorAll('main > .view')].find((v) => !v.hidden);
    const statement = {
      scan: text('scan-text'),
      index: text('index-text'),
      health: document.getElementById('health-block')?.hidden ? '' : text('health-text'),
      title: view?.id === 'view-welcome' ? text('welcome-title') : view?.id ?? '',
    };
    const last = said[said.length - 1];
    if (!last || Object.keys(statement).some((key) => statement[key] !== last[key])) {
      said.push(statement);
    }
  };
  window.velmora_statements = said;
  new MutationObserver(take).observe(document,
    { subtree: true, childList: true, characterData: true, attributes: true });
}

// A first start on `files` (relative path to bytes): the folder is added from the first-start
// screen, and the test waits until the page says what it says at the end of the reading.
async function first_folder(t, files, settled) {
  const app = new velmora_app();
  t.after(() => app.cleanup());
  for (const [name, bytes] of Object.entries(files)) app.add_pdf(name, bytes);
  app.choose_folder(app.library);
  await app.start();
  const page = await open_page(browser, app.url, {},
    (p) => p.addInitScript(record_statements));
  t.after(() => page.context().close());
  await page.locator('#view-welcome').waitFor();
  await page.click('#welcome-add');
  await settled(page);
  const said = await page.evaluate(() => window.velmora_statements);
  const shown = said.map((s) => `${s.scan} / ${s.index} / ${s.health} / ${s.title}`).join('\n');
  return { said, shown, page };
}

test('every file is said to be read only when none failed', async (t) => {
  const { said, shown } = await first_folder(t, {
    'Notes/plain.pdf': make_pdf(['An ordinary page of text']),
    'Notes/locked.pdf': made_pdf('locked', 'secret', 'A locked page'),
  }, async (page) => {
    await page.locator('#health-text', { hasText: '1 file could not be read' })
      .waitFor({ timeout: 60000 });
    await page.locator('#index-text', { hasText: 'Search index ready' }).waitFor();
  });
  const false_claims = said.filter((s) => s.index === 'Every file has been read');
  assert.deepEqual(false_claims, [], shown);
});

test('the library is neither counted nor called empty before its list is in', async (t) => {
  const { said, shown, page } = await first_folder(t, {
    'a/one.pdf': make_pdf(['one']),
    'a/two.pdf': make_pdf(['two']),
    'b/three.pdf': make_pdf(['three']),
  }, async (p) => {
    await p.locator('#index-text', { hasText: 'Every file has been read' })
      .waitFor({ timeout: 60000 });
  });
  const counts = [...new Set(said.map((s) => s.scan)
    .filter((line) => /PDFs? in the library/.test(line)))];
  assert.deepEqual(counts, ['3 PDFs in the library'], shown);
  assert.deepEqual(said.filter((s) => s.title === 'No PDFs found'), [], shown);
  assert.equal(await page.locator('#home-summary').textContent(),
    '3 documents from 1 library folder.');
  assert.deepEqual(page.problems, []);
});
