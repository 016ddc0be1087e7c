// A scrolling list that builds elements only for the rows in view, so a library of 100,000
// documents scrolls as lightly as one of ten. Rows have one fixed height. One row at a time is
// "active": it holds the keyboard focus (roving tabindex) and is kept in view.

const OVERSCAN = 8;

export class virtual_list {
  // options: row_height (px), render(row, element, index) fills a row element,
  // make_element() creates an empty row element, on_key(event, row, index) handles other keys.
  constructor(container, options) {
    this.container = container;
    this.options = options;
    this.rows = [];
    this.active = 0;
    this.pool = new Map();  // index -> element currently showing that row
    this.spare = [];
    this.sizer = document.createElement('div');
    this.sizer.className = 'vlist-sizer';
    container.append(this.sizer);
    container.addEventListener('scroll', () => this.schedule());
    new ResizeObserver(() => this.schedule()).observe(container);
    container.addEventListener('keydown', (event) => this.keydown(event));
    container.addEventListener('focusin', (event) => {
      const row = event.target.closest('[data-index]');
      if (row && this.container.contains(row)) this.active = Number(row.dataset.index);
    });
  }

  set_rows(rows, keep_active_key) {
    const had_focus = this.container.contains(document.activeElement);
    let active = 0;
    if (keep_active_key !== undefined) {
      const found = rows.findIndex((row) => row.key === keep_active_key);
      if (found >= 0) active = found;
    }
    this.rows = rows;
    this.active = Math.min(active, Math.max(0, rows.length - 1));
    this.sizer.style.blockSize = `${rows.length * this.options.row_height}px`;
    for (const element of this.pool.values()) this.recycle(element);
    this.pool.clear();
    this.render();
    if (had_focus) this.focus_active();
  }

  schedule() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => { this.frame = 0; this.render(); });
  }

  recycle(element) {
    element.remove();
    this.spare.push(element);
  }

  // Builds the rows in view (plus a margin) and the active row, and drops the rest.
  render() {
    const height = this.options.row_height;
    const first = Math.max(0, Math.floor(this.container.scrollTop / height) - OVERSCAN);
    const last = Math.min(this.rows.length - 1,
      Math.ceil((this.container.scrollTop + this.container.clientHeight) / height) + OVERSCAN);
    const wanted = new Set();
    for (let i = first; i <= last; i++) wanted.add(i);
    if (this.rows.length) wanted.add(this.active);
    for (const [index, element] of this.pool) {
      if (!wanted.has(index)) {
        if (element.contains(document.activeElement)) continue;  // never pull focus away
        this.recycle(element);
        this.pool.delete(index);
      }
    }
    for (const index of wanted) {
      let element = this.pool.get(index);
      if (!element) {
        element = this.spare.pop() || this.options.make_element();
        this.pool.set(index, element);
        this.container.append(element);
      }
      element.dataset.index = String(index);
      element.style.insetBlockStart = `${index * height}px`;
      element.tabIndex = index === this.active ? 0 : -1;
      this.options.render(this.rows[index], element, index);
    }
  }

  element_of(index) { return this.pool.get(index); }

  focus_active() {
    if (!this.rows.length) return;
    this.scroll_into_view(this.active);
    this.render();
    this.pool.get(this.active)?.focus({ preventScroll: true });
  }

  move_to(index) {
    if (!this.rows.length) return;
    this.active = Math.max(0, Math.min(this.rows.length - 1, index));
    this.focus_active();
  }

  scroll_into_view(index) {
    const height = this.options.row_height;
    const top = index * height;
    if (top < this.container.scrollTop) this.container.scrollTop = top;
    else if (top + height > this.container.scrollTop + this.container.clientHeight) {
      this.container.scrollTop = top + height - this.container.clientHeight;
    }
  }

  keydown(event) {
    if (event.target.closest('input')) return;
    const page = Math.max(1, Math.floor(this.container.clientHeight / this.options.row_height) - 1);
    const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page };
    if (event.key in moves) {
      this.move_to(this.active + moves[event.key]);
    } else if (event.key === 'Home') {
      this.move_to(0);
    } else if (event.key === 'End') {
      this.move_to(this.rows.length - 1);
    } else if (this.rows.length &&
      this.options.on_key(event, this.rows[this.active], this.active)) {
      // handled by the owner
    } else {
      return;
    }
    event.preventDefault();
  }
}
