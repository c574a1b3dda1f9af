// A session page's document view: the deck it shows, its views and host
// commands, and where its docked panels open.
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { installDom, settle } from './dom.mjs';
import { SESSION_URL, appModule, fakeBridge, startPage, webFile } from './harness.mjs';

export const scenarios = {
  async 'a session page shows its document and reports ready'() {
    const bridge = fakeBridge({ save_document_as: true });
    const dom = installDom({ url: SESSION_URL, ipc: bridge });
    const text = '===\ntitle: Garden\n===\n[title: Garden]\n+++\n[heading: Two]\n+++\n[heading: Three]\n';
    const requests = [];
    globalThis.fetch = async (url, options = {}) => {
      requests.push({ url, method: options.method ?? 'GET' });
      return { ok: true, json: async () => ({ path: '/home/ann/garden.vexa', name: 'garden.vexa', text }) };
    };
    await startPage();
    assert.equal(requests[0].url, '/__vexa/document?key=00ab');
    dom.frame();
    dom.frame();
    const ready = bridge.calls.filter((call) => call.command === 'desktop_window_ready');
    assert.deepEqual(ready.map((call) => call.args), [{ view: 'document' }]);
    const noted = bridge.calls.find((call) => call.command === 'desktop_note_recent');
    assert.equal(noted.args.title, 'Garden');
    assert.equal(noted.args.pageCount, 3);
    const stage = dom.document.getElementById('stage');
    assert.equal(stage.children.length, 1, 'one slide in the slide view');
    dom.window.dispatchEvent(new CustomEvent('vexa-host-command', { detail: 'view-grid' }));
    assert.equal(stage.dataset.view, 'grid');
    assert.equal(stage.children.length, 3);
    dom.window.dispatchEvent(new CustomEvent('vexa-host-command', { detail: 'no-such-command' }));
    assert.equal(stage.dataset.view, 'grid');
    dom.window.dispatchEvent(new CustomEvent('vexa-host-mcp-request', { detail: {
      requestId: 'req-7', method: 'vexa_get_document', params: {}, permissions: { read: true } } }));
    const answered = bridge.calls.find((call) => call.command === 'agent_mcp_respond');
    assert.equal(answered.args.requestId, 'req-7');
    assert.equal(answered.args.response.source, text);
    dom.window.dispatchEvent(new Event('vexa-host-save-as'));
    await settle();
    assert.deepEqual(bridge.calls.find((call) => call.command === 'save_document_as').args,
      { name: 'garden.vexa', content: text });
  },

  async 'docked panels open under the panel bar wherever it ends'() {
    const bridge = fakeBridge({ git_status: { inRepo: false, hasDocument: true } });
    const dom = installDom({ url: SESSION_URL, ipc: bridge });
    globalThis.fetch = async () => ({ ok: true, json: async () => ({ path: '/d/t.vexa', name: 't.vexa', text: '[title: T]\n' }) });
    await startPage();
    const bar = dom.document.querySelector('.panel-bar');
    assert.ok(bar, 'the document view has its panel bar');
    let bottom = 123.4;
    bar.getBoundingClientRect = () => ({ top: 60, bottom });
    await appModule('git.js');
    await settle();
    const top = () => dom.document.documentElement.style['--dock-top'];
    assert.equal(top(), '130px', 'a toolbar wrapped onto two rows');
    bottom = 52;
    dom.window.dispatchEvent(new Event('resize'));
    assert.equal(top(), '58px', 'the window grew and the bar fits one row');
    const css = fs.readFileSync(webFile('styles', 'app.css'), 'utf8');
    assert.match(css, /\.panel \{ top: var\(--dock-top/);
  },

  async 'the end of a task nobody watched is said until the person comes back to the window'() {
    const dom = installDom({ url: SESSION_URL, ipc: fakeBridge() });
    const { notice } = await appModule('ui.js');
    const line = () => dom.document.getElementById('notice');
    notice('A passing word.');
    dom.advance(5000);
    assert.equal(line().hidden, true, 'an ordinary line goes by itself');
    for (const input of ['pointerdown', 'keydown']) {
      notice('Saved a PDF of 4 pages.', { untilInput: true });
      dom.advance(60_000);
      assert.equal(line().hidden, false, `waits for ${input}`);
      dom.window.dispatchEvent(new Event(input));
      assert.equal(line().hidden, true, `${input} takes it back`);
    }
    // Replaced meanwhile: the person's input leaves the newer line alone.
    notice('Saved a PDF of 4 pages.', { untilInput: true });
    notice('Saving talk.vexa…', { stay: true });
    dom.window.dispatchEvent(new Event('keydown'));
    assert.equal(line().hidden, false);
    assert.equal(line().textContent, 'Saving talk.vexa…');
  },
};
