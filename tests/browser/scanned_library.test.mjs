// A library with scans and unreadable files, against the real executable: the footer says which
// files could not be read and lists them, each one opening; turning on the reading of scanned
// pages makes a scan's words searchable.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  velmora_app, launch_browser, open_page, made_pdf, wait_until,
} from './lib/velmora.mjs';
import { make_pdf } from './lib/pdf.mjs';

let browser;

before(async () => { browser = await launch_browser(); });
after(async () => { await browser?.close(); });

async function open_app(t) {
  const app = new velmora_app();
  t.after(() => app.cleanup());
  app.add_pdf('Notes/plain.pdf', make_pdf(['An ordinary page of text']));
  app.add_pdf('Notes/locked.pdf', made_pdf('locked', 'secret', 'A locked page'));
  app.add_pdf('Scans/harbour.pdf', made_pdf('scan', 150, 'The harbour lighthouse keeper'));
  await app.start();
  await app.build_library();
  const page = await open_page(browser, app.url);
  t.after(() => page.context().close());
  return { app, page };
}

test('the footer tells which files could not be read, and each one opens', async (t) => {
  const { page } = await open_app(t);
  await page.locator('#health-text',
    { hasText: '1 file could not be read · 1 scanned file has no text' }).waitFor();
  await page.click('#health-button');
  const dialog = page.locator('#health-dialog');
  await dialog.waitFor();
  const locked = dialog.locator('section[data-reason="needs_password"] li');
  assert.equal(await locked.count(), 1);
  assert.match(await locked.textContent(), /locked\.pdf.*Needs a password to be read/);
  assert.match(await dialog.locator('section[data-reason="no_text"]').textContent(),
    /harbour\.pdf.*Scanned or drawn/);
  await locked.locator('button').click();
  await page.locator('#view-viewer').waitFor();
  assert.equal(await page.locator('#viewer-name').textContent(), 'locked.pdf');
  assert.equal(await dialog.isVisible(), false);
  assert.deepEqual(page.problems, []);
});

test('turning on the reading of scanned pages makes a scan searchable', async (t) => {
  const { app, page } = await open_app(t);
  // Off by default: the scan waits, and a search does not find its words.
  assert.equal((await app.get_json('/ocr_status')).enabled, false);
  await page.click('#settings-button');
  assert.equal(await page.locator('#ocr-enabled').isChecked(), false);
  await page.locator('#ocr-enabled').check();
  await wait_until(async () => (await app.get_json('/ocr_status')).pages_done === 1,
    { what: 'the recognition of the scan', timeout: 120000 });
  assert.equal(await page.locator('input[name="ocr-language"][value="heb"]').isChecked(), true);
  await page.click('#settings-close');
  await page.locator('#ocr-text', { hasText: 'The text of 1 scanned page has been read' })
    .waitFor({ timeout: 30000 });
  // The scan has text now: the health no longer says it has none, nor lists it.
  await page.locator('#health-text', { hasText: /^1 file could not be read$/ }).waitFor();
  await page.click('#health-button');
  await page.locator('#health-dialog section[data-reason="needs_password"]').waitFor();
  assert.equal(await page.locator('#health-dialog section[data-reason="no_text"]').count(), 0);
  await page.click('#health-close');

  await page.fill('#search-input', 'harbour lighthouse');
  await page.locator('#results-summary', { hasText: /page in/ }).waitFor();
  assert.match(await page.locator('#results').textContent(), /harbour\.pdf/);

  // The setting is kept in the settings file for the next start.
  const status = await app.get_json('/ocr_status');
  assert.equal(status.enabled, true);
  assert.deepEqual(status.languages, ['heb', 'eng']);
  assert.deepEqual(page.problems, []);
});
