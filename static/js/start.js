// What the page loads when it opens: the settings, the library tree, the personal lists and the
// state of the background work, all at once. A request that fails leaves its part of the state
// as it was.

import { theme_number } from './state.js';
import { load_tree, load_favorites, load_history } from './library.js';

export async function load_init(app) {
  const init = await app.api.get_init();
  const paths = init?.paths;
  app.state.roots = Array.isArray(paths) ? paths.filter((path) => typeof path === 'string') : [];
  app.state.theme_mode = theme_number(init?.theme_mode);
  app.changed();
}

export async function load_everything(app) {
  await Promise.allSettled([
    load_init(app), load_tree(app), load_favorites(app), load_history(app),
    app.work.load_status(),
  ]);
}
