// The settings as the page changes them: the library folders, the theme and the language.

import { THEMES } from './state.js';
import { notify, report_failure } from './notice.js';

// Kept in the session: the choice made in this window.
const SESSION_LANGUAGE = 'velmora.language';

export async function save_roots(app, roots) {
  await app.api.update_paths(roots);
  app.state.roots = roots;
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
    await app.work.start_scan();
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
    await app.work.start_scan();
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

// The language chosen in this window before, if any.
export function session_language(app) { return app.session.getItem(SESSION_LANGUAGE); }

export function choose_language(app, lang) {
  app.session.setItem(SESSION_LANGUAGE, lang);
  app.state.language = lang;
  app.changed();
}
