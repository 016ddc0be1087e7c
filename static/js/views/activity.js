// The footer: the progress of the scan and of the indexing run, and their buttons.

import { by_id, watch } from './dom.js';
import { work_running } from '../state.js';
import { scan_text, index_text } from '../progress.js';
import { t } from '../i18n.js';

export function activity_view(app) {
  by_id('rescan-button').addEventListener('click', () => app.work.rescan());
  by_id('index-start-button').addEventListener('click', () => app.work.start_index());
  by_id('index-stop-button').addEventListener('click', () => app.work.stop_index());
  const changed = watch();

  const render_scan = (state) => {
    const scanning = !!state.scan?.is_scanning;
    const progress = by_id('scan-progress');
    progress.hidden = !scanning;
    if (scanning) progress.removeAttribute('value');
    by_id('scan-label').hidden = !scanning;
    by_id('scan-text').textContent = scan_text(state);
    by_id('rescan-button').disabled = scanning;
  };

  const render_index = (state) => {
    const index = state.index;
    const running = !!index?.is_indexing;
    const progress = by_id('index-progress');
    progress.hidden = !running;
    if (running) {
      progress.max = Math.max(1, index.total_files);
      progress.value = index.processed;
    }
    by_id('index-text').textContent = index_text(state, app.now());
    const reading = running && !index.stop_flag && (index.total_files || index.processed);
    by_id('index-current').textContent =
      reading && index.current ? t('index_current', { name: index.current }) : '';
    by_id('index-detail').hidden = !running;
    by_id('index-label').hidden = !running;
    by_id('index-stop-button').hidden = !running;
    by_id('index-start-button').hidden = running;
  };

  return {
    render(state) {
      by_id('activity').hidden = state.roots.length === 0 && !work_running(state);
      // The index line's claim rests on the health, the scan line's count on the library.
      if (!changed(state.scan, state.index, state.index_pending, state.library,
        state.library_failed, state.library_outdated, state.health, state.health_outdated,
        state.roots, state.language)) return;
      render_scan(state);
      render_index(state);
    },
  };
}
