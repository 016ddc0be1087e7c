// The page's logic in plain node, no browser and no server: the state, the poller, the scan and
// indexing runs, the start and the searches, driven through a scripted `api` and fake timers.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { create_state, main_view } from '../../static/js/state.js';
import {
  time_left, add_sample, index_text, scan_text, searchable,
} from '../../static/js/progress.js';
import { hit_fragment, valid_hits } from '../../static/js/documents.js';
import { poller, POLL_MS, RETRY_MS } from '../../static/js/poller.js';
import { background_work } from '../../static/js/work.js';
import { searches, MAX_QUERY_CHARACTERS } from '../../static/js/search.js';
import { load_everything } from '../../static/js/start.js';
import { library_of } from '../../static/js/library_tree.js';
import { FIND_PAGE_SIZE } from '../../static/js/find_results.js';
import { scanned_pages } from '../../static/js/scanned_pages.js';
import {
  fake_timers, settle, in_turn, fake_app,
} from './lib/fake_app.mjs';

function make_app(routes) {
  const made = fake_app(routes);
  made.app.work = new background_work(made.app);
  made.app.searches = new searches(made.app);
  return made;
}

// "/library_list" answers: one document (listed twice, as a library folder named twice lists
// it), and the one before the first scan.
const TREE = { ready: true, folders: ['/l/a/'], labels: ['a'], files: [0, 'x.pdf', 0, 'x.pdf'] };
const NO_TREE = { ready: false, folders: [], labels: [], files: [] };
const scanning = (n) => ({ is_scanning: true, total_files: n, done: false });
const scanned = (n) => ({ is_scanning: false, total_files: n, done: true });
const indexing = (processed, total) => ({
  is_indexing: true, total_files: total, processed, current: 'x.pdf', done: false, stop_flag: false,
});
const indexed = (total) => ({
  is_indexing: false, total_files: total, processed: total, current: '', done: true,
  stop_flag: false,
});

test('the poller asks until the work ends, again after a failure, and drops older rounds',
  async (t) => {
    await t.test('asks at its interval while the answer says the work goes on', async () => {
      const timers = fake_timers();
      const answers = [1, 2, 3];
      const seen = [];
      const poll = new poller({
        request: async () => answers.shift(),
        on_answer: (n) => { seen.push([n, timers.now()]); return n < 3; },
        timers,
      });
      poll.start();
      await timers.run_out();
      assert.deepEqual(seen, [[1, 0], [2, POLL_MS], [3, 2 * POLL_MS]]);
    });
    await t.test('a failed request is asked again after the retry delay', async () => {
      const timers = fake_timers();
      let calls = 0;
      const seen = [];
      const poll = new poller({
        request: async () => { calls += 1; if (calls === 1) throw new Error('lost'); return 'ok'; },
        on_answer: (answer) => { seen.push([answer, timers.now()]); return false; },
        timers,
      });
      poll.start();
      await timers.run_out();
      assert.deepEqual(seen, [['ok', RETRY_MS]]);
    });
    await t.test('a new start ends the older round; stop ends every round', async () => {
      const timers = fake_timers();
      const resolvers = [];
      const seen = [];
      const poll = new poller({
        request: () => new Promise((resolve) => resolvers.push(resolve)),
        on_answer: (answer) => { seen.push(answer); return true; },
        timers,
      });
      poll.start();
      poll.start();
      resolvers[0]('old');
      resolvers[1]('new');
      await settle();
      assert.deepEqual(seen, ['new']);
      assert.equal(timers.pending(), 1);
      poll.stop();
      assert.equal(timers.pending(), 0);
    });
  });

test('a scan is followed to its end, then the tree is loaded and the new files read',
  async () => {
    const { app, calls, timers } = make_app({
      scan_start: { status: 'started' },
      scan_status: in_turn(scanned(0), scanning(1), scanned(1)),
      library_list: TREE,
      index_start: { status: 'started' },
      index_status: in_turn(indexed(0), indexing(0, 1), indexed(1)),
    });
    await app.work.start_scan();
    await timers.run_out();
    assert.deepEqual(calls, ['scan_status', 'scan_start', 'scan_status', 'scan_status',
      'library_list', 'index_status', 'index_start', 'index_status', 'index_status']);
    assert.equal(app.state.library.paths.size, 1);
    assert.deepEqual(app.state.index, indexed(1));
    assert.equal(app.state.index_samples.length, 1, 'one sample while the run went on');
    assert.equal(app.state.index_pending, false);
    assert.equal(main_view(app.state), 'loading', 'the settings have not been loaded');
  });

// Records the calls to the api and, after each change of the state, the footer's index line.
function footer_log(app, calls) {
  const log = [];
  const seen = { calls: 0 };
  app.changed = () => {
    while (seen.calls < calls.length) log.push(calls[seen.calls++]);
    const text = index_text(app.state, 0);
    if (log[log.length - 1] !== text) log.push(text);
  };
  return log;
}

test('files found while a run reads are read by a run of their own, and nothing claims before',
  async () => {
    const { app, calls, timers } = make_app({
      index_start: { status: 'started' },
      // Going when asked; it ends; the next run, asked for then, reads the two new files.
      index_status: in_turn(indexing(5, 10), indexing(6, 10), indexed(10), indexed(10),
        indexing(0, 2), indexed(2)),
    });
    const log = footer_log(app, calls);
    await app.work.start_index();
    await timers.run_out();
    assert.deepEqual(calls.filter((name) => name === 'index_start').length, 2);
    const second_start = log.lastIndexOf('index_start');
    const first_claim = log.indexOf('Every file has been read');
    assert.ok(first_claim > second_start, `claimed before the second run: ${log.join(' | ')}`);
    assert.equal(app.state.index_pending, false);
    assert.equal(log[log.length - 1], 'Every file has been read');
  });

test('a folder added while a scan runs is scanned by a scan of its own', async () => {
  const { app, calls, timers } = make_app({
    scan_start: { status: 'started' },
    scan_status: in_turn(scanning(3), scanning(4), scanned(5), scanned(5), scanning(1),
      scanned(6)),
    library_list: TREE,
    index_start: { status: 'started' },
    index_status: in_turn(indexed(0), indexed(6)),
  });
  await app.work.start_scan();
  await timers.run_out();
  assert.equal(calls.filter((name) => name === 'scan_start').length, 2);
  assert.equal(calls.filter((name) => name === 'library_list').length, 1, 'loaded after the last');
  assert.ok(calls.indexOf('index_start') > calls.lastIndexOf('scan_start'));
  assert.equal(app.state.index_pending, false);
});

test('a run that ends while a scan goes on claims nothing: the files it finds wait',
  async () => {
  const { app, calls, timers } = make_app({
    scan_start: { status: 'started' },
    scan_status: in_turn(scanned(1), scanning(1), scanning(2), scanned(2)),
    library_list: TREE,
    index_start: { status: 'started' },
    index_status: in_turn(indexing(0, 1), indexed(1), indexed(1), indexing(0, 1), indexed(1)),
  });
  const log = footer_log(app, calls);
  app.work.index.poll.start();  // the first folder's run, going
  await app.work.start_scan();  // a second folder added
  await timers.run_out();
  const claim = log.indexOf('Every file has been read');
  assert.ok(claim > log.lastIndexOf('index_start'), `claimed too early: ${log.join(' | ')}`);
});

test('a stopped run is not run again', async () => {
  const { app, calls, timers } = make_app({
    index_start: { status: 'started' },
    index_stop: { status: 'stopping' },
    index_status: in_turn(indexing(1, 10), indexing(2, 10),
      { ...indexed(10), processed: 3, stop_flag: true }),
  });
  await app.work.start_index();
  await app.work.stop_index();
  await timers.run_out();
  assert.equal(calls.filter((name) => name === 'index_start').length, 1);
  assert.equal(index_text(app.state, 0), 'Reading stopped after 3 of 10 files');
});

test('a failed start of the scan is told once and starts nothing', async () => {
  const { app, calls, timers } = make_app({
    scan_status: scanned(0), scan_start: new Error('HTTP 500'),
  });
  await app.work.start_scan();
  await timers.run_out();
  assert.deepEqual(calls, ['scan_status', 'scan_start']);
  assert.deepEqual([app.state.notice.key, app.state.notice.values], ['request_failed',
    { msg: 'HTTP 500' }]);
  assert.equal(app.state.index_pending, false);
});

test('the page loads every part at once, a failed part stays as it was, then it scans',
  async () => {
    const { app, calls, timers } = make_app({
      get_init: { paths: ['/l', 42], theme_mode: 2 },
      get_language: { language: 'he' },
      library_list: TREE,
      fav_list: [{ path: '/l/a/x.pdf', name: 'x.pdf' }, { name: 'no path' }],
      get_history: new Error('HTTP 500'),
      scan_status: in_turn(scanned(1), scanned(1), scanned(1)),
      auto_scan_start: { status: 'started' },
      index_status: indexed(1),
      index_start: { status: 'started' },
    });
    app.state.history = [{ path: '/old.pdf', name: 'old.pdf' }];
    const loading = load_everything(app, 'en');
    await loading.settings;
    assert.equal(app.state.settings_loaded, true);
    assert.deepEqual([app.state.roots, app.state.theme_mode, app.state.language],
      [['/l'], 2, 'he']);
    await loading.all;
    await timers.run_out();
    assert.deepEqual([...app.state.favorite_paths], ['/l/a/x.pdf']);
    assert.deepEqual(app.state.history, [{ path: '/old.pdf', name: 'old.pdf' }]);
    assert.equal(main_view(app.state), 'home');
    // The folders may have changed while the page was closed: it scans, then reads. The scan is
    // one that keeps the documents of folders that are away: the user did not ask for it.
    assert.equal(calls.filter((name) => name === 'auto_scan_start').length, 1);
    assert.equal(calls.filter((name) => name === 'scan_start').length, 0);
    assert.equal(calls.filter((name) => name === 'index_start').length, 1);
  });

test('a page without library folders scans nothing when it opens', async () => {
  const { app, calls } = make_app({
    get_init: { paths: [], theme_mode: 0 }, get_language: new Error('HTTP 404'),
    library_list: NO_TREE, fav_list: [], get_history: [],
    scan_status: scanned(0), index_status: indexed(0),
  });
  await load_everything(app, 'en').all;
  assert.equal(app.state.language, 'en');
  assert.equal(calls.includes('scan_start'), false);
  assert.equal(main_view(app.state), 'welcome');
});

// A "/find" answer of `count` documents numbered from `first`, out of `total`.
function find_answer(first, count, total) {
  const documents = Array.from({ length: count }, (_, i) => ({
    path: `/l/a/${first + i}.pdf`, name: `${first + i}.pdf`, folder: 'a', page_count: 1,
    pages: [{ page: 1, snippet: 'x', snippet_parts: ['', 'x', ''] }],
  }));
  return { total_pages: total, total_documents: total, exact_totals: true, documents };
}

test('only the latest search is shown, and more documents come after those shown', async () => {
  const pending = [];
  const { app } = make_app({
    find: (q, offset) => new Promise((resolve) => pending.push({ q, offset, resolve })),
  });
  const first = app.searches.run('  laws   of ');
  const second = app.searches.run('laws of motion');
  pending[1].resolve(find_answer(1, FIND_PAGE_SIZE, 45));
  pending[0].resolve(find_answer(1, 1, 1));
  await Promise.all([first, second]);
  assert.deepEqual(pending.map((p) => [p.q, p.offset]), [['laws of', 0], ['laws of motion', 0]]);
  assert.equal(app.state.query, 'laws of motion');
  assert.equal(app.state.results.length, FIND_PAGE_SIZE);
  assert.deepEqual(app.state.results_totals, { pages: 45, documents: 45, exact: true });
  assert.equal(app.state.results_more, true);
  assert.equal(main_view(app.state), 'results');

  // Twice at once asks once; the answer comes after the documents shown.
  const more = app.searches.more();
  await app.searches.more();
  assert.equal(app.state.loading_more, true);
  pending[2].resolve(find_answer(FIND_PAGE_SIZE + 1, FIND_PAGE_SIZE, 45));
  await more;
  assert.equal(pending.length, 3);
  assert.deepEqual([pending[2].q, pending[2].offset], ['laws of motion', FIND_PAGE_SIZE]);
  assert.equal(app.state.results.length, 2 * FIND_PAGE_SIZE);
  assert.equal(app.state.results[FIND_PAGE_SIZE].path, `/l/a/${FIND_PAGE_SIZE + 1}.pdf`);
  const last = app.searches.more();
  pending[3].resolve(find_answer(2 * FIND_PAGE_SIZE + 1, 5, 45));
  await last;
  assert.deepEqual([app.state.results.length, app.state.results_more], [45, false]);

  // More documents of an older search are not shown after a newer search's.
  const stale = app.searches.run('laws of motion');
  pending[4].resolve(find_answer(1, FIND_PAGE_SIZE, 45));
  await stale;
  const older = app.searches.more();
  const newer = app.searches.run('gravity');
  pending[5].resolve(find_answer(900, 3, 3));
  pending[6].resolve(find_answer(500, 2, 2));
  await Promise.all([older, newer]);
  assert.deepEqual(app.state.results.map((d) => d.path), ['/l/a/500.pdf', '/l/a/501.pdf']);

  await app.searches.run('   ');
  assert.deepEqual([app.state.query, app.state.results, app.state.searching], ['', [], false]);
  assert.equal(app.state.results_more, false);
});

test('a search that fails says so and keeps the results shown', async () => {
  const { app } = make_app({ find: in_turn(find_answer(1, 1, 1), new Error('HTTP 414')) });
  await app.searches.run('first');
  await app.searches.run('second');
  assert.equal(app.state.query, 'first');
  assert.equal(app.state.results.length, 1);
  assert.equal(app.state.notice.key, 'search_failed');
  assert.equal(app.state.searching, false);
});

test('a search that failed inside the server shows why, and a suggestion comes with its answer',
  async () => {
    const failed = Object.assign(new Error('HTTP 500'), { reason: 'cannot rank' });
    const suggested = { ...find_answer(1, 0, 0), did_you_mean: 'magnetic tape' };
    const { app } = make_app({ find: in_turn(find_answer(1, 1, 1), failed, suggested) });
    await app.searches.run('first');
    await app.searches.run('broken');
    assert.deepEqual([app.state.query, app.state.search_error, app.state.results],
      ['broken', 'cannot rank', []]);
    assert.equal(app.state.notice, null, 'no passing notice: the results say it');
    assert.equal(main_view(app.state), 'results');
    await app.searches.run('magnetik tape');
    assert.deepEqual([app.state.search_error, app.state.did_you_mean], ['', 'magnetic tape']);
    await app.searches.run('');
    assert.deepEqual([app.state.search_error, app.state.did_you_mean], ['', '']);
  });

test('the main view follows the state', async (t) => {
  const library = library_of(TREE, ['/l']);
  const empty = library_of(NO_TREE, ['/l']);
  const loaded = { settings_loaded: true };
  const cases = [
    { name: 'settings not yet known', state: {}, expected: 'loading' },
    { name: 'no folder yet', state: { ...loaded }, expected: 'welcome' },
    { name: 'a folder whose tree is on its way', state: { ...loaded, roots: ['/l'] },
      expected: 'loading' },
    { name: 'a folder without documents', state: { ...loaded, roots: ['/l'], library: empty },
      expected: 'welcome' },
    { name: 'a library', state: { ...loaded, roots: ['/l'], library }, expected: 'home' },
    { name: 'a search', state: { roots: ['/l'], library, query: 'q' }, expected: 'results' },
    { name: 'a search too long to send', state: { query_too_long: 600 }, expected: 'results' },
    { name: 'an open document', state: { query: 'q', viewer: { path: '/x' } }, expected: 'viewer' },
  ];
  for (const { name, state, expected } of cases) {
    await t.test(name, () => assert.equal(main_view({ ...create_state(), ...state }), expected));
  }
});

test('the time left comes from the pace since the first file was finished', async (t) => {
  const status = { total_files: 100, processed: 40 };
  const readings = (pairs) => pairs.reduce((all, [time, processed]) =>
    add_sample(all, time, processed), []);
  // Listing the files took 3 s, then ten files a second.
  const samples = readings([[0, 0], [1000, 0], [3000, 0], [4000, 10], [5000, 20], [7000, 40]]);
  const cases = [
    { name: 'ten files a second', samples, now: 7000, expected: 6 },
    { name: 'the time since the last file counts as spent', samples, now: 9000, expected: 4 },
    { name: 'never below nothing', samples, now: 20000, expected: 0 },
    { name: 'no file finished yet', samples: samples.slice(0, 3), now: 3000, expected: null },
    { name: 'under two seconds of pace', samples: samples.slice(0, 5), now: 5000,
      expected: null },
    { name: 'readings older than a minute', samples, now: 70000, expected: null },
  ];
  for (const { name, samples: given, now, expected } of cases) {
    await t.test(name, () => assert.equal(time_left(given, status, now), expected));
  }
  assert.equal(index_text({ ...create_state(), index: indexing(40, 100), index_samples: samples },
    9000), '40 of 100 files read · a few seconds left');
});

test('the viewer opens a hit below the fold at the hit, one near the top at the page',
  async (t) => {
  const hit = (page, y) => ({ page, x: 50, y, width: 100, height: 12, page_width: 612,
    page_height: 792 });
  const cases = [
    { name: 'no hit', hit: null, expected: '#page=4' },
    { name: 'in view at the top', hit: hit(2, 60), expected: '#page=2' },
    { name: 'below the fold', hit: hit(3, 700), expected: '#page=3&view=FitH,869' },
    { name: 'just below the top margin', hit: hit(3, 310), expected: '#page=3&view=FitH,349' },
  ];
  for (const { name, hit: given, expected } of cases) {
    await t.test(name, () => assert.equal(hit_fragment(given, 4, 300), expected));
  }
  assert.deepEqual(valid_hits([hit(1, 5), { page: 0, y: 1 }, null, { ...hit(2, 1), y: 'x' }]),
    [hit(1, 5)]);
});

test('a search too long for an address is not sent, and says so', async () => {
  const { app, calls } = make_app({ find: find_answer(1, 0, 0) });
  await app.searches.run('א'.repeat(MAX_QUERY_CHARACTERS + 1));
  assert.deepEqual(calls, []);
  assert.equal(app.state.query_too_long, MAX_QUERY_CHARACTERS + 1);
  assert.equal(main_view(app.state), 'results');
  await app.searches.run('א'.repeat(MAX_QUERY_CHARACTERS));
  assert.deepEqual(calls, ['find']);
  assert.equal(app.state.query_too_long, 0);
  // In an address each of these letters takes 6 bytes: the longest query fits in 8 KiB with
  // room to spare for a document's path.
  const address = `/preview_page?${new URLSearchParams({ path: '/p'.repeat(500), page: '1',
    find: '\u{1F600}'.repeat(MAX_QUERY_CHARACTERS) })}`;
  assert.ok(`GET ${address} HTTP/1.1`.length < 8192, `${address.length} bytes`);
});

test('searching waits for the first stored batch of a new library', async (t) => {
  const library = library_of(TREE, ['/l']);
  const cases = [
    { name: 'nothing running', index: indexed(1), expected: true },
    { name: 'a new library, nothing stored', index: indexing(0, 1), expected: false },
    { name: 'files read before this run', index: indexing(0, 0), expected: true },
  ];
  for (const { name, index, expected } of cases) {
    await t.test(name, () => assert.equal(searchable({ ...create_state(), library, index }),
      expected));
  }
});

test('a finished run claims every file read only when none failed', () => {
  const health = (damaged) => ({
    counts: { needs_password: 0, damaged, too_large: 0, too_slow: 0, no_text: 2, partial_text: 0 },
    files: [],
  });
  const cases = [
    ['a run ended, nothing failed', indexed(10), health(0), 'Every file has been read'],
    ['a run ended, a file was damaged', indexed(10), health(1), 'Search index ready'],
    ['a run ended, health not known yet', indexed(10), null, 'Every file has been read'],
    ['no run since the start', null, health(0), 'Search index ready'],
  ];
  for (const [name, index, known, expected] of cases) {
    assert.equal(index_text({ ...create_state(), index, health: known }, 0), expected, name);
  }
});

test('the scanned-pages setting shows as chosen while it is saved, and as it was when unsaved',
  async (t) => {
    const status = (enabled) => ({
      available: true, enabled, languages: ['heb', 'eng'], running: false, pages_done: 0,
      pages_total: 0,
    });
    // The save waits until the test lets it go; meanwhile a status from before arrives.
    const saving = (outcome) => {
      let release;
      const released = new Promise((resolve) => { release = resolve; });
      return {
        release,
        route: async () => {
          await released;
          if (outcome instanceof Error) throw outcome;
          return { status: 'ok' };
        },
      };
    };
    const cases = [
      ['saved', saving('ok'), () => status(true), true],
      ['refused, the status tells', saving(new Error('refused')), () => status(false), false],
      ['refused, no status either', saving(new Error('refused')),
        () => { throw new Error('lost'); }, false],
    ];
    for (const [name, save, later_status, shown_after] of cases) {
      await t.test(name, async () => {
        const { app } = make_app({ ocr_settings: save.route, ocr_status: later_status });
        app.state.ocr = status(false);
        const scans = new scanned_pages(app);
        const done = scans.save({ enabled: true });
        await settle();
        assert.equal(app.state.ocr.enabled, true, 'the choice is shown at once');
        scans.answer(status(false));
        assert.equal(app.state.ocr.enabled, true, 'a status from before does not undo it');
        save.release();
        await done;
        assert.equal(app.state.ocr.enabled, shown_after);
      });
    }
  });

// What the footer says after each change of the state, each line once in a row, beside the api's
// calls that came before it.
function statements_log(app, calls, say) {
  const log = [];
  let seen = 0;
  app.changed = () => {
    while (seen < calls.length) log.push(calls[seen++]);
    const text = say(app.state);
    if (log[log.length - 1] !== text) log.push(text);
  };
  return log;
}

test('a run that ends claims every file read only once the health read after it agrees',
  async (t) => {
    const health = (damaged) => ({
      counts: { needs_password: 0, damaged, too_large: 0, too_slow: 0, no_text: 0,
        partial_text: 0 },
      files: damaged ? [{ path: '/l/a/bad.pdf', name: 'bad.pdf', reason: 'damaged' }] : [],
    });
    const cases = [
      { name: 'a file could not be read', after: health(1), last: 'Search index ready' },
      { name: 'every file was read', after: health(0), last: 'Every file has been read' },
    ];
    for (const { name, after, last } of cases) {
      await t.test(name, async () => {
        const { app, calls, timers } = make_app({
          index_start: { status: 'started' },
          index_status: in_turn(indexed(0), indexing(0, 2), indexed(2)),
          // The health known before the run had nothing to say; the one after it tells.
          library_health: in_turn(health(0), after),
          ocr_status: { enabled: false, available: true, running: false, pages_left: 0 },
        });
        app.scanned_pages = new scanned_pages(app);
        await app.scanned_pages.load_status();
        const log = statements_log(app, calls, (state) => index_text(state, 0));
        await app.work.start_index();
        await timers.run_out();
        const health_read = log.lastIndexOf('library_health');
        const claim = log.indexOf('Every file has been read');
        assert.ok(claim === -1 || claim > health_read, `claimed too early: ${log.join(' | ')}`);
        assert.equal(log[log.length - 1], last, log.join(' | '));
      });
    }
  });

test('after a scan the library is counted only from the list that scan wrote', async () => {
  const pending = [];
  const { app, calls, timers } = make_app({
    scan_start: { status: 'started' },
    scan_status: in_turn(scanned(0), scanning(1), scanned(1)),
    library_list: () => new Promise((resolve) => pending.push(resolve)),
    index_start: { status: 'started' },
    index_status: indexed(1),
  });
  // A first folder: the library before any scan holds nothing.
  app.state.roots = ['/l'];
  app.state.library = { ...library_of(NO_TREE, ['/l']), etag: null };
  const log = statements_log(app, calls, scan_text);
  const scan = app.work.start_scan();
  await timers.run_out();
  assert.equal(pending.length, 1, 'the list of the scan is asked for');
  pending[0](TREE);
  await scan;
  await timers.run_out();
  assert.ok(!log.includes('0 PDFs in the library'), log.join(' | '));
  assert.equal(log[log.length - 1], '1 PDF in the library', log.join(' | '));
  assert.ok(log.indexOf('Loading the library…') > log.indexOf('scan_status'), log.join(' | '));
});
