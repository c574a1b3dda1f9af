// The hand-over at a close or a quit: the page answers "pagehide" in every
// state, and keeps the window when the edits cannot be kept.
import assert from 'node:assert/strict';

import { installDom, settle } from './dom.mjs';
import { SESSION_URL, fakeBridge, hostDeck, startPage } from './harness.mjs';

// A session page whose deck's read answers with `read`; it has spoken to
// the native side.
async function sessionPageReading(read) {
  const bridge = fakeBridge();
  const dom = installDom({ url: SESSION_URL, ipc: bridge });
  globalThis.fetch = read;
  await startPage();
  return { bridge, dom };
}

// A page that spoke answers every "pagehide", once: the native side waits
// for that answer at a close or a quit.
async function answersPagehideOnce(bridge, dom) {
  const words = () => bridge.calls.filter((call) => call.command === 'desktop_hand_over').map((call) => call.args.state);
  assert.deepEqual(words(), ['settled'], 'the page spoke');
  dom.window.dispatchEvent(new Event('pagehide'));
  for (let i = 0; i < 5; i += 1) await settle();
  assert.deepEqual(words(), ['settled', 'nothing-to-save']);
}

export const scenarios = {
  async 'a save that fails at the hand-over keeps the window and asks'() {
    const bridge = fakeBridge();
    const dom = installDom({ url: SESSION_URL, ipc: bridge });
    hostDeck({ name: 'deck.vexa', text: 'caf\uFFFD\n', utf8: false },
      () => ({ ok: false, status: 500, text: async () => 'EROFS: read-only file system' }));
    await startPage();
    assert.match(dom.document.getElementById('notice').textContent, /not UTF-8/, 'a warning at once');
    dom.window.quilloraDocument.write('caf\uFFFD\nmine\n');
    // Bytes the window cannot show: the edit goes beside the deck, and
    // when that fails too the window stays and asks.
    bridge.calls.length = 0;
    const answers = { keep_unsaved_copy: { reject: 'Your edits could not be kept beside deck.vexa (Read-only file system).' } };
    const invoke = dom.window.__desktopIpc.invoke;
    dom.window.__desktopIpc.invoke = (command, args) => (answers[command]
      ? (bridge.calls.push({ command, args }), Promise.reject(answers[command].reject))
      : invoke(command, args));
    dom.window.dispatchEvent(new Event('pagehide'));
    for (let i = 0; i < 10; i += 1) await settle();
    const states = bridge.calls.filter((call) => call.command === 'desktop_hand_over').map((call) => call.args.state);
    assert.equal(states.at(-1), 'failed');
    const question = dom.document.getElementById('ask');
    assert.match(question.textContent, /could not be saved.*stays open/s);
    const discard = [...question.walk()].find((node) => node.tagName === 'BUTTON' && node.textContent === 'Discard my edits');
    discard.click();
    for (let i = 0; i < 5; i += 1) await settle();
    assert.equal(dom.window.quilloraDocument.edited(), false);
    // Nothing is left: the close or quit that was called off goes on.
    assert.deepEqual(bridge.calls.filter((call) => call.command === 'desktop_hand_over').slice(-2).map((call) => call.args.state),
      ['settled', 'nothing-to-save']);
  },

  async 'a page answers pagehide at once, with nothing to save or with the text it saves'() {
    const bridge = fakeBridge();
    const dom = installDom({ url: SESSION_URL, ipc: bridge });
    const writes = [];
    hostDeck({ name: 'deck.vexa', text: '[title: One]\n' }, (body) => {
      writes.push(body);
      return { ok: true, status: 204, headers: { get: () => '"v2"' } };
    });
    await startPage();
    const words = () => bridge.calls.filter((call) => call.command === 'desktop_hand_over').map((call) => call.args);
    const hide = async () => {
      bridge.calls.length = 0;
      dom.window.dispatchEvent(new Event('pagehide'));
      for (let i = 0; i < 10; i += 1) await settle();
    };
    await hide();
    assert.deepEqual(words(), [{ state: 'nothing-to-save' }]);
    // Typed in Source: the text is read back from the editor for the answer.
    dom.window.dispatchEvent(new CustomEvent('vexa-host-command', { detail: 'show-source' }));
    const area = [...dom.document.getElementById('source').walk()].find((node) => node.tagName === 'TEXTAREA');
    area.value = '[title: One]\nmine\n';
    area.dispatchEvent(new Event('input'));
    await hide();
    assert.deepEqual(words()[0], { state: 'saving', content: '[title: One]\nmine\n' }, 'the answer comes first');
    assert.equal(words().at(-1).state, 'saved');
    assert.deepEqual(writes, ['[title: One]\nmine\n']);
  },

  async 'a page answers pagehide while its deck is still being read'() {
    const { bridge, dom } = await sessionPageReading(() => new Promise(() => undefined));
    await answersPagehideOnce(bridge, dom);
  },

  async 'a page answers pagehide after its deck could not be read'() {
    const { bridge, dom } = await sessionPageReading(async () => ({ ok: false, status: 500, text: async () => 'EIO: i/o error' }));
    assert.ok(dom.document.querySelector('p.error'), 'the error page shows');
    await answersPagehideOnce(bridge, dom);
  },
};
