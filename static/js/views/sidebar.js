// The sidebar: the library tree with its name filter, the favourites and the recent documents,
// one tab each.

import { by_id, watch } from './dom.js';
import { t } from '../i18n.js';
import { tree_list } from './tree_list.js';
import { document_count } from '../state.js';
import { toggle_favorite, is_favorite } from '../library.js';
import { open_document } from '../documents.js';
import { doc_item } from './doc_list.js';

const FILTER_DELAY_MS = 120;
const TABS = ['library', 'favorites', 'recent'];

export function sidebar_view(app) {
  const tree = new tree_list(by_id('tree'), {
    open: (path, name) => open_document(app, { path, name, page: 1, q: '' }),
    is_favorite: (path) => is_favorite(app, path),
    toggle_favorite: (path) => toggle_favorite(app, path),
  });

  const filter = by_id('tree-filter');
  let filter_timer = 0;
  const set_filter = (text) => {
    app.state.tree_filter = text;
    app.changed();
  };
  filter.addEventListener('input', () => {
    clearTimeout(filter_timer);
    filter_timer = setTimeout(() => set_filter(filter.value), FILTER_DELAY_MS);
  });
  filter.addEventListener('keydown', (event) => {
    if (event.key === 'ArrowDown') { event.preventDefault(); tree.focus(); }
    if (event.key === 'Escape' && filter.value) {
      event.preventDefault();
      event.stopPropagation();
      clearTimeout(filter_timer);
      filter.value = '';
      set_filter('');
    }
  });

  // Arrows move between the tabs (mirrored in Hebrew), as in a desktop tab strip.
  const select_tab = (name, focus) => {
    for (const tab of TABS) {
      const button = by_id(`tab-${tab}`);
      const selected = tab === name;
      button.setAttribute('aria-selected', String(selected));
      button.tabIndex = selected ? 0 : -1;
      by_id(`panel-${tab}`).hidden = !selected;
      if (selected && focus) button.focus();
    }
    if (name === 'library') tree.refresh();
  };
  for (const tab of TABS) {
    const button = by_id(`tab-${tab}`);
    button.addEventListener('click', () => select_tab(tab, false));
    button.addEventListener('keydown', (event) => {
      const rtl = document.documentElement.dir === 'rtl';
      const step = { ArrowRight: rtl ? -1 : 1, ArrowLeft: rtl ? 1 : -1 }[event.key];
      if (!step) return;
      event.preventDefault();
      select_tab(TABS[(TABS.indexOf(tab) + step + TABS.length) % TABS.length], true);
    });
  }

  const library_changed = watch();
  const filter_changed = watch();
  const summary_changed = watch();
  const lists_changed = watch();

  const render_summary = (state) => {
    const total = document_count(state);
    const text = state.tree_filter.trim();
    const empty = by_id('tree-empty');
    if (text) {
      by_id('tree-summary').textContent = t('filter_count', { n: tree.match_count(), total });
      empty.textContent = t('filter_none', { q: text });
      empty.hidden = tree.match_count() > 0;
    } else {
      by_id('tree-summary').textContent = total ? t('docs_count', { n: total }) : '';
      // The tree is made for the library folders: it waits for the settings too.
      if (!state.library.loaded || !state.settings_loaded) {
        empty.textContent = t(state.library_failed ? 'library_failed' : 'library_loading');
      } else {
        empty.textContent = t(state.library.ready ? 'tree_empty' : 'tree_waiting');
      }
      empty.hidden = total > 0 && state.settings_loaded;
    }
    by_id('tree').hidden = !empty.hidden;
  };

  return {
    tree,
    render(state) {
      if (library_changed(state.library)) tree.set_library(state.library);
      if (filter_changed(state.tree_filter)) tree.set_filter(state.tree_filter);
      if (summary_changed(state.library, state.library_failed, state.tree_filter, state.language,
        state.settings_loaded)) {
        render_summary(state);
      }
      if (lists_changed(state.favorites, state.favorite_paths, state.history, state.library,
        state.language)) {
        by_id('favorites-list').replaceChildren(...state.favorites.map((e) => doc_item(app, e)));
        by_id('favorites-empty').hidden = state.favorites.length > 0;
        by_id('recent-list').replaceChildren(...state.history.map((e) => doc_item(app, e)));
        by_id('recent-empty').hidden = state.history.length > 0;
        tree.refresh();
      }
    },
  };
}
