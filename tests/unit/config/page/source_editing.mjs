// Editing in Source: the edit is marked at once and drawn after a pause,
// and a large deck is edited and parsed again a run of pages at a time.
import assert from 'node:assert/strict';

import { installDom, settle } from './dom.mjs';
import { SESSION_URL, appModule, fakeBridge, hostDeck, startPage } from './harness.mjs';

export const scenarios = {
  async 'typing in Source marks the edit at once and draws the deck after a pause'() {
    const bridge = fakeBridge();
    const dom = installDom({ url: SESSION_URL, ipc: bridge });
    const text = '[title: One]\n+++\n[title: Two]\n';
    globalThis.fetch = async () => ({ ok: true, status: 200, json: async () => ({ name: 'deck.vexa', text, version: '"v1"', utf8: true }) });
    await startPage();
    dom.window.dispatchEvent(new CustomEvent('vexa-host-command', { detail: 'view-grid' }));
    dom.window.dispatchEvent(new CustomEvent('vexa-host-command', { detail: 'show-source' }));
    const stage = dom.document.getElementById('stage');
    const area = [...dom.document.getElementById('source').walk()].find((node) => node.tagName === 'TEXTAREA');
    for (const more of ['+', '++', '+++\n[title: Three]\n']) {
      area.value = text + more;
      area.dispatchEvent(new Event('input'));
    }
    assert.equal(dom.document.getElementById('edited-marker').hidden, false, 'marked at once');
    assert.match(dom.document.title, /^● /);
    assert.equal(stage.children.length, 2, 'not drawn for every key');
    dom.advance(1000);
    assert.equal(stage.children.length, 3, 'drawn once the typing paused');
  },

  async 'a large deck is edited in Source a run of pages at a time, and nothing else changes'() {
    const bridge = fakeBridge();
    const dom = installDom({ url: SESSION_URL, ipc: bridge });
    const pages = Array.from({ length: 6000 }, (_, i) => `+++\n[title: Page ${i + 1}]\n${'x'.repeat(100)}\n`);
    const deck = `===\ntitle: Large\n===\n${pages.join('')}`;
    const writes = [];
    hostDeck({ name: 'large.vexa', text: deck }, (body) => {
      writes.push(body);
      return { ok: true, status: 204, headers: { get: () => '"v2"' } };
    });
    await startPage();
    dom.window.dispatchEvent(new CustomEvent('vexa-host-command', { detail: 'show-source' }));
    const area = [...dom.document.getElementById('source').walk()].find((node) => node.tagName === 'TEXTAREA');
    const stage = dom.document.getElementById('stage');
    const shownTitle = () => stage.textContent.replace(/x+$/, '');
    assert.ok(area.value.length < deck.length / 2, 'a part of the deck');
    assert.ok(area.value.startsWith('===\ntitle: Large\n===\n+++\n[title: Page 1]\n'), 'from the page shown on');
    // Typed in the part: the title of page 1 (the deck's second page).
    area.value = area.value.replace('[title: Page 1]', '[title: Page One]');
    area.dispatchEvent(new Event('input'));
    dom.advance(1000);
    dom.window.dispatchEvent(new CustomEvent('vexa-host-command', { detail: 'navigate-forward' }));
    assert.equal(shownTitle(), 'Page One', 'the redraw shows the edit');
    const expected = deck.replace('[title: Page 1]', '[title: Page One]');
    assert.equal(dom.window.quilloraDocument.read(), expected);
    // Further on: Source follows the page shown; the part's pages end where
    // the deck's do.
    for (let i = 0; i < 2000; i += 1) dom.window.dispatchEvent(new CustomEvent('vexa-host-command', { detail: 'navigate-forward' }));
    assert.ok(area.value.startsWith('[title: Page 2001]\n'), area.value.slice(0, 40));
    area.value = area.value.replace('[title: Page 2001]\n', '[title: Page 2001]\n+++\n[title: Inserted]\n');
    area.dispatchEvent(new Event('input'));
    dom.advance(1000);
    assert.equal(shownTitle(), 'Page 2001');
    dom.window.dispatchEvent(new CustomEvent('vexa-host-command', { detail: 'navigate-forward' }));
    assert.equal(shownTitle(), 'Inserted');
    dom.window.dispatchEvent(new CustomEvent('vexa-host-command', { detail: 'navigate-forward' }));
    assert.equal(shownTitle(), 'Page 2002', 'the pages after the part follow it');
    assert.match(dom.document.querySelector('.status-bar').textContent, /\/ 6002$/, 'every page counted once');
    dom.window.dispatchEvent(new CustomEvent('vexa-host-command', { detail: 'save' }));
    for (let i = 0; i < 10; i += 1) await settle();
    assert.deepEqual(writes, [expected.replace('[title: Page 2001]\n', '[title: Page 2001]\n+++\n[title: Inserted]\n')]);
  },

  async 'a deck read a run of pages at a time reads as the whole text does'() {
    installDom({ url: 'quillora://localhost/index.html', ipc: fakeBridge() });
    const { pageRun, parseDeck, reparseRun } = await appModule('deck.js');
    const shape = (deck) => JSON.stringify({ settings: deck.settings, pages: deck.pages.map((page) => [page.elements, page.notes]) });
    const bits = ['+++', ' +++ ', '"""', '===', '', ' ', '[title: A]', 'loose', '[list: - a\n- b]', 'title: T', '+++\u00a0', '[x: y', '\u2028'];
    let seed = 7;
    const random = (n) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    let compared = 0;
    for (let round = 0; round < 20000; round += 1) {
      let text = '';
      for (let i = 0, lines = random(14); i < lines; i += 1) text += bits[random(bits.length)] + (random(7) ? '\n' : '');
      const before = parseDeck(text);
      const first = random(before.pages.length + 2);
      const run = pageRun(text, first, random(30));
      if (!run) continue;
      let part = text.slice(run.from, run.to);
      const at = random(part.length + 1);
      part = part.slice(0, at) + (random(2) ? `${bits[random(bits.length)]}\n` : '') + part.slice(at + random(4));
      const after = text.slice(0, run.from) + part + text.slice(run.to);
      const again = reparseRun(before, after, { ...run, to: run.from + part.length, page: first });
      if (!again) continue;
      compared += 1;
      assert.equal(shape(again.deck), shape(parseDeck(after)), JSON.stringify({ text, first, run, after }));
    }
    assert.ok(compared > 5000, `only ${compared} runs were parsed again`);
  },
};
