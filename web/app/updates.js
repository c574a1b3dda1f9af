// The Updates panel of a document window: what build runs, what the source
// checkout holds, a button that checks again, one that installs the update
// (the application then restarts into it) and, once an update is installed,
// one that restarts now. Everything comes from the native side's update
// commands.
import { insideDesktop, invoke } from './bridge.js';
import { hasDocumentSession } from './document.js';
import { el, panelButton, showDocked, titleRow, whenPanelBar } from './ui.js';

const STYLE = `
#updates-panel { position: fixed; right: 12px; top: var(--dock-top, 52px); width: min(380px, 45vw); background: var(--panel);
  border: 1px solid #3a3a44; border-radius: 8px; padding: 10px 12px; box-shadow: 0 8px 32px rgb(0 0 0 / 40%);
  font-size: 0.9em; display: flex; flex-direction: column; gap: 8px; }
#updates-panel[hidden] { display: none; }
#updates-panel h2 { font-size: 1em; margin: 0; }
#updates-panel dl { display: grid; grid-template-columns: auto 1fr; gap: 2px 10px; margin: 0; }
#updates-panel dt { color: var(--muted); }
#updates-panel dd { margin: 0; font-family: ui-monospace, monospace; word-break: break-all; }
#updates-panel .updates-error { color: #e06c5e; margin: 0; }
#updates-panel .updates-error:empty { display: none; }
`;

const HEADLINES = {
  'up-to-date': 'Up to date',
  available: 'An update is available',
  updating: 'An update is being installed',
  ready: 'An update is installed: restart to use it',
  error: 'The check failed',
};

function headline(status) {
  if (status.phase === 'available' && status.commitsBehind) {
    return `${status.commitsBehind} new commit${status.commitsBehind === 1 ? '' : 's'} available`;
  }
  return HEADLINES[status.phase] ?? status.phase;
}

const short = (sha) => (sha ? sha.slice(0, 12) : '–');

// The menu's "Check for Updates…" reaches the page once (host-events.js);
// a document window's panel answers it instead of a notice, so one event
// runs one check. The start page keeps its notice.
let panelCheck = null;
export function checkInPanel() {
  if (!panelCheck) return false;
  panelCheck();
  return true;
}

function mountUpdatesPanel(toolbar) {
  document.head.append(el('style', { text: STYLE }));
  const header = el('h2', { text: 'Updates' });
  const facts = el('dl');
  const message = el('p', { className: 'updates-error', attrs: { role: 'status' } });
  const check = el('button', { text: 'Check for updates', attrs: { type: 'button' } });
  const install = el('button', { text: 'Install and restart', attrs: { type: 'button', hidden: '' } });
  const restart = el('button', { text: 'Restart now', attrs: { type: 'button', hidden: '' } });
  const box = el('aside', { attrs: { id: 'updates-panel', 'aria-label': 'Updates', hidden: '' } },
    titleRow('updates-panel', header), facts, message, el('div', {}, check, ' ', install, ' ', restart));
  document.body.append(box);

  const row = (term, value) => [el('dt', { text: term }), el('dd', { text: value })];
  function show(status) {
    header.textContent = headline(status);
    facts.replaceChildren(
      ...row('Running', `${status.currentVersion} ${short(status.currentSha)} (${status.currentDate || 'no date'})`),
      ...row('Checkout', short(status.latestSha)),
      ...row('Behind', status.commitsBehind === null ? '–' : String(status.commitsBehind)));
    message.textContent = status.error ?? '';
    install.hidden = status.phase !== 'available';
    restart.hidden = status.phase !== 'ready';
  }
  async function refresh() {
    check.disabled = true;
    header.textContent = 'Checking…';
    message.textContent = '';
    try {
      show(await invoke('desktop_check_update'));
    } catch (error) {
      header.textContent = 'Updates';
      message.textContent = error.message;
    } finally {
      check.disabled = false;
    }
  }

  check.addEventListener('click', refresh);
  install.addEventListener('click', async () => {
    install.disabled = true;
    header.textContent = 'Building and installing the update…';
    message.textContent = '';
    try {
      show(await invoke('desktop_install_update'));
    } catch (error) {
      message.textContent = error.message;
    } finally {
      install.disabled = false;
    }
  });
  restart.addEventListener('click', () => {
    invoke('desktop_restart_app').catch((error) => { message.textContent = error.message; });
  });
  toolbar.append(panelButton('Updates', 'updates-panel', () => {
    showDocked(box);
    refresh();
  }));
  if (!hasDocumentSession()) return;
  panelCheck = () => {
    showDocked(box);
    refresh();
  };
}

// The document view and the start page mount asynchronously: wait for
// their panel bar.
if (insideDesktop()) whenPanelBar(mountUpdatesPanel);
