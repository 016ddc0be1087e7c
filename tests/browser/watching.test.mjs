// The page's logic of watching, in plain node with a scripted `api` and fake timers: what it
// keeps of "/watch_status", the scan when it opens (none while the server watches, else one that
// keeps folders that are away), the work the server starts by itself, the question before a
// rescan that would drop documents, what it says after one that did, and the health's busy files
// and unlisted folders.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { create_state } from '../../static/js/state.js';
import { background_work } from '../../static/js/work.js';
import { load_everything } from '../../static/js/start.js';
import { scanned_pages, valid_health, health_text } from '../../static/js/scanned_pages.js';
import { index_text } from '../../static/js/progress.js';
import {
  watching, valid_watch, roots_at_stake, roots_removed, watch_offered,
} from '../../static/js/watching.js';
import { library_of } from '../../static/js/library_tree.js';
import { fake_app, in_turn } from './lib/fake_app.mjs';

function make_app(routes) {
  const made = fake_app(routes);
  made.app.work = new background_work(made.app);
  made.app.scanned_pages = new scanned_pages(made.app);
  made.app.watching = new watching(made.app);
  return made;
}

const TREE = { ready: true, folders: ['/l/a/'], labels: ['a'], files: [0, 'x.pdf'] };
const scanned = (n) => ({ is_scanning: false, total_files: n, done: true });
const scanning = (n) => ({ is_scanning: true, total_files: n, done: false });
const indexed = (total) => ({
  is_indexing: false, total_files: total, processed: total, current: '', done: true,
  stop_flag: false,
});
const NO_HEALTH = { counts: {}, files: [] };
const watch_answer = (fields = {}) => ({
  enabled: false, decided: false, watching: false, available: true, watched_folders: 0,
  polled_folders: 0, offline_roots: [], offline_documents: [], changes: 0,
  last_scan: { known: false, finished: false, automatic: false, roots_away: [] }, ...fields,
});

test('the watch status keeps what the page can show', () => {
  const watch = valid_watch(watch_answer({
    enabled: true, decided: true, offline_roots: ['/media/usb', 7], offline_documents: [40, 1],
    last_scan: { known: true, automatic: false,
      roots_away: [{ root: '/media/usb', documents: 40, kept: false }, { root: 3 }] },
  }));
  assert.deepEqual(watch.offline, [{ root: '/media/usb', documents: 40 }]);
  assert.equal(watch.last_scan.roots_away.length, 1);
  const state = { ...create_state(), watch };
  assert.deepEqual(roots_at_stake(state), [{ root: '/media/usb', documents: 40 }]);
  assert.deepEqual(roots_removed(state), [{ root: '/media/usb', documents: 40, kept: false }]);
  // A scan that Velmora started by itself kept them: nothing left the library.
  state.watch = valid_watch(watch_answer({ last_scan: { known: true, automatic: true,
    roots_away: [{ root: '/media/usb', documents: 40, kept: true }] } }));
  assert.deepEqual(roots_removed(state), []);
  assert.deepEqual(valid_watch(null).offline, []);
});

test('watching is offered once the first scan found documents, until the user chooses', () => {
  const library = library_of(TREE, ['/l']);
  const cases = [
    ['undecided, documents found', watch_answer(), library, scanned(1), true],
    ['chosen already', watch_answer({ decided: true }), library, scanned(1), false],
    ['no document yet', watch_answer(), library_of({ ready: true, folders: [], labels: [],
      files: [] }, ['/l']), scanned(0), false],
    ['still scanning', watch_answer(), library, scanning(1), false],
  ];
  for (const [name, answer, lib, scan, offered] of cases) {
    const state = { ...create_state(), watch: valid_watch(answer), library: lib, scan };
    assert.equal(watch_offered(state), offered, name);
  }
});

test('the page scans when it opens only while the server does not watch, keeping folders away',
  async (t) => {
    for (const [name, enabled, scans] of [['watching off', false, 1], ['watching on', true, 0]]) {
      await t.test(name, async () => {
        const { app, calls } = make_app({
          get_init: { paths: ['/l'], theme_mode: 0 }, get_language: { language: 'en' },
          library_list: TREE, fav_list: [], get_history: [], about: { version: '1' },
          scan_status: scanned(1), index_status: indexed(1), auto_scan_start: { status: 'ok' },
          index_start: { status: 'started' }, library_health: NO_HEALTH,
          ocr_status: { running: false }, watch_status: watch_answer({ enabled, decided: true }),
        });
        await load_everything(app, 'en').all;
        assert.equal(calls.filter((c) => c === 'auto_scan_start').length, scans);
        assert.equal(calls.includes('scan_start'), false);
        app.watching.stop_polling();
      });
    }
  });

test('work the server starts by itself is followed, and what it changed is loaded', async () => {
  const { app, calls, timers } = make_app({
    watch_status: in_turn(watch_answer({ enabled: true, changes: 2 }),
      watch_answer({ enabled: true, changes: 4 })),
    scan_status: scanned(2), index_status: indexed(2), library_list: TREE,
    library_health: NO_HEALTH, ocr_status: { running: false },
  });
  await app.watching.load_status();
  assert.equal(calls.includes('library_list'), false, 'nothing new yet');
  await timers.step();  // the next look at the status: two more scans and runs
  await timers.step();
  app.watching.stop_polling();
  assert.ok(calls.includes('library_list'), calls.join(' '));
  assert.ok(calls.includes('library_health'), calls.join(' '));
  assert.equal(app.state.library.paths.size, 1);
});

test('a rescan that would drop the documents of folders away asks first', async (t) => {
  for (const [name, agreed] of [['agreed', true], ['cancelled', false]]) {
    await t.test(name, async () => {
      const { app, calls, timers } = make_app({
        scan_status: in_turn(scanned(1), scanning(1), scanned(1)), scan_start: { status: 'ok' },
        library_list: TREE, index_start: { status: 'started' }, index_status: indexed(0),
        library_health: NO_HEALTH, ocr_status: { running: false },
        watch_status: watch_answer({
          offline_roots: ['/media/usb'], offline_documents: [0],
          last_scan: { known: true, automatic: false,
            roots_away: [{ root: '/media/usb', documents: 40, kept: false }] },
        }),
      });
      app.state.watch = valid_watch(watch_answer({
        offline_roots: ['/media/usb'], offline_documents: [40] }));
      await app.work.rescan();
      assert.deepEqual(app.state.confirm_rescan, [{ root: '/media/usb', documents: 40 }]);
      assert.equal(calls.includes('scan_start'), false, 'asked before it scans');
      await app.work.rescan_confirmed(agreed);
      assert.equal(app.state.confirm_rescan, null);
      for (let i = 0; i < 10 && await timers.step(); i++);
      app.watching.stop_polling();
      assert.equal(calls.includes('scan_start'), agreed);
      if (agreed) {
        // Said once the scan is done: which folder was not found, and how many left with it.
        assert.deepEqual([app.state.notice?.key, app.state.notice?.values],
          ['root_removed', { root: '/media/usb', n: 40 }]);
      }
    });
  }
});

test('busy files and unlisted folders are in the health line, and no claim of every file read',
  () => {
    const health = valid_health({
      ...NO_HEALTH,
      busy_files: [{ path: '/l/held.pdf', name: 'held.pdf', folder: 'l', message: 'in use' }],
      unlisted_folders: [{ path: '/l/closed', name: 'closed', folder: 'l', documents_removed: 3 },
        { name: 'no path' }],
      orphan_pages: 120,
    });
    assert.equal(health.unlisted.length, 1);
    assert.equal(health.unlisted[0].documents_removed, 3);
    assert.equal(health.orphan_pages, 120);
    const state = { ...create_state(), health, index: indexed(5) };
    assert.equal(health_text(state),
      '1 file is in use and is read later · 1 folder could not be opened');
    assert.equal(index_text(state, 0), 'Search index ready');
    state.health = valid_health(NO_HEALTH);
    assert.equal(index_text(state, 0), 'Every file has been read');
  });
