// The settings as the page changes them: the library folders, the theme and the language.
//
// Another window may change the folders too: a change names one folder, made on the folders as
// the server has them, with the version of them this page showed. When they changed meanwhile
// the server changes nothing and answers with them as they stand: the page shows those and makes
// its user's change again on them.

import { THEMES } from './state.js';
import { notify, report_failure } from './notice.js';
import { load_tree, outdate_library, regroup_library } from './library.js';

// How often a change is made again on folders that changed meanwhile, before it gives up.
const STALE_TRIES = 3;

// The folders of a "/get_roots" answer, or of a change's: the texts of its list.
export function roots_of(answer) {
  const paths = answer?.paths;
  return Array.isArray(paths) ? paths.filter((path) => typeof path === 'string') : [];
}

const same_roots = (a, b) => a.length === b.length && a.every((root, i) => root === b[i]);

// Shows the folders as the server answered them; true when they differ from those shown. The
// library of other folders is outdated: a scan, or the list asked for here, brings the new one.
export function show_roots(app, answer) {
  const { state } = app;
  const roots = roots_of(answer);
  state.roots_version = typeof answer?.version === 'string' ? answer.version : null;
  const changed = !same_roots(roots, state.roots);
  if (changed) {
    state.roots = roots;
    outdate_library(app);
    regroup_library(app);
  }
  app.changed();
  return changed;
}

// Without a scan of this page's to follow, the library of folders changed elsewhere comes as
// the server lists it.
function settle_library(app) {
  if (app.state.library_outdated) load_tree(app).catch(() => {});
}

// Makes `change` ("add_root" or "remove_root") of `folder`, again on the folders as they stand
// while they turn out to have changed meanwhile; `done(roots)` tells whether the change has been
// made elsewhere meanwhile. Resolves to the last answer, its status "ok" when this change was
// made, "unchanged" when the folders needed none; throws when a request fails.
async function change_folder(app, change, folder, done) {
  app.roots_serial = (app.roots_serial ?? 0) + 1;
  try {
    for (let tries = 0; tries < STALE_TRIES; tries++) {
      const answer = await app.api[change](folder, app.state.roots_version);
      if (answer?.status !== 'stale') return answer;
      show_roots(app, answer);
      if (done(app.state.roots)) return { ...answer, status: 'unchanged' };
    }
    throw new Error('the library folders changed while this change was made');
  } finally {
    app.roots_serial += 1;
  }
}

// The folders as the server has them, when another window may have changed them: the page
// shows them, and the library and the work of theirs. An answer is dropped when a change of
// this page's began or ended while it was asked for: it may be older than that change's.
export async function refresh_roots(app) {
  const serial = app.roots_serial;
  let answer;
  try {
    answer = await app.api.get_roots();
  } catch {
    return;  // the folders shown stay
  }
  if (serial !== app.roots_serial || answer?.version === app.state.roots_version) return;
  if (!show_roots(app, answer)) return;
  settle_library(app);
  app.work.load_status();
}

// Asks the folder dialog for a folder, adds it to the library and scans.
export async function add_folder(app) {
  const { state } = app;
  if (state.busy_browse) return;
  state.busy_browse = true;
  app.changed();
  try {
    const answer = await app.api.browse();
    if (answer?.status !== 'ok' || typeof answer.path !== 'string') return;
    const folder = answer.path;
    if (state.roots.includes(folder)) {
      notify(app, 'folder_exists');
      return;
    }
    const added = await change_folder(app, 'add_root', folder, (roots) => roots.includes(folder));
    show_roots(app, added);
    if (added?.status !== 'ok') {
      notify(app, 'folder_exists');
      settle_library(app);
      return;
    }
    // The new folder is scanned; folders away meanwhile keep their documents.
    await app.work.start_scan({ automatic: true });
  } catch (error) {
    report_failure(app, error);
  } finally {
    state.busy_browse = false;
    app.changed();
  }
}

export async function remove_root(app, root) {
  try {
    const removed =
      await change_folder(app, 'remove_root', root, (roots) => !roots.includes(root));
    show_roots(app, removed);
    if (removed?.status === 'ok') await app.work.start_scan({ automatic: true });
    else settle_library(app);
  } catch (error) {
    report_failure(app, error);
  }
}

export async function choose_theme(app, mode) {
  app.state.theme_mode = mode;
  app.changed();
  try {
    await app.api.save_prefs(mode);
  } catch (error) {
    report_failure(app, error);
  }
}

export function next_theme(state) { return (state.theme_mode + 1) % THEMES.length; }

// The language is kept with the settings, so that it is the same at the next start.
export async function choose_language(app, lang) {
  app.state.language = lang;
  app.changed();
  try {
    await app.api.save_language(lang);
  } catch (error) {
    report_failure(app, error);
  }
}
