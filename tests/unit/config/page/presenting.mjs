// The question before presenting: which display shows the slide and which
// the presenter console, and what the window asks the native side for.
import assert from 'node:assert/strict';

import { installDom, settle } from './dom.mjs';
import { SESSION_URL, appModule, fakeBridge, startPage } from './harness.mjs';

const ONE = [{ id: '0,0', name: 'Screen', width: 1280, height: 800, current: true }];
const TWO = [...ONE, { id: '1280,0', name: 'Projector', width: 1920, height: 1080, current: false }];

// The channel between the presenting window and its console, in memory:
// every channel opened, what each posted, and a way to deliver to one.
function fakeChannels() {
  const opened = [];
  globalThis.BroadcastChannel = class extends EventTarget {
    constructor(name) {
      super();
      this.name = name;
      this.posted = [];
      opened.push(this);
    }
    postMessage(message) { this.posted.push(message); }
    close() { this.closed = true; }
    deliver(data) { this.dispatchEvent(Object.assign(new Event('message'), { data })); }
  };
  return opened;
}

export const scenarios = {
  async 'a console on the slide\'s display is asked for in front of it, and the question says so'() {
    const cases = [
      // The one display: the console would open wherever the desktop puts
      // it, which is under the full-screen slide.
      { name: 'one display', displays: ONE, console: true, together: true, presenter: '0,0' },
      { name: 'one display, no console', displays: ONE, console: false, together: false, presenter: undefined },
      { name: 'two displays', displays: TWO, console: true, together: false, presenter: '1280,0' },
      { name: 'two displays, the console beside the slide', displays: TWO, console: true, pick: '0,0', together: true, presenter: '0,0' },
      { name: 'two displays, the console wherever it opens', displays: TWO, console: true, pick: '', together: false, presenter: undefined },
    ];
    for (const c of cases) {
      const bridge = fakeBridge({ list_displays: c.displays });
      const dom = installDom({ url: SESSION_URL, ipc: bridge });
      const { choosePresentation } = await appModule('present.js');
      const chosen = choosePresentation('00ab');
      await settle();
      const $ = (id) => dom.document.getElementById(id);
      const consoleBox = $('present-console');
      consoleBox.checked = c.console;
      consoleBox.dispatchEvent(new Event('change'));
      if (c.pick !== undefined) {
        $('present-presenter').value = c.pick;
        $('present-presenter').dispatchEvent(new Event('change'));
      }
      assert.equal($('present-one-display').hidden, !c.together, `${c.name}: the question says where the console goes`);
      $('ask').querySelector('[data-answer="present"]').click();
      const choice = await chosen;
      assert.equal(choice.audience, 'current', c.name);
      assert.equal(choice.presenter, c.presenter, `${c.name}: the console's display`);
      assert.equal(choice.url !== undefined, c.console, `${c.name}: a console only when asked for`);
    }
  },

  async 'Escape in the presenter console ends the presentation'() {
    const channels = fakeChannels();
    // The console: Escape there asks the presenting window to end.
    let dom = installDom({ url: `http://127.0.0.1:41000/index.html?presenter=1#vexa-session=00ab`, ipc: fakeBridge() });
    globalThis.setInterval = () => 0;
    const { mountPresenter } = await appModule('present.js');
    mountPresenter(dom.document.getElementById('app'), '00ab');
    dom.window.dispatchEvent(Object.assign(new Event('keydown'), { key: 'Escape' }));
    assert.deepEqual(channels[0].posted.at(-1), { end: true });

    // The presenting window hears it and ends, as Escape there would.
    const bridge = fakeBridge({ list_displays: ONE, present: null, end_presenting: null });
    dom = installDom({ url: SESSION_URL, ipc: bridge });
    globalThis.fetch = async () => ({ ok: true, json: async () => ({ path: '/d/t.vexa', name: 't.vexa', text: '[title: T]\n' }) });
    await startPage();
    dom.document.getElementById('present-button').click();
    await settle();
    dom.document.getElementById('present-console').checked = true;
    dom.document.querySelector('#ask [data-answer="present"]').click();
    for (let i = 0; i < 5; i += 1) await settle();
    assert.equal(dom.document.documentElement.hasAttribute('data-presenting'), true);
    const channel = channels.find((open) => open.name === 'quillora-present-00ab' && open !== channels[0] && !open.closed);
    channel.deliver({ end: true });
    await settle();
    assert.equal(dom.document.documentElement.hasAttribute('data-presenting'), false);
    assert.ok(bridge.calls.some((call) => call.command === 'end_presenting'));
  },
};
