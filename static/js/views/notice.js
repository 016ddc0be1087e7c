// The message at the foot of the window, shown for a few seconds.

import { by_id } from './dom.js';
import { t } from '../i18n.js';

const SHOWN_MS = 6000;

export function notice_view() {
  const box = by_id('message');
  let shown = 0;
  let timer = 0;
  return {
    render(state) {
      const notice = state.notice;
      if (!notice || notice.serial === shown) return;
      shown = notice.serial;
      box.textContent = t(notice.key, notice.values);
      box.hidden = false;
      clearTimeout(timer);
      timer = setTimeout(() => { box.hidden = true; }, SHOWN_MS);
    },
  };
}
