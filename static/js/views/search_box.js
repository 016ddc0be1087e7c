// The search field: a search runs a moment after the typing stops, or at once on Enter.

import { by_id } from './dom.js';
import { main_view } from '../state.js';

const SEARCH_DELAY_MS = 250;

export function search_box_view(app) {
  const input = by_id('search-input');
  let timer = 0;
  const run = () => {
    clearTimeout(timer);
    app.searches.run(input.value);
  };
  input.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(run, SEARCH_DELAY_MS);
  });
  by_id('search-form').addEventListener('submit', (event) => {
    event.preventDefault();
    run();
  });
  input.addEventListener('keydown', (event) => {
    const results = app.views.results.results;
    if (event.key === 'ArrowDown' && main_view(app.state) === 'results' && results.hits.length) {
      event.preventDefault();
      results.focus();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      if (app.state.viewer) app.views.viewer.close(true);
      else if (input.value) { input.value = ''; run(); }
    }
  });

  return {
    input,
    // Puts the keyboard in the search field, its text chosen.
    focus(select = false) {
      input.focus();
      if (select) input.select();
    },
    render(state) {
      by_id('search-busy').hidden = !state.searching;
    },
  };
}
