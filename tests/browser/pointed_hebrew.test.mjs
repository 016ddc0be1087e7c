// Pointed Hebrew that Chromium itself printed to PDF, against the real executable. Chromium draws
// each line in visual order and a letter's points before it, without advance, from a point that
// often falls on the letter beside it: the results still show every point on its own letter, in
// Unicode's canonical order, as the words are typed. (Where the font draws a letter and its point
// as one glyph, Chromium names it by the presentation form, such as U+FB1D for yod with hiriq,
// which is canonically the same text.)

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { velmora_app, launch_browser, open_page } from './lib/velmora.mjs';

const VERSE = 'בְּרֵאשִׁית בָּרָא אֱלֹהִים אֵת הַשָּׁמַיִם וְאֵת הָאָרֶץ';
const GREETING = 'שָׁלוֹם עוֹלָם';

let browser;
let app;

// The PDF that Chromium prints of a page holding `lines`, each a right-to-left paragraph.
async function printed_by_chromium(lines) {
  const page = await browser.newPage();
  try {
    const body = lines.map((line) => `<p dir="rtl" lang="he">${line}</p>`).join('');
    await page.setContent(`<!DOCTYPE html><meta charset="utf-8"><body style="font-size:24px">` +
      `${body}</body>`);
    return await page.pdf();
  } finally {
    await page.close();
  }
}

before(async () => {
  browser = await launch_browser();
  app = new velmora_app();
  app.add_pdf('ספרים/בראשית.pdf', await printed_by_chromium([VERSE, GREETING]));
  await app.start();
  await app.build_library();
});

after(async () => {
  await browser?.close();
  await app?.cleanup();
});

test('the snippet of pointed Hebrew from Chromium reads as it was typed', async (t) => {
  const page = await open_page(browser, app.url, { locale: 'he-IL' });
  t.after(() => page.context().close());
  // Found by the bare words, as before; shown with every point on its letter.
  await page.fill('#search-input', 'השמים');
  const snippet = page.locator('.hit .snippet').first();
  await snippet.waitFor();
  // The text with its presentation forms spelt out is in canonical order: its marks stand in
  // the order of their classes, each after its own letter.
  const spelt_out = (text) => text.replace(/[\uFB1D-\uFB4E]/gu, (c) => c.normalize('NFD'));
  const text = spelt_out(await snippet.textContent());
  assert.equal(text, text.normalize('NFD'), 'marks in canonical order');
  for (const line of [VERSE, GREETING]) {
    assert.ok(text.includes(line.normalize('NFD')), `${line} in ${text}`);
  }
  const word = spelt_out(await snippet.locator('mark').first().textContent());
  assert.equal(word, 'הַשָּׁמַיִם'.normalize('NFD'));
  assert.deepEqual(page.problems, []);
});
