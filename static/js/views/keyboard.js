// Keys that work anywhere: / and Ctrl+K go to the search field, Escape goes back.

import { by_id } from './dom.js';
import { main_view } from '../state.js';

function typing_in_field(target) {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement ||
    target?.isContentEditable;
}

export function keyboard_view(app) {
  document.addEventListener('keydown', (event) => {
    if (document.querySelector('dialog[open]') || !by_id('stopped').hidden) return;
    const k_pressed = (event.ctrlKey || event.metaKey) && (event.key === 'k' || event.key === 'K');
    const slash = event.key === '/' && !typing_in_field(event.target) && !event.ctrlKey &&
      !event.altKey;
    if (k_pressed || slash) {
      event.preventDefault();
      app.views.search_box.focus(true);
    } else if (event.key === 'Escape') {
      if (app.state.viewer) {
        event.preventDefault();
        app.views.viewer.close(true);
      } else if (main_view(app.state) === 'results' && !typing_in_field(event.target)) {
        event.preventDefault();
        app.views.search_box.focus();
      }
    }
  });
  return { render() {} };
}
