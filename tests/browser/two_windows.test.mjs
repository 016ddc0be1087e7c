// Two windows on one Velmora, against the real executable: a folder added in each of them is
// kept, although the second window still shows the folders it loaded before the first one's
// change, and each window comes to show every folder.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { velmora_app, launch_browser, open_page, wait_until } from './lib/velmora.mjs';
import { make_pdf } from './lib/pdf.mjs';

let browser;

before(async () => { browser = await launch_browser(); });
after(async () => { await browser?.close(); });

async function add_in(page, app, folder) {
  app.choose_folder(folder);
  await page.click('#settings-button');
  await page.click('#settings-add');
  await page.locator('#roots-list li .path', { hasText: folder }).waitFor({ timeout: 30000 });
}

const shown_roots = (page) => page.locator('#roots-list li .path').allTextContents();

test('a folder added in each of two windows is kept, and both windows show all of them',
  async (t) => {
    const app = new velmora_app();
    t.after(() => app.cleanup());
    const [first, second, third] = ['First', 'Second', 'Third'].map((name) => {
      app.add_pdf(`${name}/${name.toLowerCase()}.pdf`, make_pdf([`The ${name} folder`]));
      return path.join(app.library, name);
    });
    await app.start();
    await app.build_library([first]);
    const one = await open_page(browser, app.url);
    const two = await open_page(browser, app.url);
    t.after(() => Promise.all([one.context().close(), two.context().close()]));
    for (const page of [one, two]) {
      await page.locator('#tree-summary', { hasText: /^1 document$/ }).waitFor();
    }

    await add_in(one, app, second);
    await add_in(two, app, third);  // not reloaded since the first window's change
    assert.deepEqual((await app.get_json('/get_roots')).paths, [first, second, third]);
    assert.deepEqual(await shown_roots(two), [first, second, third]);
    await two.locator('#tree-summary', { hasText: /^3 documents$/ }).waitFor({ timeout: 30000 });

    // The first window shows them all once it is looked at again.
    await one.bringToFront();
    await one.evaluate(() => window.dispatchEvent(new Event('focus')));
    await wait_until(async () => (await shown_roots(one)).length === 3,
      { what: 'the three folders in the first window' });
    assert.deepEqual(await shown_roots(one), [first, second, third]);
    assert.deepEqual([...one.problems, ...two.problems], []);
  });
