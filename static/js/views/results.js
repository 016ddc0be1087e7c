// The search results, grouped by document, and the preview of the chosen page beside them.

import { by_id, el, watch, auto_text } from './dom.js';
import { t } from '../i18n.js';
import { preview_url } from '../api.js';
import { results_list } from './results_list.js';
import { MAX_QUERY_CHARACTERS } from '../search.js';
import { toggle_favorite, is_favorite } from '../library.js';
import { open_document, preview_hit, open_preview } from '../documents.js';
import { set_star } from './doc_list.js';

// A preview waits this long, so that arrowing through the results does not load every page.
const PREVIEW_DELAY_MS = 120;

// The spelling the server suggests: "Did you mean" and the query to run, as a button.
function render_suggestion(state) {
  const line = by_id('results-suggestion');
  line.hidden = !(state.query && state.did_you_mean && !state.query_too_long);
  if (line.hidden) {
    line.replaceChildren();
    return;
  }
  const button = el('button', { class: 'link-button', attrs: { type: 'button' } },
    auto_text(state.did_you_mean, 'suggested'));
  line.replaceChildren(el('span', { text: t('did_you_mean') }), ' ', button);
}

// The exact phrases and the excluded words, as the user typed them.
function render_terms(terms, found) {
  const line = by_id('results-terms');
  const parts = [];
  if (terms.phrases.length) {
    parts.push(t('terms_phrases', { list: terms.phrases.map((p) => `“${p}”`).join(', ') }));
  }
  if (terms.excluded.length) parts.push(t('terms_excluded', { list: terms.excluded.join(', ') }));
  line.hidden = !found || parts.length === 0;
  line.replaceChildren(...parts.map((text) => auto_text(text, 'term')));
}

export function results_view(app) {
  const results = new results_list(by_id('results'), {
    select: (hit) => preview_hit(app, hit),
    open: (hit) => open_document(app,
      { path: hit.path, name: hit.name, page: hit.page, find: app.state.query }),
    is_favorite: (path) => is_favorite(app, path),
    toggle_favorite: (path) => toggle_favorite(app, path),
  });
  by_id('results-refresh').addEventListener('click', () => app.searches.run(app.state.query));
  by_id('results-suggestion').addEventListener('click', (event) => {
    if (!event.target.closest('button') || !app.state.did_you_mean) return;
    const query = app.state.did_you_mean;
    app.views.search_box.input.value = query;
    app.searches.run(query);
  });
  by_id('results-more').addEventListener('click', () => app.searches.more());
  by_id('preview-open').addEventListener('click', () => open_preview(app));
  by_id('preview-rescan').addEventListener('click', () => app.work.start_scan());
  by_id('preview-star').addEventListener('click', () => {
    if (app.state.preview) toggle_favorite(app, app.state.preview.path);
  });

  const results_changed = watch();
  const texts_changed = watch();
  const stars_changed = watch();
  const preview_changed = watch();
  let preview_timer = 0;

  const clear_frame = () => {
    clearTimeout(preview_timer);
    const frame = by_id('preview-frame');
    frame.hidden = true;
    frame.removeAttribute('src');
  };

  const render_preview = (state) => {
    clearTimeout(preview_timer);
    const hit = state.preview;
    const frame = by_id('preview-frame');
    by_id('preview-head').hidden = !hit;
    by_id('preview-empty').hidden = !!hit;
    if (!hit) {
      by_id('preview-gone').hidden = true;
      clear_frame();
      return;
    }
    by_id('preview-name').textContent = hit.name || hit.path;
    by_id('preview-page').textContent = t('page_n', { n: hit.page });
    // The page is asked for once its file is known to be there; one that is gone is said to be.
    const gone = state.preview_file === 'gone';
    by_id('preview-gone').hidden = !gone;
    by_id('preview-gone-path').textContent = gone ? hit.path : '';
    if (gone) clear_frame();
    if (state.preview_file !== 'there') return;
    const query = state.query;
    preview_timer = setTimeout(() => {
      frame.hidden = false;
      frame.src = preview_url(hit.path, hit.page, '', query);
    }, PREVIEW_DELAY_MS);
  };

  // The documents last shown, to tell more documents of the same search from a new one.
  let shown_documents = [];

  return {
    results,
    render(state) {
      const new_results = results_changed(state.results, state.query, state.query_too_long,
        state.search_error, state.did_you_mean);
      if (new_results || texts_changed(state.language)) {
        // More documents of the same search keep the chosen page and its preview.
        const appended = new_results && shown_documents.length > 0 &&
          state.results.length > shown_documents.length &&
          state.results[0] === shown_documents[0];
        const selected = new_results && !appended ? -1 : results.selected;
        if (!appended) clear_frame();
        if (!state.query) results.clear();
        const shown = state.query ? results.show(state.results) : { pages: 0, documents: 0 };
        shown_documents = state.query ? state.results : [];
        const totals = state.results_totals;
        const summary = totals.exact ? 'results_summary' : 'results_summary_bounded';
        const counts = {
          pages: t('pages_n', { n: totals.pages }), docs: t('docs_count', { n: totals.documents }),
        };
        // Documents found by their fields alone have no pages to count.
        const summary_text = totals.pages ? t(summary, counts) : counts.docs;
        by_id('results-summary').textContent = shown.pages ? summary_text : '';
        render_terms(state.results_terms, shown.pages > 0);
        render_suggestion(state);
        by_id('results-empty').hidden = shown.pages > 0 && !state.query_too_long;
        let empty_text = t('results_none', { q: state.query });
        if (state.query_too_long) {
          empty_text = t('query_too_long', { n: state.query_too_long, max: MAX_QUERY_CHARACTERS });
        } else if (state.search_error) {
          empty_text = t('search_error', { msg: state.search_error });
        }
        by_id('results-empty-text').textContent = empty_text;
        by_id('results-empty-help').hidden = !!state.query_too_long || !!state.search_error;
        by_id('results').hidden = !!state.query_too_long;
        if (state.query_too_long) {
          by_id('results-summary').textContent = '';
        }
        if (state.query_too_long) {
          // nothing chosen: the results shown belong to an older query
        } else if (selected >= 0) {
          results.select(selected, false);
        } else if (shown.pages && state.query) {
          results.select(0, false);
        }
      }
      const more = by_id('results-more');
      more.hidden = !(state.query && state.results_more && !state.query_too_long);
      more.disabled = state.loading_more;
      by_id('results-indexing').hidden = !(state.query && state.index?.is_indexing);
      if (stars_changed(state.favorite_paths, state.results, state.language)) {
        results.refresh_stars();
      }
      if (preview_changed(state.preview, state.preview_file, state.query, state.language)) {
        render_preview(state);
      }
      by_id('preview-rescan').disabled = !!state.scan?.is_scanning;
      if (state.preview) set_star(app, by_id('preview-star'), state.preview.path);
    },
  };
}
