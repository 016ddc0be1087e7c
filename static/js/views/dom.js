// Small helpers for building elements. Text from files and documents is only ever set as
// text (textContent), never parsed as markup.

const SVG_NS = 'http://www.w3.org/2000/svg';

export const by_id = (id) => document.getElementById(id);

// el('button', {class: 'x', text: 'Open', attrs: {type: 'button'}}, child, ...)
export function el(tag, options = {}, ...children) {
  const node = document.createElement(tag);
  if (options.class) node.className = options.class;
  if (options.text !== undefined) node.textContent = options.text;
  if (options.dir) node.dir = options.dir;
  for (const [name, value] of Object.entries(options.attrs || {})) {
    if (value === undefined || value === null || value === false) continue;
    node.setAttribute(name, value === true ? '' : String(value));
  }
  for (const child of children) if (child) node.append(child);
  return node;
}

// A span whose writing direction follows its own first strong letter: names, paths, snippets.
export function auto_text(text, class_name) {
  return el('span', { class: class_name, text, dir: 'auto' });
}

// An icon from the page's SVG sprite.
export function icon(name, class_name = 'icon') {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', class_name);
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  const use = document.createElementNS(SVG_NS, 'use');
  use.setAttribute('href', `#i-${name}`);
  svg.append(use);
  return svg;
}

export function clear(node) { node.replaceChildren(); }

export function show(node, visible) { node.hidden = !visible; }

// A view's memory of what it last rendered: `changed(a, b, ...)` is true on the first call and
// whenever one of the values differs (by identity) from those of the call before.
export function watch() {
  let last = null;
  return (...values) => {
    const same = last !== null && values.every((value, i) => Object.is(value, last[i]));
    last = values;
    return !same;
  };
}
