// The open document, whole, in the browser's PDF viewer; Back returns to where it was opened.

import { by_id, watch } from '../dom.js';
import { t } from '../i18n.js';
import { pdf_url } from '../api.js';
import { main_view } from '../state.js';
import { toggle_favorite } from '../library.js';
import { close_viewer } from '../documents.js';
import { set_star } from './doc_list.js';

export function viewer_view(app) {
  const frame = by_id('viewer-frame');
  let shown = null;        // the viewer state the frame shows
  let focus_back = null;   // what had the focus when the document was opened

  by_id('viewer-back').addEventListener('click', () => view.close(true));
  by_id('viewer-star').addEventListener('click', () => {
    if (app.state.viewer) toggle_favorite(app, app.state.viewer.path);
  });
  const texts_changed = watch();

  const view = {
    // Closes the document; with restore_focus, the focus goes back where it came from.
    close(restore_focus) {
      if (!app.state.viewer) return;
      const back = focus_back;
      close_viewer(app);
      if (!restore_focus) return;
      if (back && document.contains(back) && back !== document.body) back.focus();
      else if (main_view(app.state) === 'results') app.views.results.results.focus();
      else app.views.search_box.focus();
    },

    render(state) {
      const viewer = state.viewer;
      if (viewer !== shown) {
        if (viewer) {
          focus_back = document.activeElement;
          frame.src = pdf_url(viewer.path, viewer.q, viewer.page);
        } else {
          frame.src = 'about:blank';
        }
      }
      if (viewer && (viewer !== shown || texts_changed(state.language))) {
        by_id('viewer-name').textContent = viewer.name;
        by_id('viewer-page').textContent = viewer.page > 1 ? t('page_n', { n: viewer.page }) : '';
      }
      if (viewer) set_star(app, by_id('viewer-star'), viewer.path);
      const opened = viewer && viewer !== shown;
      shown = viewer;
      if (opened) by_id('viewer-back').focus();
    },
  };
  return view;
}
