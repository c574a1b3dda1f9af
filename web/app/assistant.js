// The Assistant panel: asks about the open deck either the model server on
// the user's own machine or the signed-in ChatGPT account. Nothing is shared
// unless "Share with AI" is on; a proposed change is shown for review and
// only Apply changes the document. The panel speaks of the provider chosen
// only, and says which switch keeps the deck from the model.
import { accountSection } from './assistant-account.js';
import { insideDesktop, invoke } from './bridge.js';
import { hasDocumentSession } from './document.js';
import { explain } from './messages.js';
import { t } from './i18n.js';
import { followSharing, sharedWithAi, shareCheckbox } from './share.js';
import { el, panel, panelButton, whenPanelBar } from './ui.js';

const BASE_URL_KEY = 'quillora.assistant.baseUrl';
const BASE_URL_COOKIE = 'quillora-model-base-url';
const DEFAULT_BASE_URL = 'http://127.0.0.1:11434/v1';

// The model server's address, the same for every deck. Each deck's page
// comes from a session host of its own on a port of its own, so its local
// storage is its own; the cookies of 127.0.0.1 are shared by every port.
export function rememberedBaseUrl(page = document, storage = globalThis.localStorage) {
  for (const part of String(page.cookie ?? '').split(';')) {
    const [name, ...value] = part.trim().split('=');
    if (name !== BASE_URL_COOKIE) continue;
    try {
      const url = decodeURIComponent(value.join('='));
      if (url) return url;
    } catch {
      // A damaged cookie: the other sources follow.
    }
  }
  return storage?.getItem(BASE_URL_KEY) || DEFAULT_BASE_URL;
}

export function rememberBaseUrl(url, page = document, storage = globalThis.localStorage) {
  const value = String(url).trim();
  page.cookie = `${BASE_URL_COOKIE}=${encodeURIComponent(value)}; Max-Age=315360000; Path=/; SameSite=Strict`;
  storage?.setItem(BASE_URL_KEY, value);
}

// The conversation so far, oldest first, as the native side reads it.
const history = [];
const settings = { read: true, propose: true, via: 'local' };

// The open document, when this page shows one (see document.js).
function openDocument() {
  return window.quilloraDocument || { read: () => '', write: () => undefined };
}

async function digestOf(text) {
  const bytes = new TextEncoder().encode(text);
  if (window.crypto?.subtle) {
    try {
      const hash = await window.crypto.subtle.digest('SHA-256', bytes);
      return [...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, '0')).join('');
    } catch {
      // Not a secure context: fall through.
    }
  }
  let hash = 0x811c9dc5;
  for (const byte of bytes) hash = Math.imul(hash ^ byte, 0x01000193) >>> 0;
  return hash.toString(16).padStart(8, '0');
}

function occurrences(text, part) {
  let count = 0;
  for (let at = text.indexOf(part); at !== -1; at = text.indexOf(part, at + part.length)) count += 1;
  return count;
}

// Applies every edit when each old text occurs exactly once; otherwise
// changes nothing and says which edit does not fit.
export function applyEdits(text, edits) {
  for (const [index, edit] of edits.entries()) {
    const found = occurrences(text, edit.old);
    if (found !== 1) {
      return { ok: false, message: `Edit ${index + 1}: the text to replace occurs ${found} times in the document, not once.` };
    }
  }
  let next = text;
  for (const edit of edits) next = next.replace(edit.old, () => edit.new);
  return { ok: true, text: next };
}

const READ_LABEL = 'Allow reading';
const PROPOSE_LABEL = 'Allow proposing';

// The switch that keeps the deck from the model, or none when it reads it.
function readingOff(shared, read) {
  if (!shared) return t('shareWithAi');
  return read ? null : READ_LABEL;
}

// What the model is given of the deck, naming the switch that decides.
function sightLine(shared, read, propose) {
  const off = readingOff(shared, read);
  if (!shared) return `${off} is off: the Assistant answers without this deck and proposes no changes.`;
  const reads = off ? `${off} is off: the Assistant answers without this deck.` : 'The Assistant can read this deck.';
  return propose ? `${reads} It may propose changes, which you apply or reject.` : `${reads} ${PROPOSE_LABEL} is off: it proposes no changes.`;
}

function switchRow(label, key, onChange) {
  const box = el('input', { attrs: { type: 'checkbox' } });
  box.checked = settings[key];
  box.addEventListener('change', () => {
    settings[key] = box.checked;
    onChange();
  });
  return el('label', { className: 'assistant-switch' }, box, document.createTextNode(` ${label}`));
}

function showProposal(area, proposal) {
  const edits = el('ol', {}, ...proposal.edits.map((edit) =>
    el('li', {}, el('pre', { className: 'assistant-old', text: edit.old }), el('pre', { className: 'assistant-new', text: edit.new }))));
  const outcome = el('p', { className: 'assistant-outcome', attrs: { role: 'status' } });
  const apply = el('button', { text: 'Apply', attrs: { type: 'button' } });
  const reject = el('button', { text: 'Reject', attrs: { type: 'button' } });
  const settle = (message) => {
    outcome.textContent = message;
    apply.disabled = true;
    reject.disabled = true;
  };
  apply.addEventListener('click', () => {
    const doc = openDocument();
    const applied = applyEdits(doc.read(), proposal.edits);
    if (!applied.ok) {
      outcome.textContent = applied.message;
      return;
    }
    doc.write(applied.text);
    settle('Applied.');
  });
  reject.addEventListener('click', () => settle('Rejected.'));
  area.append(el('section', { className: 'assistant-proposal' },
    el('h3', { text: proposal.summary || 'Proposed change' }), edits, el('div', {}, apply, reject), outcome));
}

function openAssistant() {
  const { body } = panel('assistant', 'Assistant');
  const baseUrl = el('input', { attrs: { type: 'url', 'aria-label': 'Model server base URL' } });
  baseUrl.value = rememberedBaseUrl();
  baseUrl.addEventListener('change', () => rememberBaseUrl(baseUrl.value));
  const models = el('select', { attrs: { 'aria-label': 'Model' } });
  const via = el('select', { attrs: { 'aria-label': 'Ask with' } },
    el('option', { text: 'Local model', attrs: { value: 'local' } }),
    el('option', { text: 'ChatGPT account', attrs: { value: 'account' } }));
  via.value = settings.via;
  // Empty: the model stored with the account.
  const accountModel = el('input', { attrs: { type: 'text', 'aria-label': 'ChatGPT model', placeholder: 'Model (optional)' } });
  const serviceNotice = el('span', { className: 'assistant-notice' });
  const prompt = el('textarea', { className: 'assistant-prompt', attrs: { rows: '3', placeholder: 'Ask about this deck' } });
  const conversation = el('div', { className: 'assistant-conversation', attrs: { 'aria-live': 'polite' } });
  const error = el('p', { className: 'error', attrs: { role: 'alert' } });
  const sight = el('p', { className: 'assistant-sight', attrs: { id: 'assistant-sight', role: 'status' } });
  const showSight = () => { sight.textContent = sightLine(sharedWithAi(), settings.read, settings.propose); };
  const readSwitch = switchRow(READ_LABEL, 'read', showSight);
  const proposeSwitch = switchRow(PROPOSE_LABEL, 'propose', showSight);
  const shareRow = shareCheckbox('assistant-switch');
  // While nothing is shared the two switches can allow nothing: they show
  // unticked, and come back as they were once the deck is shared.
  const refreshSwitches = () => {
    for (const [row, key] of [[readSwitch, 'read'], [proposeSwitch, 'propose']]) {
      const box = row.querySelector('input');
      box.disabled = !sharedWithAi();
      box.checked = sharedWithAi() && settings[key];
    }
    showSight();
  };
  // Either switch of the window turns sharing on or off, this one or the
  // toolbar's.
  followSharing(sight, refreshSwitches);
  refreshSwitches();

  const loadModels = async () => {
    error.textContent = '';
    try {
      const ids = await invoke('agent_local_models', { baseUrl: baseUrl.value });
      models.replaceChildren(...ids.map((id) => el('option', { text: id, attrs: { value: id } })));
      if (!ids.length) error.textContent = 'The server offers no local model.';
    } catch (failure) {
      error.textContent = explain(failure.message);
    }
  };

  const ask = async () => {
    const question = prompt.value;
    if (!question.trim()) return;
    error.textContent = '';
    const source = openDocument().read();
    const withheldBy = readingOff(sharedWithAi(), settings.read);
    const request = {
      prompt: question,
      documentSource: sharedWithAi() ? source : '',
      digest: await digestOf(source),
      aiExposed: sharedWithAi(),
      allowRead: settings.read,
      allowPropose: settings.propose,
      model: (settings.via === 'account' ? accountModel.value.trim() : models.value) || null,
      history: history.slice(),
    };
    try {
      const result = settings.via === 'account'
        ? await invoke('chatgpt_ask', { request })
        : await invoke('agent_local_ask', { baseUrl: baseUrl.value, request });
      history.push({ role: 'user', content: question }, { role: 'assistant', content: result.reply });
      conversation.append(el('p', { className: 'assistant-you', text: question }));
      if (withheldBy) conversation.append(el('p', { className: 'assistant-withheld', text: `Asked without this deck: ${withheldBy} is off.` }));
      if (result.reply) conversation.append(el('p', { className: 'assistant-reply', text: result.reply }));
      if (result.proposal) showProposal(conversation, result.proposal);
      prompt.value = '';
    } catch (failure) {
      error.textContent = explain(failure.message);
    }
  };

  const server = el('div', { className: 'assistant-server' },
    el('p', { className: 'assistant-notice', text: 'Questions, and the deck when shared, go to the model server at this address on this computer.' }),
    baseUrl,
    el('button', { text: 'Models', attrs: { type: 'button' }, on: { click: loadModels } }), models);
  // Signing in, the plan and its usage belong to the account: shown only
  // while it is the one asked.
  const account = accountSection((status) => { serviceNotice.textContent = status.notice; });
  const showChoice = () => {
    server.hidden = settings.via !== 'local';
    account.hidden = settings.via !== 'account';
    accountModel.hidden = settings.via !== 'account';
    serviceNotice.hidden = settings.via !== 'account';
  };
  via.addEventListener('change', () => {
    settings.via = via.value;
    showChoice();
  });
  showChoice();

  body.append(
    account,
    el('div', { className: 'assistant-switches' },
      shareRow, readSwitch, proposeSwitch),
    sight,
    el('div', { className: 'assistant-via' }, via, accountModel),
    server,
    conversation,
    prompt,
    el('div', { className: 'assistant-ask' },
      el('button', { text: 'Ask', attrs: { type: 'button' }, on: { click: ask } }), serviceNotice),
    error);
}

if (insideDesktop() && hasDocumentSession()) {
  whenPanelBar((bar) => bar.append(panelButton('Assistant', 'assistant', openAssistant)));
}
