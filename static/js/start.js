// What the page loads when it opens: the settings first (the page shows as soon as it knows its
// theme, language and folders), and at the same time the library tree, the personal lists and
// the state of the background work. A request that fails leaves its part of the state as it
// was. Then a scan, since the folders may have changed while the page was closed (unless the
// server watches them): one that keeps the documents of folders that are away.

import { theme_number } from './state.js';
import { load_tree, load_favorites, load_history, regroup_library } from './library.js';
import { roots_of } from './settings.js';

// The theme, and the library folders with their version; the folders of "/get_init" when their
// own route does not answer (a change then names no version).
export async function load_init(app) {
  const [init, roots] = await Promise.allSettled([app.api.get_init(), app.api.get_roots()]);
  if (init.status === 'rejected' && roots.status === 'rejected') throw init.reason;
  const folders = roots.status === 'fulfilled' ? roots.value : { paths: init.value?.paths };
  app.state.roots = roots_of(folders);
  app.state.roots_version = typeof folders?.version === 'string' ? folders.version : null;
  if (init.status === 'fulfilled') app.state.theme_mode = theme_number(init.value?.theme_mode);
  regroup_library(app);
  app.changed();
}

// The language kept with the settings, when one is; else the one the browser asks for.
export async function load_language(app, fallback) {
  let lang = null;
  try {
    lang = (await app.api.get_language())?.language;
  } catch {
    // The browser's language, then.
  }
  app.state.language = typeof lang === 'string' && lang ? lang : fallback;
  app.changed();
}

// The program's version, for the settings.
export async function load_about(app) {
  const version = (await app.api.about())?.version;
  app.state.version = typeof version === 'string' ? version : '';
  app.changed();
}

// Loads everything; `settings` settles once the page can show, `all` once everything is in and
// the scan has been asked for.
export function load_everything(app, fallback_language) {
  const settings = Promise.allSettled([load_init(app), load_language(app, fallback_language)])
    .then(() => {
      app.state.settings_loaded = true;
      app.changed();
    });
  const rest = Promise.allSettled([
    load_tree(app), load_favorites(app), load_history(app), app.work.load_status(),
    app.scanned_pages?.load_status(), load_about(app), app.watching?.load_status(),
  ]);
  const all = Promise.all([settings, rest]).then(() => app.work.scan_on_open());
  return { settings, all };
}
