// The bridge panel: outside AI clients connected to the desktop's agent
// bridge, as the native side broadcasts them ("vexa-host-agent-state" with
// `detail.clients`). The user approves or declines a waiting client, sets
// what it may do, disconnects it, and forgets remembered approvals.
import { invoke, invokeQuietly } from './bridge.js';
import { t } from './i18n.js';
import { el, notice, panel } from './ui.js';

const kSwitches = ['read', 'selection', 'propose', 'readOnly'];

function clientsOf(detail) {
  return Array.isArray(detail?.clients) ? detail.clients : [];
}

function switches(client) {
  const permissions = client.permissions ?? {};
  const state = { ...permissions, readOnly: Boolean(client.readOnly) };
  return el('div', { className: 'client-switches' }, ...kSwitches.map((name) => {
    const box = el('input', { attrs: { type: 'checkbox' } });
    box.checked = Boolean(state[name]);
    box.addEventListener('change', () => {
      state[name] = box.checked;
      invokeQuietly('agent_set_permissions', {
        connectionId: client.id,
        permissions: { read: Boolean(state.read), selection: Boolean(state.selection), propose: Boolean(state.propose) },
        readOnly: Boolean(state.readOnly),
      });
    });
    return el('label', {}, box, ` ${t(`client_${name}`)}`);
  }));
}

function clientRow(client) {
  const row = el('li', { className: 'bridge-client' }, el('strong', { text: client.clientName || client.id }));
  if (!client.approved) {
    const remember = el('input', { attrs: { type: 'checkbox' } });
    row.append(
      el('span', { text: ` ${t('clientWaiting')} ` }),
      el('button', { text: t('clientApprove'), attrs: { type: 'button' }, on: { click: () => invoke('agent_approve_client', { connectionId: client.id, approved: true, remember: remember.checked }).then((answer) => { if (answer && answer.warning) notice(answer.warning); }, (error) => notice(error.message)) } }),
      el('label', {}, remember, ` ${t('clientRemember')}`),
      el('button', { text: t('clientDecline'), attrs: { type: 'button' }, on: { click: () => invokeQuietly('agent_approve_client', { connectionId: client.id, approved: false, remember: false }) } }));
    return row;
  }
  if (client.remembered) row.append(el('span', { text: ` (${t('clientRemembered')})` }));
  row.append(
    switches(client),
    el('button', { text: t('clientDisconnect'), attrs: { type: 'button' }, on: { click: () => invokeQuietly('agent_disconnect_client', { connectionId: client.id }) } }));
  return row;
}

async function rememberedList() {
  let names = [];
  try {
    names = await invoke('agent_list_remembered_mcp_clients');
  } catch (error) {
    notice(error.message);
  }
  if (!Array.isArray(names) || names.length === 0) return null;
  return el('div', {},
    el('h3', { text: t('rememberedClients') }),
    el('ul', {}, ...names.map((name) => el('li', {}, el('span', { text: `${name} ` }),
      el('button', { text: t('forget'), attrs: { type: 'button' }, on: { click: () => {
        invoke('agent_forget_remembered', { clientName: name }).then(() => showBridgeClients(undefined, { refresh: true }))
          .catch((error) => notice(error.message));
      } } })))));
}

let lastClients = [];

// Shows (or refreshes) the panel. A broadcast opens it only when a client
// waits for approval; otherwise it refreshes an open panel.
export async function showBridgeClients(detail, { refresh = false } = {}) {
  if (detail !== undefined) lastClients = clientsOf(detail);
  const open = document.getElementById('bridge-clients') !== null;
  const waiting = lastClients.some((client) => !client.approved);
  if (!open && !waiting && !refresh) return;
  const remembered = await rememberedList();
  const { body } = panel('bridge-clients', t('bridgeClients'));
  body.append(lastClients.length
    ? el('ul', { className: 'bridge-clients' }, ...lastClients.map(clientRow))
    : el('p', { text: t('noBridgeClients') }));
  if (remembered) body.append(remembered);
}

// Opens the panel with the current list.
export async function openBridgeClients() {
  try {
    lastClients = await invoke('agent_list_clients');
  } catch (error) {
    notice(error.message);
  }
  await showBridgeClients(undefined, { refresh: true });
}
