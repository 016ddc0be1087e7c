// Searches as the page runs them: one at a time, the older one given up when a newer one starts,
// and only the answer of the latest shown.

import { close_viewer } from './documents.js';
import { notify } from './notice.js';
import {
  append_documents, find_documents, find_totals, has_more, suggested_query, typed_terms,
} from './find_results.js';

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
      state.search_error = '';
      show_answer(state, null, [], 0);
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
      answer = await api.find(query, 0, this.controller.signal);
    } catch (error) {
      if (error.name === 'AbortError') return;
      if (number !== this.number) return;
      state.searching = false;
      if (!error.reason) {
        notify(this.app, 'search_failed');
        return;
      }
      // The server tried and failed: the results say so, and why.
      if (state.viewer) close_viewer(this.app);
      state.query = query;
      state.search_error = error.reason;
      show_answer(state, null, [], 0);
      state.preview = null;
      this.app.changed();
      return;
    }
    if (number !== this.number) return;
    state.searching = false;
    if (state.viewer) close_viewer(this.app);
    state.query = query;
    state.search_error = '';
    const found = find_documents(answer);
    show_answer(state, answer, found, found.length);
    state.preview = null;
    this.app.changed();
  }

  // Asks for the documents after those shown, and shows them after them.
  async more() {
    const { state, api } = this.app;
    if (!state.query || !state.results_more || state.loading_more) return;
    const number = this.number;
    const query = state.query;
    state.loading_more = true;
    this.app.changed();
    let answer;
    try {
      answer = await api.find(query, state.results_offset, this.controller?.signal);
    } catch (error) {
      if (number === this.number) {
        state.loading_more = false;
        if (error.reason) notify(this.app, 'search_error', { msg: error.reason });
        else if (error.name !== 'AbortError') notify(this.app, 'search_failed');
        this.app.changed();
      }
      return;
    }
    if (number !== this.number) return;  // a newer search has started
    const answered = find_documents(answer).length;
    show_answer(state, answer, append_documents(state.results, answer),
      state.results_offset + answered);
    // The library changed under the search: nothing more to ask for.
    if (answered === 0) state.results_more = false;
    this.app.changed();
  }
}

// The state of the results after an answer of "/find" (null: no results at all): `documents`
// are shown, the server having answered `offset` documents in all.
function show_answer(state, answer, documents, offset) {
  state.results = documents;
  state.results_offset = offset;
  state.results_totals = find_totals(answer);
  state.results_terms = typed_terms(answer);
  state.did_you_mean = suggested_query(answer);
  state.results_more = answer ? has_more(offset, answer) : false;
  state.loading_more = false;
}
