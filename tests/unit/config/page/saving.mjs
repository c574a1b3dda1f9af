// Saving the deck: written only when edited, never over a version the
// window did not read, and a save that runs long says so.
import assert from 'node:assert/strict';

import { installDom, settle } from './dom.mjs';
import { SESSION_URL, fakeBridge, hostDeck, startPage } from './harness.mjs';

// The session host of garden.vexa: versions of the file, and writes refused
// against an old one. Answers the file as it stands, with the texts written.
function serveDeck() {
  const disk = { text: '[title: Garden]\n', version: '"v1"', writes: [] };
  globalThis.fetch = async (url, options = {}) => {
    if ((options.method ?? 'GET') === 'GET') {
      return { ok: true, status: 200, json: async () => ({ name: 'garden.vexa', text: disk.text, version: disk.version, utf8: true }) };
    }
    if (options.headers?.['If-Match'] !== disk.version) return { ok: false, status: 412, text: async () => 'changed' };
    disk.writes.push(options.body);
    disk.text = options.body;
    disk.version = `"v${disk.writes.length + 1}"`;
    return { ok: true, status: 204, headers: { get: () => disk.version } };
  };
  return disk;
}

export const scenarios = {
  async 'the deck is written only when edited and never over a change it did not see'() {
    const bridge = fakeBridge({ keep_unsaved_copy: '/home/ann/garden (unsaved edits).vexa' });
    const dom = installDom({ url: SESSION_URL, ipc: bridge });
    const disk = serveDeck();
    await startPage();
    const save = async () => {
      dom.window.dispatchEvent(new CustomEvent('vexa-host-command', { detail: 'save' }));
      for (let i = 0; i < 10; i += 1) await settle();
    };
    const states = () => bridge.calls.filter((call) => call.command === 'desktop_hand_over').map((call) => call.args.state);

    await save();
    assert.deepEqual(disk.writes, [], 'nothing edited, nothing written');
    assert.equal(dom.document.getElementById('notice').textContent, 'There are no edits to save.');
    assert.deepEqual(states(), ['settled'], 'no write, no hold: only the first word that says the page answers "pagehide"');

    dom.window.quilloraDocument.write('[title: Garden]\nmine\n');
    await save();
    assert.deepEqual(disk.writes, ['[title: Garden]\nmine\n'], 'an edit is written');
    assert.equal(dom.window.quilloraDocument.edited(), false);

    // Another program writes; the window's next edit may not replace it
    // unless the user says so, and a quit with the question open keeps the
    // edit beside the deck.
    disk.text = 'theirs\n';
    disk.version = '"other"';
    dom.window.quilloraDocument.write('[title: Garden]\nmine\nmore\n');
    await save();
    assert.match(dom.document.getElementById('ask').textContent, /changed on disk/);
    assert.equal(disk.text, 'theirs\n');
    dom.window.dispatchEvent(new Event('pagehide'));
    for (let i = 0; i < 10; i += 1) await settle();
    assert.equal(disk.text, 'theirs\n', 'the other side stays');
    assert.deepEqual(bridge.calls.find((call) => call.command === 'keep_unsaved_copy').args,
      { content: '[title: Garden]\nmine\nmore\n' });
    // The answer came first, with the text to keep should the save not end.
    const answers = bridge.calls.filter((call) => call.command === 'desktop_hand_over' && call.args.content !== undefined);
    assert.deepEqual(answers.map((call) => call.args), [{ state: 'saving', content: '[title: Garden]\nmine\nmore\n' }]);
    assert.equal(states().at(-1), 'saved');
    assert.match(dom.document.getElementById('notice').textContent, /garden \(unsaved edits\)\.vexa/);
  },

  async 'a line that says a save writes the kept edits goes once it no longer holds'() {
    const bridge = fakeBridge({ keep_disk_copy: '/home/ann/garden (changed on disk).vexa' });
    const dom = installDom({ url: SESSION_URL, ipc: bridge });
    const disk = serveDeck();
    await startPage();
    const settled = async () => { for (let i = 0; i < 10; i += 1) await settle(); };
    const line = () => dom.document.getElementById('notice');
    // Another program writes under an edit; the user keeps the edit.
    const keepMine = async (theirs) => {
      disk.text = theirs;
      disk.version = `"${theirs}"`;
      const asked = dom.window.quilloraDocument.reloadFromDisk();
      await settled();
      dom.document.querySelector('#ask [data-answer="keep"]').click();
      assert.equal(await asked, 'kept');
      assert.match(line().textContent, /saving writes your edits over the deck\.$/);
      assert.equal(line().hidden, false);
    };

    dom.window.quilloraDocument.write('[title: Garden]\nmine\n');
    await keepMine('theirs\n');
    dom.window.dispatchEvent(new CustomEvent('vexa-host-command', { detail: 'save' }));
    await settled();
    assert.deepEqual(disk.writes, ['[title: Garden]\nmine\n'], 'the save wrote the edits over the deck');
    assert.equal(line().textContent,
      'Your edits were saved over the deck. The version that was on disk is kept in /home/ann/garden (changed on disk).vexa.');

    // The next question is about another version: the line goes with it.
    dom.window.quilloraDocument.write('[title: Garden]\nmine\nmore\n');
    await keepMine('theirs again\n');
    disk.text = 'a third\n';
    disk.version = '"third"';
    const asked = dom.window.quilloraDocument.reloadFromDisk();
    await settled();
    assert.ok(dom.document.getElementById('ask'), 'asked again');
    assert.equal(line().hidden, true, 'the line about the earlier version is gone');
    dom.document.querySelector('#ask [data-answer="load"]').click();
    await asked;
  },

  async 'a save that runs long says so, naming the deck, and so does the hand-over'() {
    const bridge = fakeBridge();
    const dom = installDom({ url: SESSION_URL, ipc: bridge });
    const writes = [];
    hostDeck({ name: 'talk.vexa', text: '[title: One]\n' }, async () => {
      await new Promise((resolve) => writes.push(resolve));
      return { ok: true, status: 204, headers: { get: () => `"v${writes.length + 1}"` } };
    });
    await startPage();
    const line = () => {
      const box = dom.document.getElementById('notice');
      return box && !box.hidden ? box.textContent : '';
    };
    const settleAll = async () => { for (let i = 0; i < 10; i += 1) await settle(); };

    dom.window.quilloraDocument.write('[title: One]\nmine\n');
    dom.window.dispatchEvent(new CustomEvent('vexa-host-command', { detail: 'save' }));
    await settleAll();
    assert.equal(writes.length, 1, 'the save is writing');
    assert.equal(line(), '', 'a save that ends soon says nothing');
    dom.advance(400);
    assert.equal(line(), 'Saving talk.vexa…');
    writes[0]();
    await settleAll();
    assert.equal(line(), '', 'the line goes with the save');

    // The hand-over's save says so at once: the window waits on it.
    dom.window.quilloraDocument.write('[title: One]\nmore\n');
    dom.window.dispatchEvent(new Event('pagehide'));
    await settleAll();
    assert.equal(writes.length, 2);
    assert.equal(line(), 'Saving talk.vexa…');
    writes[1]();
    await settleAll();
    assert.equal(line(), '');
    assert.equal(bridge.calls.filter((call) => call.command === 'desktop_hand_over').at(-1).args.state, 'saved');
  },
};
