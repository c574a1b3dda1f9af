// The Assistant's settings: one Share with AI state, the model server's
// address for every deck, what the model is given of the deck and which
// provider the panel speaks of.
import assert from 'node:assert/strict';

import { installDom, settle } from './dom.mjs';
import { SESSION_URL, appModule, fakeBridge, startPage } from './harness.mjs';

const PLAN = 'This conversation is sent to OpenAI and counts toward your ChatGPT plan usage.';

// Shown: neither it nor anything above it is hidden.
function shown(node) {
  for (let at = node; at; at = at.parent) if (at.hidden) return false;
  return true;
}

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

  async 'the Assistant names the switch that keeps the deck from it, and speaks only of the provider asked'() {
    const reply = { reply: 'An answer', proposal: null };
    const bridge = fakeBridge({
      chatgpt_status: { configured: true, signedIn: false, model: 'gpt-5', notice: PLAN, manageUsageUrl: 'https://chatgpt.com/' },
      agent_local_ask: reply,
      chatgpt_ask: reply,
    });
    const dom = installDom({ url: SESSION_URL, ipc: bridge });
    globalThis.fetch = async () => ({ ok: true, json: async () => ({ path: '/d/t.vexa', name: 't.vexa', text: '[title: T]\n' }) });
    await startPage();
    await appModule('assistant.js');
    const settled = async () => { for (let i = 0; i < 10; i += 1) await settle(); };
    await settled();
    dom.document.querySelector('.panel-bar [aria-controls="assistant"]').click();
    await settled();
    const panel = dom.document.getElementById('assistant');
    const nodes = () => [...panel.walk()];
    const box = (label) => nodes().find((node) => node.tagName === 'LABEL' && node.textContent.trim() === label).querySelector('input');
    const flip = (input, on) => {
      input.checked = on;
      input.dispatchEvent(new Event('change'));
    };
    const sight = () => dom.document.getElementById('assistant-sight').textContent;
    const prompt = panel.querySelector('textarea');
    const asks = () => bridge.calls.filter((call) => call.command === 'agent_local_ask' || call.command === 'chatgpt_ask');
    const ask = async (question) => {
      prompt.value = question;
      nodes().find((node) => node.tagName === 'BUTTON' && node.textContent === 'Ask').click();
      await settled();
      return asks().at(-1);
    };
    const withheld = () => panel.querySelectorAll('.assistant-withheld').map((node) => node.textContent);

    // Nothing shared: reading is not allowed whatever its switch said, and
    // the panel says which switch decides.
    assert.equal(box('Allow reading').checked, false);
    assert.equal(box('Allow reading').disabled, true);
    assert.match(sight(), /^Share with AI is off/);
    let sent = await ask('What is on page one?');
    assert.equal(sent.args.request.aiExposed, false);
    assert.equal(sent.args.request.documentSource, '');
    assert.deepEqual(withheld(), ['Asked without this deck: Share with AI is off.']);

    // Shared from the toolbar: the switches come back as they were.
    flip(dom.document.querySelector('.share-switch input'), true);
    assert.equal(box('Allow reading').checked, true);
    assert.equal(box('Allow reading').disabled, false);
    assert.doesNotMatch(sight(), / is off/);
    sent = await ask('And now?');
    assert.equal(sent.args.request.documentSource, '[title: T]\n');
    assert.equal(withheld().length, 1, 'read: nothing to say');

    flip(box('Allow reading'), false);
    assert.match(sight(), /^Allow reading is off/);
    sent = await ask('Without reading?');
    assert.equal(sent.args.request.allowRead, false);
    assert.equal(withheld().at(-1), 'Asked without this deck: Allow reading is off.');
    flip(box('Allow proposing'), false);
    assert.match(sight(), /Allow proposing is off/);

    // The account's plan is spoken of only while the account is asked.
    const planShown = () => nodes().some((node) => node.textContent === PLAN && shown(node));
    const via = nodes().find((node) => node.getAttribute('aria-label') === 'Ask with');
    assert.equal(planShown(), false, 'the local model is asked');
    assert.equal(shown(panel.querySelector('.assistant-account')), false);
    via.value = 'account';
    via.dispatchEvent(new Event('change'));
    assert.equal(planShown(), true);
    sent = await ask('Through the account?');
    assert.equal(sent.command, 'chatgpt_ask');
    via.value = 'local';
    via.dispatchEvent(new Event('change'));
    assert.equal(planShown(), false);
  },
};
