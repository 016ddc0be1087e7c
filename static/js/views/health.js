// The library's health: its line in the footer, and the dialog that lists every file Velmora
// could not read, by reason, each one opening its document.

import { by_id, el, auto_text, icon, watch } from './dom.js';
import { t } from '../i18n.js';
import { health_text, file_reason_text, HEALTH_REASONS } from '../scanned_pages.js';
import { open_document } from '../documents.js';

function file_item(app, dialog, file) {
  const sub = [file.folder, file_reason_text(file)].filter(Boolean).join(' · ');
  const label = el('span', { class: 'label' }, auto_text(file.name, 'name'),
    el('span', { class: 'health-reason', text: sub }));
  // MuPDF's message says more than the reason, except for a locked file.
  if (file.message && file.reason !== 'needs_password') {
    label.append(auto_text(file.message, 'health-reason'));
  }
  const open = el('button', { class: 'doc-open', attrs: { type: 'button', title: file.path } },
    icon('file'), label);
  open.addEventListener('click', () => {
    dialog.close();
    open_document(app, { path: file.path, name: file.name, page: 1, q: '' });
  });
  return el('li', {}, open);
}

// A file held from reading (`openable`), or a folder that could not be opened, in its group.
function held_item(app, dialog, entry, openable) {
  const label = el('span', { class: 'label' }, auto_text(entry.name, 'name'),
    el('span', { class: 'health-reason', text: entry.folder }));
  if (entry.message) label.append(auto_text(entry.message, 'health-reason'));
  if (!openable) {
    return el('li', {}, el('span', { class: 'doc-open', attrs: { title: entry.path } },
      icon('folder'), label));
  }
  const open = el('button', { class: 'doc-open', attrs: { type: 'button', title: entry.path } },
    icon('file'), label);
  open.addEventListener('click', () => {
    dialog.close();
    open_document(app, { path: entry.path, name: entry.name, page: 1, q: '' });
  });
  return el('li', {}, open);
}

export function health_view(app) {
  const dialog = by_id('health-dialog');
  by_id('health-button').addEventListener('click', () => {
    app.scanned_pages.load_health();
    dialog.showModal();
  });
  by_id('health-close').addEventListener('click', () => dialog.close());
  const changed = watch();

  return {
    render(state) {
      if (!changed(state.health, state.language)) return;
      const text = health_text(state);
      by_id('health-block').hidden = !text;
      by_id('health-text').textContent = text;
      const files = state.health?.files ?? [];
      const groups = [];
      for (const reason of HEALTH_REASONS) {
        const of_reason = files.filter((file) => file.reason === reason);
        if (!of_reason.length) continue;
        groups.push(el('section', { attrs: { 'data-reason': reason } },
          el('h3', { text: `${t(`health_group_${reason}`)} (${of_reason.length})` }),
          el('ul', { class: 'doc-list' }, ...of_reason.map((f) => file_item(app, dialog, f)))));
      }
      const busy = state.health?.busy ?? [];
      if (busy.length) {
        groups.push(el('section', { attrs: { 'data-reason': 'busy' } },
          el('h3', { text: `${t('health_group_busy')} (${busy.length})` }),
          el('ul', { class: 'doc-list' },
            ...busy.map((f) => held_item(app, dialog, f, true)))));
      }
      const unlisted = state.health?.unlisted ?? [];
      if (unlisted.length) {
        groups.push(el('section', { attrs: { 'data-reason': 'unlisted' } },
          el('h3', { text: `${t('health_group_unlisted')} (${unlisted.length})` }),
          el('ul', { class: 'doc-list' }, ...unlisted.map((f) => held_item(app, dialog,
            { ...f, message: f.documents_removed
              ? `${t('unlisted_reason')} · ${t('unlisted_removed', { n: f.documents_removed })}`
              : t('unlisted_reason') }, false)))));
      }
      by_id('health-groups').replaceChildren(...groups);
      by_id('health-empty').hidden = groups.length > 0;
      const orphans = state.health?.orphan_pages ?? 0;
      by_id('health-orphans').hidden = orphans === 0;
      by_id('health-orphans').textContent = orphans ? t('health_orphans', { n: orphans }) : '';
    },
  };
}
