// The page's logic for scanned pages and unreadable files, in plain node: what it says of the
// library's health and of the recognition pass, and when it asks for a pass.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { create_state } from '../../static/js/state.js';
import {
  scanned_pages, valid_health, health_text, ocr_text, ocr_wanted, file_reason_text,
} from '../../static/js/scanned_pages.js';
import { fake_app, in_turn } from './lib/fake_app.mjs';

function make_app(routes) {
  const made = fake_app(routes);
  made.app.scanned_pages = new scanned_pages(made.app);
  return made;
}

const HEALTH = {
  counts: { needs_password: 2, damaged: 1, too_large: 0, too_slow: 0, no_text: 1, partial_text: 0 },
  files: [
    { path: '/lib/a.pdf', name: 'a.pdf', folder: 'lib', reason: 'no_text', message: '',
      pages: 3, pages_without_text: 3, pages_recognised: 2 },
    { path: '/lib/b.pdf', name: 'b.pdf', folder: 'lib', reason: 'needs_password',
      message: 'the document needs a password to be read', pages: 1, pages_without_text: 1,
      pages_recognised: 0 },
    { path: 7, reason: 'damaged' },
    { path: '/lib/c.pdf', reason: 'healthy' },
  ],
};

function ocr_status(fields) {
  return {
    enabled: true, languages: ['heb', 'eng'], available: true, running: false, stopping: false,
    waiting_for_indexing: false, workers: 1, pages_done: 0, pages_total: 0, pages_left: 0,
    pages_recognised: 0, pages_failed: 0, seconds_left: null, current: '', error: '',
    ...fields,
  };
}

test('the health report keeps what the page can show and says it in one line', () => {
  const health = valid_health(HEALTH);
  assert.deepEqual(health.counts,
    { needs_password: 2, damaged: 1, too_large: 0, too_slow: 0, no_text: 1, partial_text: 0 });
  assert.deepEqual(health.files.map((f) => f.path), ['/lib/a.pdf', '/lib/b.pdf']);
  const state = create_state();
  assert.equal(health_text(state), '');
  state.health = health;
  assert.equal(health_text(state), '3 files could not be read · 1 scanned file has no text');
  state.health = valid_health({ counts: { partial_text: 1 } });
  assert.equal(health_text(state), '1 file has text on only some pages');
  state.health = valid_health({ counts: { damaged: 'x', no_text: -2 } });
  assert.equal(health_text(state), '');
  assert.equal(file_reason_text(health.files[0]),
    'Scanned or drawn: no page has text · text read on 2 pages');
  assert.equal(file_reason_text(health.files[1]), 'Needs a password to be read');
});

test('the recognition line follows the pass', () => {
  const cases = [
    [null, ''],
    [ocr_status({ pages_total: 0 }), ''],
    [ocr_status({ pages_total: 40, pages_left: 40 }), '40 scanned pages wait to be read'],
    [ocr_status({ pages_total: 40, pages_done: 40 }), 'The text of 40 scanned pages has been read'],
    [ocr_status({ running: true, pages_total: 40, pages_done: 10, pages_left: 30 }),
      '10 of 40 scanned pages read'],
    [ocr_status({ running: true, pages_total: 40, pages_done: 10, seconds_left: 600 }),
      '10 of 40 scanned pages read · about 10 minutes left'],
    [ocr_status({ running: true, waiting_for_indexing: true }),
      'Waits until the new files have been read'],
    [ocr_status({ running: true, stopping: true }), 'Stopping…'],
  ];
  for (const [status, expected] of cases) {
    const state = create_state();
    state.ocr = status;
    assert.equal(ocr_text(state), expected, JSON.stringify(status));
  }
});

test('a pass is asked for only when the setting is on and pages wait', () => {
  const cases = [
    [ocr_status({ pages_left: 5 }), true],
    [ocr_status({ pages_left: 0 }), false],
    [ocr_status({ pages_left: 5, enabled: false }), false],
    [ocr_status({ pages_left: 5, available: false }), false],
    [ocr_status({ pages_left: 5, running: true }), false],
    [null, false],
  ];
  for (const [status, expected] of cases) {
    const state = create_state();
    state.ocr = status;
    assert.equal(ocr_wanted(state), expected, JSON.stringify(status));
  }
});

test('after an indexing run the health is read again and a pass starts when one is wanted',
  async () => {
    const { app, calls, timers } = make_app({
      library_health: HEALTH,
      ocr_status: in_turn(ocr_status({ pages_total: 2, pages_left: 2 }),
        ocr_status({ running: true, pages_total: 2, pages_left: 2 }),
        ocr_status({ running: true, pages_total: 2, pages_done: 1, pages_left: 1 }),
        ocr_status({ pages_total: 2, pages_done: 2, pages_left: 0 })),
      ocr_start: { status: 'started' },
    });
    await app.scanned_pages.index_ended();
    await timers.run_out();
    assert.deepEqual(calls, ['library_health', 'ocr_status', 'ocr_start', 'ocr_status',
      'ocr_status', 'ocr_status', 'library_health']);
    assert.equal(app.state.ocr.pages_done, 2);
    assert.equal(app.state.health.counts.needs_password, 2);
  });

test('with the setting off an indexing run starts no pass', async () => {
  const { app, calls, timers } = make_app({
    library_health: HEALTH,
    ocr_status: ocr_status({ enabled: false, pages_total: 2, pages_left: 2 }),
  });
  await app.scanned_pages.index_ended();
  await timers.run_out();
  assert.ok(!calls.includes('ocr_start'));
});

test('turning the setting on starts a pass unless the indexer is reading', async () => {
  for (const indexing of [false, true]) {
    const { app, calls, timers } = make_app({
      ocr_settings: { status: 'ok' },
      ocr_status: in_turn(ocr_status({ pages_total: 3, pages_left: 3 }),
        ocr_status({ pages_total: 3, pages_done: 3 })),
      ocr_start: { status: 'started' },
      library_health: HEALTH,
    });
    app.state.index = { is_indexing: indexing };
    await app.scanned_pages.set_enabled(true);
    await timers.run_out();
    assert.equal(calls[0], 'ocr_settings');
    assert.equal(calls.includes('ocr_start'), !indexing, `indexing ${indexing}`);
  }
});

test('a scan whose every page has been recognised is read whole, no longer counted', () => {
  const scan = (reason, without_text, recognised) => ({
    path: `/lib/${reason}-${recognised}.pdf`, name: 'scan.pdf', folder: 'lib', reason,
    message: '', pages: 24, pages_without_text: without_text, pages_recognised: recognised,
  });
  const cases = [
    { name: 'every page recognised', files: [scan('no_text', 24, 24)], line: '', listed: 0 },
    { name: 'some pages recognised', files: [scan('no_text', 24, 10)],
      line: '1 scanned file has no text', listed: 1 },
    { name: 'the scanned pages of a file with text recognised',
      files: [scan('partial_text', 3, 3), scan('partial_text', 3, 0)],
      line: '1 file has text on only some pages', listed: 1 },
    { name: 'a damaged file stays', files: [{ ...scan('damaged', 0, 0), pages: 0 }],
      line: '1 file could not be read', listed: 1 },
  ];
  for (const { name, files, line, listed } of cases) {
    const counts = {};
    for (const file of files) counts[file.reason] = (counts[file.reason] ?? 0) + 1;
    const state = create_state();
    state.health = valid_health({ counts, files });
    assert.equal(health_text(state), line, name);
    assert.equal(state.health.files.length, listed, name);
  }
});
