// The language and the theme, wherever their controls stand (the top bar, the settings), and
// the window's title. Rendered first, so that every other view renders in the new language: it
// puts the page's texts, its lang attribute and its writing direction in it.

import { by_id } from './dom.js';
import { t, set_language, direction, language, languages, language_name } from '../i18n.js';
import { THEMES } from '../state.js';
import { choose_theme, next_theme, choose_language } from '../settings.js';

// Fills every element that names a text key: data-i18n (its text), data-i18n-placeholder,
// data-i18n-label (aria-label) and data-i18n-title.
function translate_tree(root) {
  for (const el of root.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
  for (const el of root.querySelectorAll('[data-i18n-placeholder]')) {
    el.placeholder = t(el.dataset.i18nPlaceholder);
  }
  for (const el of root.querySelectorAll('[data-i18n-label]')) {
    el.setAttribute('aria-label', t(el.dataset.i18nLabel));
  }
  for (const el of root.querySelectorAll('[data-i18n-title]')) el.title = t(el.dataset.i18nTitle);
}

// Switches the whole page to lang: its texts, the lang attribute and the writing direction.
function show_language(lang) {
  const shown = set_language(lang);
  const html = document.documentElement;
  html.lang = shown;
  html.dir = direction(shown);
  translate_tree(document);
}

function other_language(lang) {
  return languages[(languages.indexOf(lang) + 1) % languages.length];
}

export function appearance_view(app) {
  const theme_radios = document.querySelectorAll('input[name="theme"]');
  const language_radios = document.querySelectorAll('input[name="language"]');
  for (const radio of theme_radios) {
    radio.addEventListener('change', () => choose_theme(app, Number(radio.value)));
  }
  by_id('theme-button').addEventListener('click', () => choose_theme(app, next_theme(app.state)));
  for (const radio of language_radios) {
    radio.addEventListener('change', () => choose_language(app, radio.value));
  }
  by_id('language-button').addEventListener('click',
    () => choose_language(app, other_language(app.state.language)));

  let applied = null;  // the language the page's texts are in
  return {
    // Shows the page, hidden (the class `booting`) until its language and theme are known, so
    // that it does not first show itself in others.
    show_page() { document.documentElement.classList.remove('booting'); },
    render(state) {
      if (state.language !== applied) {
        show_language(state.language);
        applied = state.language;
      }
      const mode = state.theme_mode;
      document.documentElement.dataset.theme = THEMES[mode];
      const label = t('theme_button', { mode: t(`theme_${THEMES[mode]}`) });
      by_id('theme-button').setAttribute('aria-label', label);
      by_id('theme-button').title = label;
      for (const radio of theme_radios) radio.checked = Number(radio.value) === mode;

      const other = other_language(language());
      const button_text = by_id('language-button-text');
      button_text.textContent = language_name(other);
      button_text.lang = other;
      by_id('language-button').setAttribute('aria-label', language_name(other));
      for (const radio of language_radios) radio.checked = radio.value === language();

      document.title = state.viewer ? `${state.viewer.name} – Velmora` : 'Velmora';
    },
  };
}
