// The Assistant's settings: one Share with AI state, and the model
// server's address for every deck.
import assert from 'node:assert/strict';

import { installDom } from './dom.mjs';
import { SESSION_URL, appModule, fakeBridge } from './harness.mjs';

export const scenarios = {
  async 'the toolbar and the Assistant show one Share with AI state'() {
    const bridge = fakeBridge();
    installDom({ url: SESSION_URL, ipc: bridge });
    const { shareSwitch, shareCheckbox, sharedWithAi } = await appModule('share.js');
    const toolbar = shareSwitch(() => ({ document: 'deck.vexa' })).element.querySelector('input');
    const assistant = shareCheckbox('assistant-switch').querySelector('input');
    const flip = (box, on) => {
      box.checked = on;
      box.dispatchEvent(new Event('change'));
    };
    const exposures = () => bridge.calls.filter((call) => call.command === 'agent_set_exposure').map((call) => call.args.exposed);
    assert.equal(toolbar.checked || assistant.checked || sharedWithAi(), false, 'off at first');
    flip(assistant, true);
    assert.equal(toolbar.checked, true, 'the toolbar follows the Assistant');
    assert.equal(sharedWithAi(), true);
    flip(toolbar, false);
    assert.equal(assistant.checked, false, 'the Assistant follows the toolbar');
    assert.equal(sharedWithAi(), false);
    assert.deepEqual(exposures(), [true, false], 'outside agents are told each change once');
  },

  async "the model server's address is kept for every deck"() {
    installDom({ url: SESSION_URL, ipc: fakeBridge() });
    const { rememberedBaseUrl, rememberBaseUrl } = await appModule('assistant.js');
    // The cookies of 127.0.0.1, shared by every port; each deck's page (a
    // port of its own) has local storage of its own.
    const jar = new Map();
    const page = {
      get cookie() { return [...jar].map(([name, value]) => `${name}=${value}`).join('; '); },
      set cookie(text) {
        const pair = text.split(';')[0];
        jar.set(pair.slice(0, pair.indexOf('=')).trim(), pair.slice(pair.indexOf('=') + 1));
      },
    };
    const storage = () => {
      const items = new Map();
      return { getItem: (key) => items.get(key) ?? null, setItem: (key, value) => items.set(key, value) };
    };
    const first = storage();
    const second = storage();
    assert.equal(rememberedBaseUrl(page, second), 'http://127.0.0.1:11434/v1', 'the default at first');
    rememberBaseUrl(' http://127.0.0.1:8080/v1?key=a;b ', page, first);
    assert.equal(rememberedBaseUrl(page, second), 'http://127.0.0.1:8080/v1?key=a;b', "another deck's page has it");
    jar.set('quillora-model-base-url', '%E0%A4%A');
    assert.equal(rememberedBaseUrl(page, first), 'http://127.0.0.1:8080/v1?key=a;b', 'a damaged cookie falls back');
  },
};
