// The results list on the page: the documents of "/find" answers (find_results.js) in their
// rank order, each with its count of matching pages and its best pages, each page with its
// snippet and the words that matched marked as the server marked them. One page result at a time
// is the selection: it holds the focus and its page is previewed.

import { el, auto_text, icon } from './dom.js';
import { t } from '../i18n.js';

// Why a document was found besides its pages: "Title: …", "Author: …", each in its own
// direction.
function matched_line(matched) {
  const line = el('p', { class: 'matched' });
  matched.forEach((field, index) => {
    if (index > 0) line.append(' · ');
    const text = field.field === 'name' ? t('matched_name') : t(`matched_${field.field}`,
      { text: field.text });
    line.append(auto_text(text, `matched-${field.field}`));
  });
  return line;
}

// A snippet's runs as text nodes, the marked ones in <mark>.
function runs_fragment(runs) {
  const fragment = document.createDocumentFragment();
  for (const run of runs) fragment.append(run.marked ? el('mark', { text: run.text }) : run.text);
  return fragment;
}

export class results_list {
  // hooks: select(hit), open(hit), is_favorite(path), toggle_favorite(path)
  constructor(list_element, hooks) {
    this.list_element = list_element;
    this.hooks = hooks;
    this.hits = [];
    this.selected = -1;
    list_element.addEventListener('click', (event) => this.click(event));
    list_element.addEventListener('dblclick', (event) => {
      const button = event.target.closest('.hit');
      if (button) this.hooks.open(this.hits[Number(button.dataset.hit)]);
    });
    list_element.addEventListener('keydown', (event) => this.keydown(event));
    list_element.addEventListener('focusin', (event) => {
      const button = event.target.closest('.hit');
      if (button) this.select(Number(button.dataset.hit), false);
    });
  }

  // Shows documents as find_documents gives them, in their order. Answers the counts shown.
  show(documents) {
    this.hits = [];
    this.groups = documents;
    const items = documents.map((found) => {
      const star = el('button',
        { class: 'star icon-button', attrs: { type: 'button', tabindex: '-1' } }, icon('star'));
      star.dataset.path = found.path;
      // A document that no page of holds the words says what did.
      const count = found.page_count > 0 || !found.matched?.length
        ? t('pages_n', { n: found.page_count }) : t('found_by_fields');
      const head = el('div', { class: 'group-head' },
        icon('file', 'icon kind'),
        el('span', { class: 'label' },
          auto_text(found.name || found.path, 'name'), auto_text(found.folder, 'sub')),
        el('span', { class: 'count', text: count }),
        star);
      const parts = [head];
      if (found.matched?.length) parts.push(matched_line(found.matched));
      const hits = el('ul', { class: 'hits' });
      for (const page of found.pages) {
        const index = this.hits.length;
        const hit = { path: found.path, name: found.name, page: page.page, runs: page.runs };
        this.hits.push(hit);
        const snippet = el('span', { class: 'snippet', dir: 'auto' });
        snippet.append(runs_fragment(page.runs));
        const attrs = { type: 'button', tabindex: index === 0 ? '0' : '-1' };
        const button = el('button', { class: 'hit', attrs },
          el('span', { class: 'page', text: t('page_n', { n: hit.page }) }), snippet);
        button.dataset.hit = String(index);
        hits.append(el('li', {}, button));
      }
      return el('li', { class: 'result-group' }, ...parts, hits);
    });
    this.list_element.replaceChildren(...items);
    this.selected = -1;
    this.refresh_stars();
    return { pages: this.hits.length, documents: documents.length };
  }

  clear() {
    this.list_element.replaceChildren();
    this.hits = [];
    this.selected = -1;
  }

  refresh_stars() {
    for (const star of this.list_element.querySelectorAll('.star')) {
      const favorite = this.hooks.is_favorite(star.dataset.path);
      star.classList.toggle('on', favorite);
      star.setAttribute('aria-pressed', String(favorite));
      star.setAttribute('aria-label', t(favorite ? 'fav_remove' : 'fav_add'));
      star.title = `${t(favorite ? 'fav_remove' : 'fav_add')} (F)`;
    }
  }

  button(index) { return this.list_element.querySelector(`.hit[data-hit="${index}"]`); }

  // Makes hit index the selection; focus moves there when asked.
  select(index, focus = true) {
    if (index < 0 || index >= this.hits.length) return;
    if (index !== this.selected) {
      const old = this.button(this.selected);
      if (old) {
        old.tabIndex = -1;
        old.removeAttribute('aria-current');
        old.classList.remove('selected');
      }
      const now = this.button(index);
      now.tabIndex = 0;
      now.setAttribute('aria-current', 'true');
      now.classList.add('selected');
      this.selected = index;
      this.hooks.select(this.hits[index]);
    }
    if (focus) {
      const now = this.button(index);
      now.focus();
      now.scrollIntoView({ block: 'nearest' });
    }
  }

  focus() {
    if (this.hits.length) this.select(Math.max(0, this.selected), true);
  }

  selected_hit() { return this.hits[this.selected]; }

  click(event) {
    const star = event.target.closest('.star');
    if (star) { this.hooks.toggle_favorite(star.dataset.path); return; }
    const button = event.target.closest('.hit');
    if (button) this.select(Number(button.dataset.hit), true);
  }

  keydown(event) {
    const index = this.selected < 0 ? 0 : this.selected;
    if (event.key === 'ArrowDown') this.select(Math.min(this.hits.length - 1, this.selected + 1));
    else if (event.key === 'ArrowUp') this.select(Math.max(0, index - 1));
    else if (event.key === 'Home') this.select(0);
    else if (event.key === 'End') this.select(this.hits.length - 1);
    else if (event.key === 'Enter' && this.hits[index]) this.hooks.open(this.hits[index]);
    else if ((event.key === 'f' || event.key === 'F') && !event.ctrlKey && !event.metaKey &&
      this.hits[index]) this.hooks.toggle_favorite(this.hits[index].path);
    else return;
    event.preventDefault();
  }
}
