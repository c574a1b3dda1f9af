// The GitHub panel of a document window: the stored account, a device
// sign-in (the user code to type on GitHub's page, a button that opens the
// page again, Cancel), Disconnect, and what this machine already has for
// GitHub (git's user name, an SSH key).
import { insideDesktop, invoke } from './bridge.js';
import { hasDocumentSession } from './document.js';
import { el, panelButton, showDocked, titleRow, whenPanelBar } from './ui.js';

const STYLE = `
#github-panel { position: fixed; right: 12px; top: var(--dock-top, 52px); width: min(380px, 45vw); background: var(--panel);
  border: 1px solid #3a3a44; border-radius: 8px; padding: 10px 12px; box-shadow: 0 8px 32px rgb(0 0 0 / 40%);
  font-size: 0.9em; display: flex; flex-direction: column; gap: 8px; }
#github-panel[hidden] { display: none; }
#github-panel h2 { font-size: 1em; margin: 0; }
#github-panel h3 { font-size: 0.85em; margin: 4px 0 0; color: var(--muted); text-transform: uppercase; letter-spacing: 0.05em; }
#github-panel dl { display: grid; grid-template-columns: auto 1fr; gap: 2px 10px; margin: 0; }
#github-panel dt { color: var(--muted); }
#github-panel dd { margin: 0; }
#github-panel .github-muted { color: var(--muted); margin: 0; word-break: break-all; }
#github-panel .github-code { font-family: ui-monospace, monospace; font-size: 1.6em; letter-spacing: 0.1em; margin: 0; }
#github-panel .github-actions { display: flex; gap: 6px; }
#github-panel .github-error { color: #e06c5e; margin: 0; }
#github-panel .github-error:empty, #github-panel [hidden] { display: none; }
`;

// What each account error means to the user.
const ERRORS = {
  unavailable: 'GitHub sign-in is not configured in this build.',
  busy: 'A sign-in is already running.',
  network: 'GitHub could not be reached.',
  invalidResponse: 'GitHub sent an answer that could not be read.',
  authorization: 'GitHub refused the sign-in.',
  expired: 'The code expired before it was entered. Connect again.',
  denied: 'The sign-in was declined on GitHub.',
  cancelled: 'The sign-in was cancelled.',
  browser: 'The browser could not be opened: open the page yourself.',
  keychain: 'The account could not be read or stored in the keyring.',
  changed: 'The account changed meanwhile; look again.',
};
const explain = (code) => ERRORS[code] ?? String(code);

function mountGitHubPanel(toolbar) {
  document.head.append(el('style', { text: STYLE }));
  const header = el('h2', { text: 'GitHub' });
  const message = el('p', { className: 'github-error', attrs: { role: 'status' } });
  const code = el('p', { className: 'github-code', attrs: { 'aria-label': 'User code' } });
  const page = el('p', { className: 'github-muted' });
  const button = (text, onClick) => el('button', { text, attrs: { type: 'button' }, on: { click: onClick } });
  const connect = button('Connect', () => act('connect'));
  const openPage = button('Open page', () => act('openDevice'));
  const cancel = button('Cancel', () => act('cancel'));
  const disconnect = button('Disconnect', () => act('disconnect', { login: current.login }));
  const device = el('div', {}, el('p', { text: 'Enter this code on GitHub:' }), code, page,
    el('div', { className: 'github-actions' }, openPage, cancel));
  const local = el('dl');
  const box = el('aside', { attrs: { id: 'github-panel', 'aria-label': 'GitHub', hidden: '' } },
    titleRow('github-panel', header), message, device, el('div', { className: 'github-actions' }, connect, disconnect),
    el('h3', { text: 'This computer' }), local);
  document.body.append(box);

  let current = { available: false, login: null, device: null, error: null };
  let polling = null;

  function show(status) {
    current = status;
    header.textContent = status.login ? `GitHub: ${status.login}` : status.device ? 'GitHub: signing in…' : 'GitHub: not connected';
    message.textContent = status.error ? explain(status.error) : (status.available ? '' : explain('unavailable'));
    device.hidden = !status.device;
    code.textContent = status.device?.userCode ?? '';
    page.textContent = status.device?.verificationUri ?? '';
    connect.hidden = Boolean(status.login || status.device);
    connect.disabled = !status.available;
    disconnect.hidden = !status.login;
    // While the user approves on GitHub, the poll thread decides: look again.
    clearTimeout(polling);
    if (status.device && !box.hidden) polling = setTimeout(() => act('status'), 2000);
  }

  async function act(action, extra = {}) {
    try {
      show(await invoke('github_account', { action, ...extra }));
    } catch (error) {
      message.textContent = explain(error.message);
    }
  }

  async function refreshLocal() {
    try {
      const facts = await invoke('github_local_status');
      const row = (term, value) => [el('dt', { text: term }), el('dd', { text: value })];
      local.replaceChildren(
        ...row('Sign-in', facts.configured ? 'configured' : 'not configured'),
        ...row('Stored account', facts.login ?? '–'),
        ...row('git user.name', facts.gitUserName ?? '–'),
        ...row('SSH key', facts.hasSshKey ? 'present' : 'none'));
    } catch (error) {
      local.replaceChildren(el('dd', { text: error.message }));
    }
  }

  toolbar.append(panelButton('GitHub', 'github-panel', () => {
    showDocked(box);
    act('status');
    refreshLocal();
  }));
}

// The document view mounts asynchronously: wait for its panel bar.
if (insideDesktop() && hasDocumentSession()) whenPanelBar(mountGitHubPanel);
