// The library tree and the personal lists as the page loads them into its state.

import { library_of, regrouped } from './library_tree.js';
import { valid_entries } from './state.js';
import { report_failure } from './notice.js';

// Marks the library shown as older than the folders or the scan that just ended: until a list
// asked for after this arrives, nothing says how many documents the library holds.
export function outdate_library(app) {
  app.library_mark = (app.library_mark ?? 0) + 1;
  app.state.library_outdated = true;
}

// Fetches the library's documents and makes the tree of them; the state keeps the old ones when
// the request fails (the promise rejects).
// Only the answer to the latest request counts: a scan that ends while the page's first
// request is on its way asks again, and the older answer must not win by arriving last.
export async function load_tree(app) {
  const round = (app.tree_round = (app.tree_round ?? 0) + 1);
  const mark = app.library_mark;
  let data;
  let etag = null;
  try {
    data = await app.api.library_list(app.state.library.etag, (tag) => { etag = tag; });
  } catch (error) {
    if (round === app.tree_round) {
      app.state.library_failed = true;
      app.changed();
    }
    throw error;
  }
  if (round !== app.tree_round) return;
  // A list asked for before the library was outdated does not make it current.
  if (mark === app.library_mark) app.state.library_outdated = false;
  if (data === null && app.state.library.loaded) {  // the tree shown is still the tree
    app.changed();
    return;
  }
  app.state.library = { ...library_of(data, app.state.roots), etag };
  app.state.library_failed = false;
  app.changed();
}

// Builds the library again for new library folders: the tree shows each folder as a node of its
// own when there are two or more.
export function regroup_library(app) {
  if (!app.state.library.loaded) return;
  app.state.library = { ...regrouped(app.state.library, app.state.roots),
    etag: app.state.library.etag };
  app.changed();
}

function set_favorites(app, list) {
  app.state.favorites = valid_entries(list);
  app.state.favorite_paths = new Set(app.state.favorites.map((entry) => entry.path));
  app.changed();
}

export async function load_favorites(app) { set_favorites(app, await app.api.fav_list()); }

export async function load_history(app) {
  app.state.history = valid_entries(await app.api.get_history());
  app.changed();
}

export function is_favorite(app, path) { return app.state.favorite_paths.has(path); }

export async function toggle_favorite(app, path) {
  try {
    const answer = await app.api.fav_toggle(path);
    const paths = new Set(app.state.favorite_paths);
    if (answer && answer.added) paths.add(path);
    else paths.delete(path);
    app.state.favorite_paths = paths;
    await load_favorites(app);
  } catch (error) {
    report_failure(app, error);
  }
  app.changed();
}
