// The settings as the page changes them: the library folders, the theme and the language.

import { THEMES } from './state.js';
import { notify, report_failure } from './notice.js';
import { regroup_library } from './library.js';

export async function save_roots(app, roots) {
  await app.api.update_paths(roots);
  app.state.roots = roots;
  regroup_library(app);
  app.changed();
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
    if (state.roots.includes(answer.path)) {
      notify(app, 'folder_exists');
      return;
    }
    await save_roots(app, [...state.roots, answer.path]);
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
    await save_roots(app, app.state.roots.filter((path) => path !== root));
    await app.work.start_scan({ automatic: true });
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
