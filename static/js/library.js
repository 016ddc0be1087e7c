// The library tree and the personal lists as the page loads them into its state.

import { library_of } from './library_tree.js';
import { valid_entries } from './state.js';
import { report_failure } from './notice.js';

// Fetches the tree; the state keeps the old one when the request fails (the promise rejects).
export async function load_tree(app) {
  const library = library_of(await app.api.get_tree());
  app.state.library = library;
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
