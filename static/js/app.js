// Velmora's page, put together. The state lives in one object (state.js); the logic modules
// change it (start.js, library.js, work.js, search.js, documents.js, settings.js) and then call
// app.changed(), which has every view of views/ render from it, in the order listed below.
// Only the views touch the document, so node tests drive the logic with a fake `api`; app.js
// hands the logic the browser's own objects (the session's storage, the timers, the clock and
// the languages the browser asks for).

import { api } from './api.js';
import { preferred_language } from './i18n.js';
import { create_state } from './state.js';
import { background_work } from './work.js';
import { searches } from './search.js';
import { scanned_pages } from './scanned_pages.js';
import { watching } from './watching.js';
import { load_everything } from './start.js';
import { appearance_view } from './views/appearance.js';
import { sidebar_view } from './views/sidebar.js';
import { main_area_view } from './views/main.js';
import { results_view } from './views/results.js';
import { search_box_view } from './views/search_box.js';
import { viewer_view } from './views/viewer.js';
import { activity_view } from './views/activity.js';
import { scanned_pages_view } from './views/scanned_pages.js';
import { health_view } from './views/health.js';
import { watching_view } from './views/watching.js';
import { settings_view } from './views/settings.js';
import { notice_view } from './views/notice.js';
import { keyboard_view } from './views/keyboard.js';
import { stopped_view } from './views/stopped.js';

function create_app() {
  const app = {
    state: create_state(),
    api,
    session: sessionStorage,
    timers: window,
    now: () => performance.now(),
    views: {},
  };
  // A change made while the views render (a view's hook that changes the state) renders again
  // once the round is over, never inside it.
  let rendering = false;
  let again = false;
  app.changed = () => {
    if (rendering) {
      again = true;
      return;
    }
    rendering = true;
    try {
      do {
        again = false;
        for (const view of Object.values(app.views)) view.render(app.state);
      } while (again);
    } finally {
      rendering = false;
    }
  };
  app.work = new background_work(app);
  app.searches = new searches(app);
  app.scanned_pages = new scanned_pages(app);
  app.watching = new watching(app);

  // The views, in the order in which they render. The language comes first, so that every
  // other view renders in it.
  app.views.appearance = appearance_view(app);
  app.views.sidebar = sidebar_view(app);
  app.views.main = main_area_view(app);
  app.views.results = results_view(app);
  app.views.search_box = search_box_view(app);
  app.views.viewer = viewer_view(app);
  app.views.activity = activity_view(app);
  app.views.scanned_pages = scanned_pages_view(app);
  app.views.health = health_view(app);
  app.views.watching = watching_view(app);
  app.views.settings = settings_view(app);
  app.views.notice = notice_view(app);
  app.views.keyboard = keyboard_view(app);
  app.views.stopped = stopped_view(app);
  return app;
}

async function start(app) {
  const loading = load_everything(app,
    preferred_language(navigator.languages || [navigator.language || 'en']));
  await loading.settings;
  app.views.appearance.show_page();
  app.views.main.focus_first();
  await loading.all;
}

const app = create_app();
start(app).catch(() => app.views.appearance.show_page());
