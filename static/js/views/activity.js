// The footer: the progress of the scan and of the indexing run, and their buttons.

import { by_id, watch } from '../dom.js';
import { t, format_duration } from '../i18n.js';
import { document_count, time_left, work_running } from '../state.js';

export function activity_view(app) {
  by_id('rescan-button').addEventListener('click', () => app.work.start_scan());
  by_id('index-start-button').addEventListener('click', () => app.work.start_index());
  by_id('index-stop-button').addEventListener('click', () => app.work.stop_index());
  const changed = watch();

  const render_scan = (state) => {
    const scan = state.scan;
    const progress = by_id('scan-progress');
    progress.hidden = !scan?.is_scanning;
    by_id('scan-label').hidden = !scan?.is_scanning;
    if (scan?.is_scanning) {
      progress.removeAttribute('value');
      by_id('scan-text').textContent = t('scan_running', { n: scan.total_files });
    } else {
      by_id('scan-text').textContent = state.library.ready || scan?.done
        ? t('scan_done', { n: document_count(state) }) : '';
    }
    by_id('rescan-button').disabled = !!scan?.is_scanning;
  };

  const index_text = (state) => {
    const index = state.index;
    if (index?.is_indexing) {
      if (index.stop_flag) return t('index_stopping');
      if (!index.total_files && !index.processed) return t('index_preparing');
      const text = t('index_running', { done: index.processed, total: index.total_files });
      const left = time_left(state.index_samples, index, app.now());
      return left === null ? text : `${text} · ${t('index_eta', { time: format_duration(left) })}`;
    }
    if (index?.done && index.processed < index.total_files) {
      return t('index_stopped', { done: index.processed, total: index.total_files });
    }
    return t(index?.done ? 'index_done' : 'index_idle');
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
    by_id('index-text').textContent = index_text(state);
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
      if (!changed(state.scan, state.index, state.library, state.language)) return;
      render_scan(state);
      render_index(state);
    },
  };
}
