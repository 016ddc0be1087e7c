// The library tree on the page: the rows of library_tree.js (the folder tree, or the documents
// whose names match the filter) in a virtual_list, so that only the rows in view are built. Each
// folder opens and closes; each document opens and carries a star. The arrow keys move through
// the rows and open and close folders, mirrored when the page is right-to-left.

import { el, icon } from './dom.js';
import { virtual_list } from './virtual_list.js';
import { t, language } from '../i18n.js';
import {
  empty_library, first_open_folders, tree_rows, sorted_matches, match_rows,
} from '../library_tree.js';

const ROW_HEIGHT = 30;
const INDENT = 18;

export class tree_list {
  // hooks: open(path, name), is_favorite(path), toggle_favorite(path)
  constructor(container, hooks) {
    this.container = container;
    this.hooks = hooks;
    this.library = empty_library();
    this.sorted = null;     // sorted_matches of the library, made at its first filter
    this.rows = [];
    this.expanded = new Set();
    this.filter = '';
    this.list = new virtual_list(container, {
      row_height: ROW_HEIGHT,
      make_element: () => this.make_row(),
      render: (row, element) => this.render_row(row, element),
      on_key: (event, row, index) => this.key(event, row, index),
    });
    container.addEventListener('click', (event) => this.click(event));
  }

  // library: what library_of made of a "/library_list" answer.
  set_library(library) {
    this.library = library;
    this.sorted = null;
    if (this.expanded.size === 0) {
      for (const key of first_open_folders(library)) this.expanded.add(key);
    }
    this.rebuild();
  }

  document_count() { return this.library.paths.size; }

  // Shows only documents whose name holds text (letter case ignored); empty text shows the tree.
  set_filter(text) {
    this.filter = text.trim().toLocaleLowerCase();
    this.rebuild();
  }

  match_count() { return this.filter ? this.rows.length : this.document_count(); }

  refresh() { this.list.render(); }

  focus() { this.list.focus_active(); }

  rebuild(keep_key = this.list.rows[this.list.active]?.key) {
    if (this.filter) {
      this.sorted ??= sorted_matches(this.library);
      this.rows = match_rows(this.library, this.sorted, this.filter);
    } else {
      this.rows = tree_rows(this.library, this.expanded);
    }
    this.list.set_rows(this.rows, keep_key);
  }

  make_row() {
    const row = el('div', { class: 'tree-row', attrs: { role: 'treeitem' } });
    row.append(
      el('span', { class: 'twisty' }, icon('chevron', 'icon flip')),
      el('span', { class: 'kind' }),
      el('span', { class: 'label' },
        el('span', { class: 'name', dir: 'auto' }), el('span', { class: 'sub', dir: 'auto' })),
      el('span', { class: 'count' }),
      el('button', { class: 'star icon-button', attrs: { type: 'button', tabindex: '-1' } },
        icon('star')),
    );
    return row;
  }

  render_row(row, element) {
    const [twisty, kind, label, count, star] = element.children;
    const [name, sub] = label.children;
    const folder = row.kind === 'folder';
    element.classList.toggle('folder', folder);
    element.classList.toggle('open', !!row.open);
    element.style.paddingInlineStart = `${8 + row.depth * INDENT}px`;
    element.setAttribute('aria-level', String(row.depth + 1));
    if (folder) element.setAttribute('aria-expanded', String(row.open));
    else element.removeAttribute('aria-expanded');
    twisty.hidden = !folder;
    kind.replaceChildren(icon(folder ? (row.open ? 'folder-open' : 'folder') : 'file'));
    if (folder) {
      name.textContent = row.node.name;
      sub.textContent = '';
      count.textContent = new Intl.NumberFormat(language()).format(row.node.count);
      count.title = t('docs_count', { n: row.node.count });
      star.hidden = true;
    } else {
      const entry = row.kind === 'match' ? row.entry : row.node;
      name.textContent = entry.name;
      sub.textContent = row.kind === 'match' ? row.place : '';
      count.textContent = '';
      count.removeAttribute('title');
      const favorite = this.hooks.is_favorite(entry.path);
      star.hidden = false;
      star.classList.toggle('on', favorite);
      star.setAttribute('aria-pressed', String(favorite));
      star.setAttribute('aria-label', t(favorite ? 'fav_remove' : 'fav_add'));
      star.title = `${t(favorite ? 'fav_remove' : 'fav_add')} (F)`;
    }
  }

  row_path(row) {
    if (row.kind === 'match') return row.entry;
    if (row.kind === 'file') return row.node;
    return null;
  }

  toggle_folder(row, open = !row.open) {
    if (open) this.expanded.add(row.node.key);
    else this.expanded.delete(row.node.key);
    this.rebuild(row.key);
  }

  activate(row) {
    if (row.kind === 'folder') this.toggle_folder(row);
    else this.hooks.open(this.row_path(row).path, this.row_path(row).name);
  }

  click(event) {
    const element = event.target.closest('.tree-row');
    if (!element) return;
    const index = Number(element.dataset.index);
    const row = this.rows[index];
    if (!row) return;
    this.list.active = index;
    if (event.target.closest('.star')) {
      this.hooks.toggle_favorite(this.row_path(row).path);
      return;
    }
    this.activate(row);
  }

  key(event, row, index) {
    const rtl = document.documentElement.dir === 'rtl';
    const inward = rtl ? 'ArrowLeft' : 'ArrowRight';
    const outward = rtl ? 'ArrowRight' : 'ArrowLeft';
    if (event.key === 'Enter' || event.key === ' ') {
      this.activate(row);
    } else if (event.key === inward && row.kind === 'folder') {
      if (!row.open) this.toggle_folder(row, true);
      else this.list.move_to(index + 1);
    } else if (event.key === outward && row.kind !== 'match') {
      if (row.kind === 'folder' && row.open) this.toggle_folder(row, false);
      else if (row.parent) this.list.move_to(this.rows.indexOf(row.parent));
    } else if ((event.key === 'f' || event.key === 'F') && !event.ctrlKey && !event.metaKey &&
      row.kind !== 'folder') {
      this.hooks.toggle_favorite(this.row_path(row).path);
    } else {
      return false;
    }
    return true;
  }
}
