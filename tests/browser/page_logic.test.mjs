// The page's logic in plain node, no browser and no server: the state, the poller, the scan and
// indexing runs, the start and the searches, driven through a scripted `api` and fake timers.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { create_state, main_view, time_left, add_sample } from '../../static/js/state.js';
import { poller, POLL_MS, RETRY_MS } from '../../static/js/poller.js';
import { background_work } from '../../static/js/work.js';
import { searches } from '../../static/js/search.js';
import { load_everything } from '../../static/js/start.js';
import { library_of } from '../../static/js/library_tree.js';
import { RESULT_LIMIT } from '../../static/js/search_view.js';

// Timers that run only when told to, in the order of their time.
function fake_timers() {
  let now = 0;
  let next_id = 1;
  const pending = new Map();
  return {
    setTimeout(fn, delay) {
      const id = next_id++;
      pending.set(id, { fn, at: now + delay });
      return id;
    },
    clearTimeout(id) { pending.delete(id); },
    now: () => now,
    pending: () => pending.size,
    // Runs the earliest timer, after letting the answers in flight arrive.
    async step() {
      await settle();
      const [id, timer] = [...pending].sort((a, b) => a[1].at - b[1].at)[0] ?? [];
      if (!timer) return false;
      pending.delete(id);
      now = timer.at;
      timer.fn();
      await settle();
      return true;
    },
    async run_out(limit = 200) {
      for (let i = 0; i < limit; i++) if (!(await this.step())) return;
      throw new Error('timers never ran out');
    },
  };
}

async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve));
}

function memory_storage() {
  const items = new Map();
  return {
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => items.set(key, String(value)),
    removeItem: (key) => items.delete(key),
  };
}

// An api whose routes answer from `routes` (a value, a list of values taken in turn with the
// last one kept, or a function) and which records every call.
function scripted_api(routes) {
  const calls = [];
  const api = new Proxy({}, {
    get(_, name) {
      return async (...args) => {
        calls.push(name);
        let answer = routes[name];
        if (answer === undefined) throw new Error(`no answer for ${String(name)}`);
        if (Array.isArray(answer) && answer.scripted) {
          answer = answer.length > 1 ? answer.shift() : answer[0];
        }
        if (typeof answer === 'function') return answer(...args);
        if (answer instanceof Error) throw answer;
        return structuredClone(answer);
      };
    },
  });
  return { api, calls };
}

const in_turn = (...answers) => Object.assign(answers, { scripted: true });

function make_app(routes) {
  const timers = fake_timers();
  const { api, calls } = scripted_api(routes);
  const app = {
    state: create_state(), api, session: memory_storage(), timers, now: timers.now, views: {},
    renders: 0,
  };
  app.changed = () => { app.renders += 1; };
  app.work = new background_work(app);
  app.searches = new searches(app);
  return { app, calls, timers };
}

const TREE = {
  tree: {
    name: 'root', type: 'folder',
    children: [{
      name: 'a', type: 'folder', children: [{ name: 'x.pdf', type: 'file', path: '/l/a/x.pdf' }],
    }],
  },
  flat: [{ n: 'x.pdf', p: '/l/a/x.pdf', d: 'a' }, { n: 'x.pdf', p: '/l/a/x.pdf', d: 'a' }],
};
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
      scan_status: in_turn(scanning(0), scanning(1), scanned(1)),
      get_tree: TREE,
      index_start: { status: 'started' },
      index_status: in_turn(indexing(0, 1), indexed(1)),
    });
    await app.work.start_scan();
    await timers.run_out();
    assert.deepEqual(calls, ['scan_start', 'scan_status', 'scan_status', 'scan_status', 'get_tree',
      'index_start', 'index_status', 'index_status']);
    assert.equal(app.state.library.paths.size, 1);
    assert.deepEqual(app.state.index, indexed(1));
    assert.equal(app.state.index_samples.length, 1, 'one sample while the run went on');
    assert.equal(main_view(app.state), 'welcome', 'no root folder is stored');
  });

test('a failed start of the scan is told once and starts nothing', async () => {
  const { app, calls, timers } = make_app({ scan_start: new Error('HTTP 500') });
  await app.work.start_scan();
  await timers.run_out();
  assert.deepEqual(calls, ['scan_start']);
  assert.deepEqual([app.state.notice.key, app.state.notice.values], ['request_failed',
    { msg: 'HTTP 500' }]);
});

test('the start loads every part at once; a part whose request fails stays as it was',
  async () => {
    const { app, calls } = make_app({
      get_init: { paths: ['/l', 42], theme_mode: 2 },
      get_tree: TREE,
      fav_list: [{ path: '/l/a/x.pdf', name: 'x.pdf' }, { name: 'no path' }],
      get_history: new Error('HTTP 500'),
      scan_status: scanned(1),
      index_status: indexed(1),
    });
    app.state.history = [{ path: '/old.pdf', name: 'old.pdf' }];
    await load_everything(app);
    assert.deepEqual(calls.sort(), ['fav_list', 'get_history', 'get_init', 'get_tree',
      'index_status', 'scan_status']);
    assert.deepEqual(app.state.roots, ['/l']);
    assert.equal(app.state.theme_mode, 2);
    assert.deepEqual([...app.state.favorite_paths], ['/l/a/x.pdf']);
    assert.deepEqual(app.state.history, [{ path: '/old.pdf', name: 'old.pdf' }]);
    assert.equal(main_view(app.state), 'home');
  });

test('only the latest search is shown, and a full answer counts as limited', async () => {
  const pending = [];
  const { app } = make_app({
    search: (q) => new Promise((resolve) => pending.push({ q, resolve })),
  });
  const first = app.searches.run('  laws   of ');
  const second = app.searches.run('laws of motion');
  const hit = (page) => ({ path: '/l/a/x.pdf', name: 'x.pdf', folder: 'a', page, snippet: '' });
  pending[1].resolve(Array.from({ length: RESULT_LIMIT }, (_, i) => hit(i + 1)));
  pending[0].resolve([hit(1)]);
  await Promise.all([first, second]);
  assert.deepEqual(pending.map((p) => p.q), ['laws of', 'laws of motion']);
  assert.equal(app.state.query, 'laws of motion');
  assert.equal(app.state.results.length, RESULT_LIMIT);
  assert.equal(app.state.results_limited, true);
  assert.equal(main_view(app.state), 'results');

  await app.searches.run('   ');
  assert.deepEqual([app.state.query, app.state.results, app.state.searching], ['', [], false]);
});

test('a search that fails says so and keeps the results shown', async () => {
  const { app } = make_app({ search: in_turn([], new Error('HTTP 414')) });
  await app.searches.run('first');
  await app.searches.run('second');
  assert.equal(app.state.query, 'first');
  assert.equal(app.state.notice.key, 'search_failed');
  assert.equal(app.state.searching, false);
});

test('the main view follows the state', async (t) => {
  const library = library_of(TREE);
  const cases = [
    { name: 'no folder yet', state: {}, expected: 'welcome' },
    { name: 'a folder without documents', state: { roots: ['/l'] }, expected: 'welcome' },
    { name: 'a library', state: { roots: ['/l'], library }, expected: 'home' },
    { name: 'a search', state: { roots: ['/l'], library, query: 'q' }, expected: 'results' },
    { name: 'an open document', state: { query: 'q', viewer: { path: '/x' } }, expected: 'viewer' },
  ];
  for (const { name, state, expected } of cases) {
    await t.test(name, () => assert.equal(main_view({ ...create_state(), ...state }), expected));
  }
});

test('the library keeps each path once and knows whether a scan wrote it', () => {
  const library = library_of(TREE);
  assert.deepEqual([...library.paths], ['/l/a/x.pdf']);
  assert.equal(library.ready, true);
  assert.equal(library.root.count, 1);
  const before_first_scan = library_of({ tree: { children: [] }, flat: [] });
  assert.deepEqual([before_first_scan.ready, before_first_scan.paths.size], [false, 0]);
  assert.deepEqual([library_of(null).ready, library_of('junk').paths.size], [false, 0]);
});

test('the time left comes from the pace of the last minute', async (t) => {
  const status = { total_files: 100, processed: 40 };
  let samples = [];
  for (const [time, processed] of [[0, 0], [1000, 10], [3000, 30], [4000, 40]]) {
    samples = add_sample(samples, time, processed);
  }
  const cases = [
    { name: 'ten files a second', samples, now: 4000, expected: 6 },
    { name: 'one sample', samples: samples.slice(0, 1), now: 0, expected: null },
    { name: 'under two seconds', samples: samples.slice(0, 2), now: 1000, expected: null },
    { name: 'samples older than a minute', samples, now: 70000, expected: null },
  ];
  for (const { name, samples: given, now, expected } of cases) {
    await t.test(name, () => assert.equal(time_left(given, status, now), expected));
  }
});
