// The documents the page shows: the one page previewed beside the results, and the whole
// document in the viewer.

import { load_history } from './library.js';

// Shows the whole document at `page` with `q` highlighted, and records the opening.
export function open_document(app, { path, name, page, q }) {
  app.state.viewer = { path, name: name || path, page, q };
  app.changed();
  app.api.history_log(path).then(() => load_history(app)).catch(() => {});
}

export function close_viewer(app) {
  app.state.viewer = null;
  app.changed();
}

// Previews the page of one search hit.
export function preview_hit(app, hit) {
  app.state.preview = hit;
  app.changed();
}

export function open_preview(app) {
  const hit = app.state.preview;
  if (!hit) return;
  open_document(app, { path: hit.path, name: hit.name, page: hit.page, q: app.state.query });
}
