// Watching in the page: the footer's lines of folders that are away or whose documents left the
// library, the offer to keep the library up to date after the first scan, the setting and what
// it follows in the settings, and the question before a rescan that would drop the documents of
// folders that are away.

import { by_id, el, auto_text, icon, watch } from './dom.js';
import { t } from '../i18n.js';
import { roots_removed, watch_offered } from '../watching.js';

// The footer's lines: folders away now (their documents kept), and those the user's last rescan
// found away (their documents gone with them).
function footer_lines(state) {
  const lines = [];
  for (const entry of state.watch?.offline ?? []) {
    lines.push(entry.documents > 0 ? t('offline_root', { root: entry.root, n: entry.documents })
      : t('offline_root_empty', { root: entry.root }));
  }
  for (const entry of roots_removed(state)) {
    lines.push(t('root_removed', { root: entry.root, n: entry.documents }));
  }
  return lines;
}

export function watching_view(app) {
  by_id('watch-offer-on').addEventListener('click', () => app.watching.set_enabled(true));
  by_id('watch-offer-later').addEventListener('click', () => app.watching.set_enabled(false));
  const enabled = by_id('watch-enabled');
  enabled.addEventListener('change', () => app.watching.set_enabled(enabled.checked));
  const dialog = by_id('rescan-dialog');
  dialog.addEventListener('close', () => {
    const agreed = dialog.returnValue === 'rescan';
    dialog.returnValue = '';
    app.work.rescan_confirmed(agreed);
  });
  const changed = watch();

  return {
    render(state) {
      if (state.confirm_rescan && !dialog.open) {
        by_id('rescan-roots').replaceChildren(...state.confirm_rescan.map((entry) =>
          el('li', {}, icon('folder'),
            auto_text(t('rescan_root', { root: entry.root, n: entry.documents }), 'path'))));
        dialog.showModal();
      }
      if (!changed(state.watch, state.library, state.scan, state.language)) return;
      const lines = footer_lines(state);
      by_id('watch-block').hidden = lines.length === 0;
      by_id('watch-lines').replaceChildren(...lines.map((line) => el('li', {},
        auto_text(line, 'job-text'))));
      by_id('watch-offer').hidden = !watch_offered(state);
      enabled.checked = !!state.watch?.enabled;
      enabled.disabled = !state.watch;
      const status = by_id('watch-state');
      const parts = [];
      if (state.watch?.watching) {
        parts.push(t('watch_state', { n: state.watch.watched_folders }));
        if (state.watch.polled_folders) {
          parts.push(t('watch_polled', { n: state.watch.polled_folders }));
        }
      }
      status.hidden = parts.length === 0;
      status.textContent = parts.join(' ');
    },
  };
}
