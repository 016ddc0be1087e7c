// Searches as the page runs them: one at a time, the older one given up when a newer one starts,
// and only the answer of the latest shown.

import { RESULT_LIMIT } from './search_view.js';
import { close_viewer } from './documents.js';
import { notify } from './notice.js';

// The longest query sent, in characters. Every address that carries a query ("/search", the
// preview's, the document's) must stay within the server's limit on a request line (8 KiB), and a
// character can take 12 bytes in an address (a 4-byte letter, percent-encoded): 500 of them leave
// room for a long document path beside them.
export const MAX_QUERY_CHARACTERS = 500;

export function normalised_query(text) {
  return text.replace(/\s+/gu, ' ').trim();
}

export class searches {
  constructor(app) {
    this.app = app;
    this.controller = null;
    this.number = 0;
  }

  // Searches for text; an empty text clears the results.
  async run(text) {
    const { state, api } = this.app;
    const query = normalised_query(text);
    this.controller?.abort();
    if (!query) {
      this.number += 1;
      state.query_too_long = 0;
      state.query = '';
      state.results = [];
      state.results_limited = false;
      state.preview = null;
      state.searching = false;
      this.app.changed();
      return;
    }
    const number = ++this.number;
    const length = [...query].length;
    if (length > MAX_QUERY_CHARACTERS) {
      // Not sent: the results stay as they were, and the page says why nothing is found.
      state.query_too_long = length;
      state.preview = null;
      state.searching = false;
      this.app.changed();
      return;
    }
    state.query_too_long = 0;
    this.controller = new AbortController();
    state.searching = true;
    this.app.changed();
    let answer;
    try {
      answer = await api.search(query, this.controller.signal);
    } catch (error) {
      if (error.name === 'AbortError') return;
      if (number === this.number) {
        state.searching = false;
        notify(this.app, 'search_failed');
      }
      return;
    }
    if (number !== this.number) return;
    state.searching = false;
    if (state.viewer) close_viewer(this.app);
    state.query = query;
    state.results = Array.isArray(answer) ? answer : [];
    state.results_limited = state.results.length >= RESULT_LIMIT;
    state.preview = null;
    this.app.changed();
  }
}
