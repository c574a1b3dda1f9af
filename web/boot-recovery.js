// Shows a recovery prompt over the boot mark when the application code does
// not start: a script that fails to load, an uncaught error or an unhandled
// rejection before the page has marked itself started, or (unless the page
// was opened with "desktop-starting") 30 seconds without a start.
(function () {
  'use strict';

  var kTimeoutMs = 30000;
  var kCachePrefix = 'vexa-app-shell';
  var kLanguageKey = 'vexa-language';
  var texts = {
    en: {
      title: 'Quillora did not start',
      body: 'The application could not finish loading.',
      reload: 'Reload',
      reset: 'Clear offline data and reload'
    },
    ja: {
      title: 'Quillora を起動できませんでした',
      body: 'アプリケーションの読み込みが完了しませんでした。',
      reload: '再読み込み',
      reset: 'オフラインデータを消去して再読み込み'
    }
  };

  var root = document.documentElement;
  var shown = false;

  function started() {
    return root.hasAttribute('data-app-started');
  }

  function language() {
    var saved = null;
    try {
      saved = window.localStorage.getItem(kLanguageKey);
    } catch (error) {
      saved = null;
    }
    if (saved === 'en' || saved === 'ja') return saved;
    var browser = (navigator.language || 'en').toLowerCase();
    return browser.indexOf('ja') === 0 ? 'ja' : 'en';
  }

  function clearOfflineData() {
    var steps = [];
    if (navigator.serviceWorker && navigator.serviceWorker.getRegistrations) {
      steps.push(navigator.serviceWorker.getRegistrations().then(function (registrations) {
        return Promise.all(registrations.map(function (registration) { return registration.unregister(); }));
      }));
    }
    if (window.caches && window.caches.keys) {
      steps.push(window.caches.keys().then(function (names) {
        return Promise.all(names.filter(function (name) { return name.indexOf(kCachePrefix) === 0; })
          .map(function (name) { return window.caches.delete(name); }));
      }));
    }
    return Promise.all(steps).catch(function () { return undefined; });
  }

  function button(label, action) {
    var element = document.createElement('button');
    element.type = 'button';
    element.textContent = label;
    element.addEventListener('click', action);
    return element;
  }

  function show() {
    if (shown || started()) return;
    shown = true;
    var t = texts[language()];
    var prompt = document.createElement('div');
    prompt.id = 'boot-recovery';
    prompt.setAttribute('role', 'alertdialog');
    prompt.setAttribute('lang', language());
    var heading = document.createElement('h1');
    heading.textContent = t.title;
    var body = document.createElement('p');
    body.textContent = t.body;
    var actions = document.createElement('div');
    actions.className = 'actions';
    actions.appendChild(button(t.reload, function () { window.location.reload(); }));
    actions.appendChild(button(t.reset, function () {
      clearOfflineData().then(function () { window.location.reload(); });
    }));
    prompt.appendChild(heading);
    prompt.appendChild(body);
    prompt.appendChild(actions);
    document.body.appendChild(prompt);
  }

  // A script that fails to load fires "error" on its element, which only a
  // capturing listener on the window sees; other elements (images) do not
  // stop the application.
  window.addEventListener('error', function (event) {
    var target = event.target;
    if (!target || target === window || target.tagName === 'SCRIPT') show();
  }, true);
  window.addEventListener('unhandledrejection', function () { show(); });

  var query = window.location.search.replace(/^\?/, '').split('&');
  var desktopStarting = query.some(function (part) { return part.split('=')[0] === 'desktop-starting'; });
  if (!desktopStarting) {
    window.setTimeout(show, kTimeoutMs);
  }

  window.__quilloraBoot = {
    markStarted: function () {
      root.setAttribute('data-app-started', '');
      var prompt = document.getElementById('boot-recovery');
      if (prompt) prompt.remove();
    },
    showRecovery: show
  };
})();
