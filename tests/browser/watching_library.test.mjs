// Watching and folders away, against the real executable in Debian's Chromium: watching is
// offered after the first scan, and a PDF saved into a watched folder appears in the page without
// a reload; a folder that is away is shown so and keeps its documents, a rescan says beforehand
// what it would drop and afterwards what it dropped; a folder that cannot be opened is listed in
// the library's health.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { velmora_app, launch_browser, open_page, wait_until } from './lib/velmora.mjs';
import { make_pdf } from './lib/pdf.mjs';

let browser;

before(async () => { browser = await launch_browser(); });
after(async () => { await browser?.close(); });

// `before_cleanup` runs before the app's folders are removed.
async function started_app(t, options, before_cleanup = () => {}) {
  const app = new velmora_app();
  t.after(async () => {
    before_cleanup(app);
    await app.cleanup();
  });
  await app.start(options);
  return app;
}

test('watching is offered after the first scan, and a saved PDF appears without a reload',
  async (t) => {
    const app = await started_app(t);
    app.add_pdf('Notes/first.pdf', make_pdf(['The first page of notes']));
    await app.post_json('/update_paths', { paths: [app.library] });
    const page = await open_page(browser, app.url);
    t.after(() => page.context().close());
    // The page's own scan at opening finds the document; then the offer comes.
    await page.locator('#tree-summary', { hasText: '1 document' }).waitFor({ timeout: 30000 });
    const offer = page.locator('#watch-offer');
    await offer.waitFor();
    assert.match(await offer.textContent(), /Keep the library up to date as its folders change/);
    await page.click('#watch-offer-on');
    await offer.waitFor({ state: 'hidden' });
    await wait_until(async () => (await app.get_json('/watch_status')).watching,
      { what: 'the server watching' });
    assert.match(fs.readFileSync(path.join(app.appdata, 'Velmora_Data', 'config.json'), 'utf8'),
      /"watch_folders": true/);

    app.add_pdf('Notes/Later/saved.pdf', make_pdf(['A saved page about comets']));
    await page.locator('#tree-summary', { hasText: '2 documents' }).waitFor({ timeout: 30000 });
    await wait_until(async () => (await app.get_json('/search?q=comets')).length === 1,
      { what: 'the saved document indexed' });
    // The run that watching started names the document's folders below the library folder.
    const by_folder = await app.get_json('/find?q=later');
    assert.deepEqual(by_folder.documents.map((found) => [found.name, found.matched]),
      [['saved.pdf', [{ field: 'folders', text: 'Notes / Later' }]]]);
    await page.fill('#search-input', 'comets');
    await page.locator('#results-summary', { hasText: '1 page in 1 document' }).waitFor();
    await page.click('#settings-button');
    assert.equal(await page.locator('#watch-enabled').isChecked(), true);
    // The page learns of the new folder at its next look at the watch status.
    await page.locator('#watch-state', { hasText: /Following 3 folders/ }).waitFor();
    assert.match(await page.locator('#watch-state').textContent(), /Following 3 folders/);
    assert.deepEqual(page.problems, []);
  });

test('a folder that is away keeps its documents, and a rescan says what it drops', async (t) => {
  const app = await started_app(t);
  const drive = path.join(app.root, 'drive');
  app.add_pdf('home.pdf', make_pdf(['A page kept at home']));
  for (const name of ['a.pdf', 'b.pdf']) {
    fs.mkdirSync(drive, { recursive: true });
    fs.writeFileSync(path.join(drive, name), make_pdf([`A page on the drive, ${name}`]));
  }
  await app.build_library([app.library, drive]);
  fs.renameSync(drive, `${drive}-unplugged`);
  const page = await open_page(browser, app.url);
  t.after(() => page.context().close());

  const lines = page.locator('#watch-lines');
  await lines.locator('li',
    { hasText: `${drive} is not found: its 2 documents stay in the library` })
    .waitFor({ timeout: 30000 });
  // The scan at the page's opening kept them: listed and searchable.
  await page.locator('#tree-summary', { hasText: '3 documents' }).waitFor();
  await page.fill('#search-input', 'page on the drive');
  await page.locator('#results-summary', { hasText: '2 pages in 2 documents' }).waitFor();
  await page.fill('#search-input', '');
  await page.click('#settings-button');
  const drive_row = page.locator('#roots-list li', { hasText: drive });
  assert.match(await drive_row.textContent(), /Not found/);
  assert.doesNotMatch(await page.locator('#roots-list li', { hasText: app.library }).first()
    .textContent(), /Not found/);
  await page.click('#settings-close');

  // Asked first; cancelled, nothing goes.
  const dialog = page.locator('#rescan-dialog');
  await page.click('#rescan-button');
  await dialog.waitFor();
  assert.match(await dialog.textContent(), new RegExp(`${drive}: 2 documents`));
  await dialog.locator('button[value="cancel"]').click();
  await dialog.waitFor({ state: 'hidden' });
  assert.equal((await app.get_json('/library_list')).files.length / 2, 3);

  // Agreed: the documents go, and the page says which folder was not found and how many left.
  await page.click('#rescan-button');
  await dialog.waitFor();
  await page.click('#rescan-confirm');
  await lines.locator('li',
    { hasText: `${drive} was not found: 2 documents left the library with it` })
    .waitFor({ timeout: 30000 });
  await page.locator('#tree-summary', { hasText: '1 document' }).waitFor();
  await page.locator('#index-text', { hasText: 'Every file has been read' }).waitFor();
  assert.deepEqual(page.problems, []);
});

test('a folder that cannot be opened is listed in the library health', async (t) => {
  // An ordinary user could not remove the folder's contents otherwise.
  const reopen = (app) => fs.chmodSync(path.join(app.library, 'Closed'), 0o755);
  const app = await started_app(t, { held_to_permissions: true }, reopen);
  app.add_pdf('Open/a.pdf', make_pdf(['An open page']));
  app.add_pdf('Closed/b.pdf', make_pdf(['A closed page']));
  app.add_pdf('Closed/Below/c.pdf', make_pdf(['A page below']));
  await app.build_library();
  const closed = path.join(app.library, 'Closed');
  fs.chmodSync(closed, 0);
  // The scan at the page's opening finds it.
  const page = await open_page(browser, app.url);
  t.after(() => page.context().close());
  await page.locator('#health-text', { hasText: '1 folder could not be opened' })
    .waitFor({ timeout: 30000 });
  await page.click('#health-button');
  const group = page.locator('#health-dialog section[data-reason="unlisted"]');
  await group.waitFor();
  assert.match(await group.textContent(), /Closed/);
  assert.match(await group.textContent(), /2 documents left the library with it/);
  await page.click('#health-close');
  await page.locator('#tree-summary', { hasText: '1 document' }).waitFor();
  assert.deepEqual(page.problems, []);
});
