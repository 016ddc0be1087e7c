// The main area's choice of view (the first-start screen, the library's home, the search results,
// the open document) and the first two of them.

import { by_id, watch } from './dom.js';
import { t } from '../i18n.js';
import { main_view, work_running, document_count, is_missing } from '../state.js';
import { searchable } from '../progress.js';
import { add_folder } from '../settings.js';
import { doc_item } from './doc_list.js';

const VIEWS = ['loading', 'welcome', 'home', 'results', 'viewer'];
const HOME_RECENT = 6;

// The text of the two "add a folder" buttons (here and in the settings).
export function add_text_key(state) {
  if (state.busy_browse) return 'add_folder_busy';
  return state.roots.length ? 'add_another_folder' : 'add_folder';
}

export function main_area_view(app) {
  by_id('welcome-add').addEventListener('click', () => add_folder(app));
  const workspace = document.querySelector('.workspace');
  const welcome = by_id('view-welcome');
  // The control of the first-start screen that last had the keyboard: the library that its
  // folder brings hides the screen, and the keyboard must not be left where it stood.
  let welcome_focus = null;
  document.addEventListener('focusin', (event) => {
    welcome_focus = welcome.contains(event.target) ? event.target : null;
  });
  const recent_changed = watch();

  const render_welcome = (state) => {
    const first_start = state.roots.length === 0;
    // "No PDFs found" only once a scan of these folders has ended and its list is in.
    const busy = work_running(state) || state.index_pending || state.library_outdated;
    by_id('welcome-title').textContent =
      t(first_start ? 'welcome_title' : busy ? 'home_title' : 'no_pdfs_title');
    by_id('welcome-text').textContent =
      t(first_start ? 'welcome_text' : busy ? 'welcome_busy' : 'no_pdfs_text');
    by_id('welcome-note').hidden = !first_start;
    by_id('welcome-add').hidden = busy && !first_start;
  };

  const render_home = (state) => {
    by_id('home-summary').textContent = t('home_summary', {
      docs: t('docs_count', { n: document_count(state) }),
      folders: t('folders_count', { n: state.roots.length }),
    });
    by_id('home-hint').textContent = t(searchable(state) ? 'home_hint' : 'home_hint_reading');
  };

  const render_loading = (state) => {
    by_id('loading-text').textContent =
      t(state.library_failed ? 'library_failed' : 'library_loading');
  };

  return {
    // The keyboard's first place: "Add a folder" on a first start, else the search field. Set
    // once the page shows: an element in a hidden page takes no focus.
    focus_first() {
      if (main_view(app.state) === 'welcome' && app.state.roots.length === 0) {
        by_id('welcome-add').focus();
      } else {
        app.views.search_box.focus();
      }
    },
    render(state) {
      const view = main_view(state);
      for (const name of VIEWS) by_id(`view-${name}`).hidden = name !== view;
      // The results take room from the tree while they are shown.
      workspace.classList.toggle('showing-results', view === 'results');
      if (view === 'loading') render_loading(state);
      if (view === 'welcome') render_welcome(state);
      if (view === 'home') render_home(state);
      by_id('welcome-add-text').textContent = t(add_text_key(state));
      by_id('welcome-add').disabled = state.busy_browse;
      // The keyboard goes on in the search field, where the library's use begins.
      if (welcome_focus && !welcome_focus.checkVisibility() &&
        [document.body, welcome_focus].includes(document.activeElement)) {
        welcome_focus = null;
        app.views.search_box.focus();
      }
      if (recent_changed(state.history, state.favorite_paths, state.library, state.language)) {
        const recent = state.history.filter((entry) => !is_missing(state, entry.path))
          .slice(0, HOME_RECENT);
        by_id('home-recent').replaceChildren(...recent.map((entry) => doc_item(app, entry)));
        by_id('home-recent-block').hidden = recent.length === 0;
      }
    },
  };
}
