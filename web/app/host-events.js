// The events the native side dispatches into the page, and what each does.
// `controller` is the mounted view's (home or document); each handler is
// optional there.
import { showBridgeClients } from './bridge-clients.js';
import { invoke } from './bridge.js';
import { t } from './i18n.js';
import { openSettings } from './settings.js';
import { notice } from './ui.js';
import { checkInPanel } from './updates.js';

function detailOf(event) {
  return event instanceof CustomEvent ? event.detail : undefined;
}

// The native side answers with the update status record; "phase" says
// where the update stands.
async function checkForUpdates({ quiet }) {
  if (!quiet) notice(t('updateChecking'));
  let status;
  try {
    status = await invoke('desktop_check_update');
  } catch (error) {
    if (!quiet) notice(error.message);
    return;
  }
  switch (status?.phase) {
    case 'ready':
      notice(t('updateReady'));
      break;
    case 'available':
      notice(t('updateAvailable'));
      break;
    case 'error':
      if (!quiet) notice(status.error ?? 'error');
      break;
    default:
      if (!quiet) notice(t('updateNone'));
  }
}

export function listenToHost(controller) {
  const on = (name, handler) => window.addEventListener(name, handler);
  on('vexa-host-command', (event) => {
    const id = detailOf(event);
    if (typeof id === 'string') controller.command?.(id);
  });
  on('vexa-host-save-as', () => controller.saveAs?.());
  on('vexa-host-settings', () => openSettings(() => controller.refreshSettings?.()));
  on('vexa-host-choose-document', () => controller.chooseDocument?.());
  on('vexa-host-fullscreen', (event) => controller.setFullscreen?.(detailOf(event) === true));
  on('vexa-host-fullscreen-left', () => controller.endPresentation?.());
  on('vexa-host-present-stop', () => controller.endPresentation?.());
  on('vexa-host-check-updates', () => checkInPanel() || checkForUpdates({ quiet: false }));
  on('vexa-host-update-settled', () => checkForUpdates({ quiet: true }));
  on('vexa-host-mcp-request', (event) => controller.mcpRequest?.(detailOf(event)));
  on('vexa-host-agent-state', (event) => showBridgeClients(detailOf(event)));
  on('pagehide', () => controller.pagehide?.());
}
