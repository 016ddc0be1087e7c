// Watching the library's folders as the page follows it: the setting, which roots are away
// (offline), and the scans and runs the server starts by itself, which the page shows as they
// happen and after which it loads what changed. Nothing here touches the page's DOM.
//
// The page asks "/watch_status" every few seconds while it is open: a root can go away or come
// back, and the server can start work, whether or not anything else is going on.

import { poller } from './poller.js';
import { notify, report_failure } from './notice.js';

export const WATCH_POLL_MS = 2500;

// An answer of "/watch_status" that the page can show.
export function valid_watch(answer) {
  const roots = Array.isArray(answer?.offline_roots) ? answer.offline_roots : [];
  const documents = Array.isArray(answer?.offline_documents) ? answer.offline_documents : [];
  const offline = roots
    .map((root, i) => ({ root, documents: Number(documents[i]) || 0 }))
    .filter((entry) => typeof entry.root === 'string');
  const away = Array.isArray(answer?.last_scan?.roots_away) ? answer.last_scan.roots_away : [];
  return {
    enabled: answer?.enabled === true,
    decided: answer?.decided === true,
    watching: answer?.watching === true,
    watched_folders: Number(answer?.watched_folders) || 0,
    polled_folders: Number(answer?.polled_folders) || 0,
    offline,
    changes: Number(answer?.changes) || 0,
    last_scan: {
      known: answer?.last_scan?.known === true,
      automatic: answer?.last_scan?.automatic === true,
      roots_away: away
        .filter((entry) => entry && typeof entry.root === 'string')
        .map((entry) => ({
          root: entry.root,
          documents: Number(entry.documents) || 0,
          kept: entry.kept === true,
        })),
    },
  };
}

// The roots that are away and hold documents, which a scan the user asks for would take out of
// the library: [{root, documents}].
export function roots_at_stake(state) {
  return (state.watch?.offline ?? []).filter((entry) => entry.documents > 0);
}

// The roots that the last scan the user asked for found away, with the documents that left the
// library with them.
export function roots_removed(state) {
  const last = state.watch?.last_scan;
  if (!last?.known || last.automatic) return [];
  return last.roots_away.filter((entry) => !entry.kept && entry.documents > 0);
}

// Whether the page offers watching: once the first scan has found documents, until the user
// has chosen.
export function watch_offered(state) {
  return !!(state.watch && !state.watch.decided && state.library.ready &&
    state.library.paths.size > 0 && !state.scan?.is_scanning);
}

export class watching {
  constructor(app) {
    this.app = app;
    this.poll = new poller({
      request: () => app.api.watch_status(),
      on_answer: (status) => this.answer(status),
      interval_ms: WATCH_POLL_MS,
      timers: app.timers,
    });
  }

  // Reads the status once; follows it from then on when the server has the route.
  async load_status() {
    let status;
    try {
      status = await this.app.api.watch_status();
    } catch {
      return;  // the page goes on as without watching
    }
    this.answer(status);
    this.app.timers.setTimeout(() => this.poll.start(), WATCH_POLL_MS);
  }

  answer(status) {
    const { state } = this.app;
    const before = state.watch;
    state.watch = valid_watch(status);
    this.app.changed();
    // The server has started a scan or a run by itself: the page follows it and shows what it
    // changed.
    if (before && state.watch.changes !== before.changes) this.app.work.follow();
    return true;
  }

  // A scan has ended: what it found away, and whether the page tells of documents that left.
  async scan_ended() {
    let status;
    try {
      status = await this.app.api.watch_status();
    } catch {
      return;
    }
    this.answer(status);
    const removed = roots_removed(this.app.state);
    for (const entry of removed) {
      notify(this.app, 'root_removed', { root: entry.root, n: entry.documents });
    }
  }

  // Turns watching on or off; either is the user's choice, so the page offers it no more.
  async set_enabled(enabled) {
    const { state } = this.app;
    const before = state.watch;
    state.watch = { ...(state.watch ?? valid_watch({})), enabled, decided: true };
    this.app.changed();
    try {
      await this.app.api.watch_settings(enabled);
    } catch (error) {
      state.watch = before;
      report_failure(this.app, error);
      this.app.changed();
      return;
    }
    await this.poll.start();
  }

  stop_polling() { this.poll.stop(); }
}
