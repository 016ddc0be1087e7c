// The page's language: the texts of the language chosen (texts/en.js, texts/he.js), numbers,
// durations and the writing direction in it. Texts hold {name} placeholders; a key with
// "_one" / "_two" variants is chosen by the count in {n}. Nothing here touches the page's DOM:
// views/appearance.js puts the page in the chosen language.

import { en } from './texts/en.js';
import { he } from './texts/he.js';

const texts = { en, he };

export const languages = Object.keys(texts);
let current = 'en';

// The first of the languages a browser asks for (`tags`, such as navigator.languages) that the
// page has, else English.
export function preferred_language(tags) {
  for (const tag of tags) {
    const base = String(tag).toLowerCase().split('-')[0];
    if (base === 'iw') return 'he';
    if (texts[base]) return base;
  }
  return 'en';
}

export function language() { return current; }

export function format_number(n) {
  return new Intl.NumberFormat(current).format(n);
}

// The text for key, its {placeholders} filled from values; numbers are written the language's way.
export function t(key, values = {}) {
  const table = texts[current];
  let chosen = key;
  if (typeof values.n === 'number') {
    const rule = new Intl.PluralRules(current).select(values.n);
    if (table[`${key}_${rule}`] !== undefined) chosen = `${key}_${rule}`;
  }
  const text = table[chosen] ?? texts.en[chosen] ?? key;
  return text.replace(/\{(\w+)\}/g, (_, name) => {
    const value = values[name];
    if (value === undefined) return '';
    return typeof value === 'number' ? format_number(value) : String(value);
  });
}

// A duration such as "3 minutes" in the current language.
export function format_duration(seconds) {
  const unit = (value, name) => new Intl.NumberFormat(current,
    { style: 'unit', unit: name, unitDisplay: 'long' }).format(value);
  if (seconds < 60) return unit(Math.max(5, Math.ceil(seconds / 5) * 5), 'second');
  if (seconds < 3600) return unit(Math.round(seconds / 60), 'minute');
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.round((seconds % 3600) / 60);
  return minutes ? `${unit(hours, 'hour')} ${unit(minutes, 'minute')}` : unit(hours, 'hour');
}

// Below this many seconds left, the time is not worth a number.
const SOON_SECONDS = 10;

// The time left of a run, such as "about 3 minutes left", in the current language.
export function eta_text(seconds) {
  if (seconds < SOON_SECONDS) return t('index_eta_soon');
  return t('index_eta', { time: format_duration(seconds) });
}

// Makes lang (or English, when the page has no texts in it) the language of every text that
// t() gives from now on, and answers it.
export function set_language(lang) {
  current = texts[lang] ? lang : 'en';
  return current;
}

// The writing direction of lang: 'rtl' for Hebrew, else 'ltr'.
export function direction(lang) { return lang === 'he' ? 'rtl' : 'ltr'; }

export function language_name(lang) { return texts[lang].language_name; }
