// Entry of the application page. Inside the desktop application with
// "desktop-starting" it only loads: the boot mark stays until the native side
// navigates the window on. Otherwise it mounts the home view (start chooser)
// or the document view, and keeps the contract with the native side.
import { insideDesktop } from './bridge.js';
import { hasDocumentSession, mountDocument, sessionKey } from './document.js';
import { announceKeptCopies } from './kept-copies.js';
import { mountHome } from './home.js';
import { listenToHost } from './host-events.js';
import { language } from './i18n.js';
import { mountPresenter } from './present.js';
import { pushMenuSettings } from './settings.js';
import { el } from './ui.js';

function markStarted() {
  if (window.__quilloraBoot) window.__quilloraBoot.markStarted();
  else document.documentElement.setAttribute('data-app-started', '');
}

async function start() {
  const params = new URLSearchParams(window.location.search);
  if (insideDesktop() && params.has('desktop-starting')) return;

  document.documentElement.lang = language();
  const root = document.getElementById('app');
  root.hidden = false;
  markStarted();

  let controller;
  if (params.has('presenter') && hasDocumentSession()) {
    mountPresenter(root, sessionKey());
    return;
  }
  // A page with a document session shows its document; any other page (the
  // embedded one, "?start=home") is the home view with the start chooser.
  if (hasDocumentSession()) {
    try {
      controller = await mountDocument(root);
    } catch (error) {
      root.replaceChildren(el('p', { className: 'error', text: error.message }));
      controller = {};
    }
  } else {
    controller = mountHome(root);
  }
  listenToHost(controller);
  pushMenuSettings();
  announceKeptCopies();
}

start();
