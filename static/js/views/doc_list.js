// Lists of documents (favourites, recent, the home view's recent ones): each entry opens its
// document and carries a star; a document that left the library is shown as missing.

import { el, auto_text, icon } from './dom.js';
import { t } from '../i18n.js';
import { is_missing } from '../state.js';
import { toggle_favorite, is_favorite } from '../library.js';
import { open_document } from '../documents.js';

function folder_of(path) {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut > 0 ? path.slice(0, cut) : '';
}

export function doc_item(app, entry) {
  const missing = is_missing(app.state, entry.path);
  const favorite = is_favorite(app, entry.path);
  const name = entry.name || entry.path;
  const label = el('span', { class: 'label' }, auto_text(name, 'name'));
  if (missing) label.append(el('span', { class: 'missing-note', text: t('missing') }));
  else label.append(auto_text(folder_of(entry.path), 'sub'));
  const attrs = { type: 'button', 'aria-disabled': missing ? 'true' : null, title: entry.path };
  const open = el('button', { class: 'doc-open', attrs }, icon('file'), label);
  open.addEventListener('click', () => {
    if (!missing) open_document(app, { path: entry.path, name, page: 1, q: '' });
  });
  const star_text = t(favorite ? 'fav_remove' : 'fav_add');
  const star = el('button', {
    class: `star icon-button${favorite ? ' on' : ''}`,
    attrs: { type: 'button', 'aria-pressed': String(favorite), 'aria-label': star_text,
      title: star_text },
  }, icon('star'));
  star.addEventListener('click', () => toggle_favorite(app, entry.path));
  return el('li', { class: missing ? 'missing' : '' }, open, star);
}

// Sets a star button (preview, viewer) to show whether `path` is a favourite.
export function set_star(app, button, path) {
  const favorite = is_favorite(app, path);
  button.classList.toggle('on', favorite);
  button.setAttribute('aria-pressed', String(favorite));
  button.setAttribute('aria-label', t(favorite ? 'fav_remove' : 'fav_add'));
  button.title = `${t(favorite ? 'fav_remove' : 'fav_add')} (F)`;
}
