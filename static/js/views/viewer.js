// The open document, whole, in the browser's PDF viewer, at the phrase's hit; the hit steps move
// from hit to hit, and Back returns to where the document was opened.

import { by_id, watch } from './dom.js';
import { t } from '../i18n.js';
import { pdf_url } from '../api.js';
import { main_view } from '../state.js';
import { toggle_favorite } from '../library.js';
import { close_viewer, hit_fragment, step_hit } from '../documents.js';
import { set_star } from './doc_list.js';

// How long the viewer waits for the hits before it opens at the page alone.
const HITS_WAIT_MS = 1500;
// The viewer's own toolbar, above the page.
const VIEWER_TOOLBAR_PX = 56;

export function viewer_view(app) {
  const frame = by_id('viewer-frame');
  let shown = null;        // the viewer state the view last rendered
  let fragment = null;     // the fragment the frame was sent to, null before the first
  let focus_back = null;   // what had the focus when the document was opened
  let wait_timer = 0;
  let waiting = false;     // the wait for the hits has begun

  by_id('viewer-back').addEventListener('click', () => view.close(true));
  by_id('viewer-star').addEventListener('click', () => {
    if (app.state.viewer) toggle_favorite(app, app.state.viewer.path);
  });
  by_id('hit-previous').addEventListener('click', () => step_hit(app, -1));
  by_id('hit-next').addEventListener('click', () => step_hit(app, 1));
  by_id('viewer-rescan').addEventListener('click', () => app.work.start_scan());
  const texts_changed = watch();

  // The part of a page, in points from its top, that the viewer shows without scrolling: it
  // fits the page's width to the frame's.
  const visible_points = (hit) => {
    if (!hit || !frame.clientWidth) return 0;
    return (frame.clientHeight - VIEWER_TOOLBAR_PX) / frame.clientWidth * hit.page_width;
  };

  // Sends the frame to `wanted`. A change of the fragment alone does not move the viewer, so
  // the frame goes through a blank page first; Chromium keeps the document it has loaded.
  const go_to = (viewer, wanted) => {
    clearTimeout(wait_timer);
    const address = pdf_url(viewer.path, viewer.q, wanted, viewer.find);
    if (fragment === null) {
      frame.src = address;
    } else {
      frame.addEventListener('load', () => {
        if (app.state.viewer?.opening === viewer.opening) frame.src = address;
      }, { once: true });
      frame.src = 'about:blank';
    }
    fragment = wanted;
  };

  const render_bar = (viewer) => {
    const hits = viewer.hits ?? [];
    const hit = hits[viewer.hit];
    const page = hit ? hit.page : viewer.page;
    by_id('viewer-name').textContent = viewer.name;
    by_id('viewer-page').textContent = hit || page > 1 ? t('page_n', { n: page }) : '';
    by_id('viewer-hits').hidden = hits.length === 0;
    by_id('hit-position').textContent = hits.length
      ? t('hit_position', { n: viewer.hit + 1, total: hits.length }) : '';
    by_id('hit-previous').disabled = viewer.hit <= 0;
    by_id('hit-next').disabled = viewer.hit >= hits.length - 1;
  };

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
      if (!viewer) {
        if (shown) {
          clearTimeout(wait_timer);
          frame.src = 'about:blank';
        }
        shown = null;
        fragment = null;
        return;
      }
      const opened = shown?.opening !== viewer.opening;
      if (opened) {
        focus_back = document.activeElement;
        clearTimeout(wait_timer);
        fragment = null;
        waiting = false;
      }
      if (viewer !== shown || texts_changed(state.language)) render_bar(viewer);
      set_star(app, by_id('viewer-star'), viewer.path);
      // A document whose file is gone is not asked for: the viewer says so instead.
      const gone = viewer.file === 'gone';
      by_id('viewer-gone').hidden = !gone;
      by_id('viewer-gone-path').textContent = gone ? viewer.path : '';
      by_id('viewer-rescan').disabled = !!state.scan?.is_scanning;
      frame.hidden = gone;
      if (gone && fragment !== null) {
        frame.src = 'about:blank';
        fragment = null;
      }
      if (viewer.file !== 'there') {
        // Nothing to show yet, or nothing to show at all.
      } else if (viewer.hits === null) {
        if (!waiting) {
          waiting = true;
          wait_timer = setTimeout(() => go_to(viewer, hit_fragment(null, viewer.page, 0)),
            HITS_WAIT_MS);
        }
      } else {
        const hit = viewer.hits[viewer.hit];
        const wanted = hit_fragment(hit, viewer.page, visible_points(hit));
        if (wanted !== fragment) go_to(viewer, wanted);
      }
      shown = viewer;
      if (opened) by_id('viewer-back').focus();
    },
  };
  return view;
}
