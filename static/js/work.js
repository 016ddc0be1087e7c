// The server's background work as the page drives it: a scan of the library folders, then an
// indexing run over what the scan found. Both are followed through one poller each.

import { poller } from './poller.js';
import { add_sample } from './state.js';
import { load_tree } from './library.js';
import { report_failure } from './notice.js';

// Kept in the session, so that a reload while a scan runs still reads what the scan finds.
const INDEX_AFTER_SCAN = 'velmora.index_after_scan';

export class background_work {
  constructor(app) {
    this.app = app;
    this.scan_poll = new poller({
      request: () => app.api.scan_status(),
      on_answer: (status) => this.scan_answer(status),
      timers: app.timers,
    });
    this.index_poll = new poller({
      request: () => app.api.index_status(),
      on_answer: (status) => this.index_answer(status),
      timers: app.timers,
    });
  }

  // Reads both statuses once and follows the work that runs.
  async load_status() {
    const { state, api } = this.app;
    const [scan, index] = await Promise.allSettled([api.scan_status(), api.index_status()]);
    if (scan.status === 'fulfilled') state.scan = scan.value;
    if (index.status === 'fulfilled') state.index = index.value;
    this.app.changed();
    if (state.scan?.is_scanning) this.scan_poll.start();
    if (state.index?.is_indexing) this.index_poll.start();
  }

  async start_scan() {
    this.app.session.setItem(INDEX_AFTER_SCAN, '1');
    try {
      await this.app.api.scan_start();
    } catch (error) {
      report_failure(this.app, error);
      return;
    }
    this.scan_poll.start();
  }

  scan_answer(status) {
    this.app.state.scan = status;
    this.app.changed();
    if (status.is_scanning) return true;
    this.scan_ended();
    return false;
  }

  async scan_ended() {
    try { await load_tree(this.app); } catch { /* the tree stays as it was */ }
    if (this.app.session.getItem(INDEX_AFTER_SCAN)) {
      this.app.session.removeItem(INDEX_AFTER_SCAN);
      this.start_index();
    }
    this.app.changed();
  }

  async start_index() {
    try {
      await this.app.api.index_start();
    } catch (error) {
      report_failure(this.app, error);
      return;
    }
    this.app.state.index_samples = [];
    this.index_poll.start();
  }

  index_answer(status) {
    const { state } = this.app;
    state.index = status;
    if (status.is_indexing) {
      state.index_samples = add_sample(state.index_samples, this.app.now(), status.processed);
    }
    this.app.changed();
    return !!status.is_indexing;
  }

  async stop_index() {
    try { await this.app.api.index_stop(); } catch (error) { report_failure(this.app, error); }
    this.index_poll.start();
  }

  // Empties the index and reads the whole library again.
  async clear_index() {
    const { state } = this.app;
    state.clearing = true;
    this.app.changed();
    try {
      const answer = await this.app.api.clear_index();
      if (answer?.status === 'error') {
        report_failure(this.app, { message: String(answer.message ?? '') }, 'clear_failed');
      }
      state.index_samples = [];
      this.index_poll.start();
    } catch (error) {
      report_failure(this.app, error, 'clear_failed');
    } finally {
      state.clearing = false;
      this.app.changed();
    }
  }

  // The server has gone: nothing more to ask.
  stop() {
    this.scan_poll.stop();
    this.index_poll.stop();
  }
}
