// The window's one "Share with AI" switch state. Outside clients of the
// agent bridge see the document, and the Assistant sends it to its model,
// only while it is on. Every switch that shows it follows it.
import { invokeQuietly } from './bridge.js';
import { t } from './i18n.js';
import { el } from './ui.js';

const sharing = { on: false, followers: new Set() };

export function sharedWithAi() {
  return sharing.on;
}

export function setSharedWithAi(on) {
  if (sharing.on === Boolean(on)) return;
  sharing.on = Boolean(on);
  for (const follow of sharing.followers) follow(sharing.on);
}

// Calls `follow(on)` at each change for as long as `node` is in the page.
export function followSharing(node, follow) {
  const once = (on) => {
    if (!node.isConnected) {
      sharing.followers.delete(once);
      return;
    }
    follow(on);
  };
  sharing.followers.add(once);
}

// A checkbox that shows the state and changes it; `className` styles its label.
export function shareCheckbox(className, text = t('shareWithAi')) {
  const box = el('input', { attrs: { type: 'checkbox' } });
  box.checked = sharing.on;
  box.addEventListener('change', () => setSharedWithAi(box.checked));
  // A switch whose panel was closed stops following.
  let shown = false;
  const follow = (on) => {
    if (box.isConnected) {
      shown = true;
    } else if (shown) {
      sharing.followers.delete(follow);
      return;
    }
    box.checked = on;
  };
  sharing.followers.add(follow);
  return el('label', { className }, box, ` ${text}`);
}

// The document toolbar's "Share with AI" switch. `describe` gives the
// document's current description for the bridge.
export function shareSwitch(describe) {
  const share = () => invokeQuietly('agent_set_exposure', sharing.on ? { exposed: true, ...describe() } : { exposed: false });
  sharing.followers.add(share);
  return { element: shareCheckbox('share-switch'), refresh: () => { if (sharing.on) share(); } };
}
