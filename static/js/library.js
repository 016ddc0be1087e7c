// The library tree and the personal lists as the page loads them into its state.

import { library_of } from './library_tree.js';
import { valid_entries } from './state.js';
import { report_failure } from './notice.js';

// Fetches the tree; the state keeps the old one when the request fails (the promise rejects).
// Only the answer to the latest request counts: a scan that ends while the page's first
// request is on its way asks again, and the older answer must not win by arriving last.
export async function load_tree(app) {
  const round = (app.tree_round = (app.tree_round ?? 0) + 1);
  let data;
  let etag = null;
  try {
    data = await app.api.get_tree(app.state.library.etag, (tag) => { etag = tag; });
  } catch (error) {
    if (round === app.tree_round) {
      app.state.library_failed = true;
      app.changed();
    }
    throw error;
  }
  if (round !== app.tree_round) return;
  if (data === null && app.state.library.loaded) return;  // the tree shown is still the tree
  app.state.library = { ...library_of(data, app.state.roots), etag };
  app.state.library_failed = false;
  app.changed();
}

// Builds the library again for new library folders: the tree shows each folder as a node of its
// own when there are two or more.
export function regroup_library(app) {
  if (!app.state.library.loaded) return;
  app.state.library = { ...library_of(app.state.library.data, app.state.roots),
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
