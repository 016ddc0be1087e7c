// The documents the page shows: the one page previewed beside the results, and the whole
// document in the viewer, which opens at the phrase's first hit on the chosen page and steps
// from hit to hit through it.

import { load_history } from './library.js';

// Chromium's PDF viewer takes "#page=N&view=FitH,T" and scrolls the page by T, counted from the
// page's top in CSS pixels at a zoom of 100 % (3/4 of a point), not in PDF coordinates.
const VIEWER_UNITS_PER_POINT = 4 / 3;
// A hit is shown with this much of the page above it, for its context.
const CONTEXT_POINTS = 48;

// Hits as "/hits" answers them, those the page can use.
export function valid_hits(answer) {
  return (Array.isArray(answer) ? answer : []).filter((hit) => hit &&
    Number.isInteger(hit.page) && hit.page >= 1 && Number.isFinite(hit.y) &&
    Number.isFinite(hit.height) && Number.isFinite(hit.page_height) && hit.page_height > 0);
}

// The viewer's address fragment for `hit`: its page, and the offset to scroll to when the hit
// lies below the part of the page that the viewer shows without scrolling (`visible_points`
// from the page's top). Without a hit, the page alone.
export function hit_fragment(hit, page, visible_points) {
  if (!hit) return `#page=${page}`;
  if (hit.y + hit.height <= visible_points) return `#page=${hit.page}`;
  const top = Math.max(0, hit.y - CONTEXT_POINTS) * VIEWER_UNITS_PER_POINT;
  return `#page=${hit.page}&view=FitH,${Math.round(top)}`;
}

// Whether a document's file is still where the library has it: "there", or "gone" (deleted,
// moved, its drive unplugged since the last scan, or no longer in the library). A request that
// fails counts as there: the document itself is asked for, and its answer tells.
export async function file_state(app, path) {
  try {
    const answer = await app.api.file_status(path);
    return answer?.exists === false ? 'gone' : 'there';
  } catch {
    return 'there';
  }
}

// Shows the whole document at `page` with `q` highlighted (a phrase as it stands) or the words
// of the search `find` (in the forms the search found them), and records the opening. Then the
// hits are asked for; the viewer opens at the first of them on `page` or after it. The document
// is shown once its file is known to be there (`file`); one that is gone is said to be.
export function open_document(app, { path, name, page, q = '', find = '' }) {
  // `opening` stays the same object while hits arrive and the viewer steps through them.
  const marked = !!(q || find);
  const viewer = {
    path, name: name || path, page, q, find, hits: marked ? null : [], hit: -1, opening: {},
    file: null,
  };
  app.state.viewer = viewer;
  app.changed();
  const file = file_state(app, path);
  file.then((state) => {
    update_viewer(app, viewer, { file: state });
    // Opened, also when closed again meanwhile; a file that is gone was not.
    if (state === 'there') app.api.history_log(path).then(() => load_history(app)).catch(() => {});
  });
  if (marked) load_hits(app, viewer, file);
}

// Changes the viewer that `opened` began, unless it was closed or another document opened since.
function update_viewer(app, opened, change) {
  if (app.state.viewer?.opening !== opened.opening) return false;
  app.state.viewer = { ...app.state.viewer, ...change };
  app.changed();
  return true;
}

// The hits are shown with the document: once its file is known (`file`), and after it.
async function load_hits(app, viewer, file) {
  let hits = [];
  try {
    hits = valid_hits(await app.api.hits(viewer.path, viewer.q, viewer.find));
  } catch {
    // No hits known: the viewer stays at the page.
  }
  await file;
  const first = hits.findIndex((hit) => hit.page >= viewer.page);
  update_viewer(app, viewer, { hits, hit: first >= 0 ? first : hits.length - 1 });
}

// Moves the viewer to the next (step 1) or previous (step -1) hit.
export function step_hit(app, step) {
  const viewer = app.state.viewer;
  if (!viewer?.hits?.length) return;
  const hit = Math.min(viewer.hits.length - 1, Math.max(0, viewer.hit + step));
  if (hit === viewer.hit) return;
  app.state.viewer = { ...viewer, hit };
  app.changed();
}

export function close_viewer(app) {
  app.state.viewer = null;
  app.changed();
}

// Previews the page of one search hit, once its file is known to be there.
export function preview_hit(app, hit) {
  app.state.preview = hit;
  app.state.preview_file = null;
  app.changed();
  file_state(app, hit.path).then((file) => {
    if (app.state.preview !== hit) return;
    app.state.preview_file = file;
    app.changed();
  });
}

export function open_preview(app) {
  const hit = app.state.preview;
  if (!hit) return;
  open_document(app, { path: hit.path, name: hit.name, page: hit.page, find: app.state.query });
}
