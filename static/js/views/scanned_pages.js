// The recognition of scanned pages: its line and buttons in the footer, and its setting in the
// settings dialog.

import { by_id, watch } from './dom.js';
import { ocr_text, ocr_wanted, OCR_LANGUAGES } from '../scanned_pages.js';

export function scanned_pages_view(app) {
  by_id('ocr-start-button').addEventListener('click', () => app.scanned_pages.start());
  by_id('ocr-stop-button').addEventListener('click', () => app.scanned_pages.stop());
  const enabled = by_id('ocr-enabled');
  enabled.addEventListener('change', () => app.scanned_pages.set_enabled(enabled.checked));
  const language_boxes = [...document.querySelectorAll('input[name="ocr-language"]')];
  for (const box of language_boxes) {
    box.addEventListener('change', () => {
      const chosen = language_boxes.filter((b) => b.checked).map((b) => b.value);
      // At least one language: the last one cannot be unticked.
      if (!chosen.length) {
        box.checked = true;
        return;
      }
      app.scanned_pages.set_languages(OCR_LANGUAGES.filter((name) => chosen.includes(name)));
    });
  }
  const changed = watch();

  return {
    render(state) {
      if (!changed(state.ocr, state.index, state.language)) return;
      const ocr = state.ocr;
      const running = !!ocr?.running;
      const text = ocr_text(state);
      by_id('ocr-block').hidden = !running && !(ocr?.enabled && text);
      by_id('ocr-text').textContent = text;
      const progress = by_id('ocr-progress');
      progress.hidden = !running;
      if (running) {
        progress.max = Math.max(1, ocr.pages_total);
        progress.value = ocr.pages_done;
      }
      by_id('ocr-stop-button').hidden = !running;
      by_id('ocr-start-button').hidden = running || !ocr_wanted(state) ||
        !!state.index?.is_indexing;

      const available = ocr?.available !== false;
      enabled.checked = !!ocr?.enabled;
      enabled.disabled = !ocr || !available;
      by_id('ocr-unavailable').hidden = available;
      const languages = Array.isArray(ocr?.languages) ? ocr.languages : OCR_LANGUAGES;
      for (const box of language_boxes) box.checked = languages.includes(box.value);
      by_id('ocr-languages').disabled = !ocr?.enabled || !available;
    },
  };
}
