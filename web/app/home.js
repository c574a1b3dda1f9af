// The desktop home view: the start chooser with the recent documents, Open
// and New.
import { afterTwoFrames, invoke, invokeQuietly } from './bridge.js';
import { t } from './i18n.js';
import { el, notice } from './ui.js';

function recentItem(entry, refresh) {
  const open = async () => {
    try {
      await invoke('desktop_open_recent_path', { path: entry.path });
    } catch (error) {
      notice(t('openFailed') + error.message);
      refresh();
    }
  };
  const forget = async (event) => {
    event.stopPropagation();
    try {
      await invoke('desktop_forget_recent', { path: entry.path });
    } catch (error) {
      notice(error.message);
    }
    refresh();
  };
  const details = [entry.place, entry.pageCount ? `${entry.pageCount} ${t('pages')}` : ''].filter(Boolean).join(' · ');
  return el('li', { className: 'recent-item' },
    el('button', { className: 'recent-open', attrs: { type: 'button', title: entry.path }, on: { click: open } },
      el('span', { className: 'recent-title', text: entry.title || entry.name || entry.path }),
      el('span', { className: 'recent-place', text: details })),
    el('button', { className: 'recent-forget', text: '×', attrs: { type: 'button', 'aria-label': t('forget'), title: t('forget') }, on: { click: forget } }));
}

export function mountHome(root) {
  const list = el('ul', { className: 'recent-list', attrs: { id: 'recent-list' } });
  const refresh = async () => {
    let entries = [];
    try {
      entries = await invoke('desktop_list_recent');
    } catch (error) {
      notice(error.message);
    }
    list.replaceChildren(...(Array.isArray(entries) && entries.length
      ? entries.map((entry) => recentItem(entry, refresh))
      : [el('li', { className: 'recent-empty', text: t('noRecent') })]));
  };
  const openButton = el('button', { text: t('open'), attrs: { type: 'button', id: 'home-open' }, on: {
    click: () => invoke('open_document').catch((error) => notice(t('openFailed') + error.message)),
  } });
  const newButton = el('button', { text: t('create'), attrs: { type: 'button', id: 'home-new' }, on: {
    click: () => invoke('new_document', {}).catch((error) => notice(t('newFailed') + error.message)),
  } });
  // The panels the start page reaches (Updates) put their buttons here.
  const panelBar = el('nav', { className: 'panel-bar', attrs: { 'aria-label': 'Panels' } });
  const view = el('section', { className: 'home', attrs: { id: 'home' } },
    el('header', { className: 'home-header' }, el('h1', { text: 'Quillora' }), panelBar),
    el('div', { className: 'home-actions' }, newButton, openButton),
    el('h2', { text: t('recent') }),
    list);
  root.replaceChildren(view);
  // While the chooser is open, dropped files of every openable kind are taken.
  invokeQuietly('desktop_chooser_drops', { open: true });
  afterTwoFrames(() => invokeQuietly('desktop_window_ready', { view: 'home' }));
  refresh();
  return {
    refresh,
    command: (id) => {
      if (id === 'new') newButton.click();
    },
    chooseDocument: () => invoke('open_document').catch((error) => notice(t('openFailed') + error.message)),
  };
}
