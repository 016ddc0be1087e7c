// The settings dialog: the library folders, rescanning and clearing the index. The theme and
// language controls in it belong to appearance.js.

import { by_id, el, auto_text, icon, watch } from './dom.js';
import { t } from '../i18n.js';
import { add_folder, remove_root, refresh_roots } from '../settings.js';
import { add_text_key } from './main.js';

export function settings_view(app) {
  const dialog = by_id('settings-dialog');
  const confirm = by_id('confirm-dialog');
  by_id('settings-button').addEventListener('click', () => dialog.showModal());
  by_id('settings-close').addEventListener('click', () => dialog.close());
  by_id('settings-add').addEventListener('click', () => add_folder(app));
  by_id('settings-rescan').addEventListener('click', () => app.work.rescan());
  by_id('settings-clear').addEventListener('click', () => confirm.showModal());
  confirm.addEventListener('close', () => {
    if (confirm.returnValue !== 'clear') return;
    confirm.returnValue = '';
    app.work.clear_index();
  });
  // Another window may have changed the folders while this one was in the background.
  const refresh = () => {
    if (app.state.settings_loaded && !document.hidden) refresh_roots(app);
  };
  window.addEventListener('focus', refresh);
  document.addEventListener('visibilitychange', refresh);
  const roots_changed = watch();

  return {
    render(state) {
      if (roots_changed(state.roots, state.language, state.watch?.offline)) {
        const away = new Set((state.watch?.offline ?? []).map((entry) => entry.root));
        const items = state.roots.map((root) => {
          const remove = el('button', {
            class: 'icon-button',
            attrs: { type: 'button', 'aria-label': t('remove_folder', { path: root }),
              title: t('remove') },
          }, icon('remove'));
          remove.addEventListener('click', () => remove_root(app, root));
          const offline = away.has(root) &&
            el('span', { class: 'root-offline', text: t('root_offline') });
          return el('li', {}, icon('folder'), auto_text(root, 'path'), offline, remove);
        });
        by_id('roots-list').replaceChildren(...items);
        by_id('roots-empty').hidden = state.roots.length > 0;
      }
      by_id('settings-add-text').textContent = t(add_text_key(state));
      by_id('settings-add').disabled = state.busy_browse;
      by_id('settings-rescan').disabled = !!state.scan?.is_scanning;
      by_id('settings-clear').disabled = state.clearing;
      const version = by_id('about-version');
      version.hidden = !state.version;
      if (state.version) version.textContent = t('about_version', { version: state.version });
    },
  };
}
