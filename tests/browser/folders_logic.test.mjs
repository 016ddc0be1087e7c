// The library folders changed from two windows at once, in plain node: each window's page logic
// with an api of its own over one server's folders, which answer as the server does (a version
// for each list, a change named against another version answered "stale" with the list as it
// stands). No change of one window is lost to the other's older list.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { background_work } from '../../static/js/work.js';
import { load_init } from '../../static/js/start.js';
import { add_folder, remove_root, refresh_roots } from '../../static/js/settings.js';
import { fake_app, settle } from './lib/fake_app.mjs';

// The server's folders: each list has a version of its own, as "/get_roots" gives it.
function folder_server(paths) {
  const server = { paths: [...paths], changes: 0, stale: 0 };
  const version = () => JSON.stringify(server.paths);
  const answer = (status) => ({ status, paths: [...server.paths], version: version() });
  const change = (edit) => (path, seen) => {
    if (seen && seen !== version()) {
      server.stale += 1;
      return answer('stale');
    }
    const before = version();
    server.paths = edit(server.paths, path);
    server.changes += 1;
    return answer(version() === before ? 'unchanged' : 'ok');
  };
  server.routes = {
    get_roots: () => ({ paths: [...server.paths], version: version() }),
    get_init: () => ({ paths: [...server.paths], theme_mode: 0 }),
    add_root: change((list, path) => (list.includes(path) ? list : [...list, path])),
    remove_root: change((list, path) => list.filter((p) => p !== path)),
  };
  return server;
}

// A window on `server` whose folder dialog chooses what `choose` holds.
async function open_window(server, choose) {
  const { app, calls } = fake_app({
    ...server.routes,
    browse: () => ({ status: 'ok', path: choose.folder }),
    scan_status: { is_scanning: false, done: true, total_files: 0 },
    scan_start: { status: 'started' },
    auto_scan_start: { status: 'started' },
    library_list: { ready: true, folders: [], labels: [], files: [] },
    index_status: { is_indexing: false, done: true, total_files: 0, processed: 0 },
    index_start: { status: 'started' },
  });
  app.work = new background_work(app);
  await load_init(app);
  return { app, calls };
}

test('two windows that each add a folder keep both, and the second shows all three',
  async () => {
    const server = folder_server(['/First']);
    const choose = { folder: '' };
    const one = await open_window(server, choose);
    const two = await open_window(server, choose);
    choose.folder = '/Second';
    await add_folder(one.app);
    choose.folder = '/Third';
    await add_folder(two.app);  // not reloaded: it still shows the first list
    assert.deepEqual(server.paths, ['/First', '/Second', '/Third']);
    assert.equal(server.stale, 1, 'the second window was told its list was old');
    assert.deepEqual(two.app.state.roots, ['/First', '/Second', '/Third']);
    assert.equal(two.app.state.notice, null, 'nothing to tell');
    // By a scan that keeps the documents of folders that are away: the user asked for none.
    assert.ok(two.calls.includes('auto_scan_start'), 'the folder added is scanned');
    // The first window learns of it when it is looked at again.
    await refresh_roots(one.app);
    assert.deepEqual(one.app.state.roots, ['/First', '/Second', '/Third']);
  });

test('a change made elsewhere meanwhile is not made twice', async (t) => {
  const cases = [
    { name: 'the folder was added elsewhere', change: (app) => add_folder(app),
      elsewhere: ['add_root', '/Second'], expected: ['/First', '/Second'],
      notice: 'folder_exists' },
    { name: 'the folder was removed elsewhere', change: (app) => remove_root(app, '/First'),
      elsewhere: ['remove_root', '/First'], expected: [], notice: null },
  ];
  for (const { name, change, elsewhere, expected, notice } of cases) {
    await t.test(name, async () => {
      const server = folder_server(['/First']);
      const window = await open_window(server, { folder: '/Second' });
      const [route, path] = elsewhere;
      server.routes[route](path);
      await change(window.app);
      await settle();
      assert.deepEqual(server.paths, expected);
      assert.deepEqual(window.app.state.roots, expected);
      assert.equal(window.app.state.notice?.key ?? null, notice);
      assert.ok(!window.calls.some((c) => c === 'scan_start' || c === 'auto_scan_start'),
        'nothing changed here to scan');
      assert.equal(window.app.state.library_outdated, false, 'the library is listed again');
    });
  }
});
