// Runs one scenario of the page contract against the interface's own
// modules: node page_contract.mjs WEB_DIR SCENARIO. Exits 0 when it holds,
// else prints what failed and exits 1.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import vm from 'node:vm';

import { installDom, settle } from './dom.mjs';

const [webDir, scenario] = process.argv.slice(2);

// A bridge that records every call and answers from `answers` (a value, or
// a function of the arguments; `reject` marks a refusal).
function fakeBridge(answers = {}) {
  const calls = [];
  return {
    calls,
    invoke(command, args, options) {
      calls.push({ command, args, options });
      const answer = answers[command];
      if (answer && answer.reject !== undefined) return Promise.reject(answer.reject);
      return Promise.resolve(typeof answer === 'function' ? answer(args) : answer ?? null);
    },
    channel: () => 'ipc-channel:1',
    unchannel: () => undefined,
  };
}

function runRecoveryScript() {
  vm.runInThisContext(fs.readFileSync(path.join(webDir, 'boot-recovery.js'), 'utf8'));
}

async function startPage() {
  await import(pathToFileURL(path.join(webDir, 'app', 'main.js')).href);
  await settle();
}

const commands = (bridge) => bridge.calls.map((call) => call.command);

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

// A session page of the deck t.vexa with its Git panel mounted; the bridge
// answers from `answers`.
async function openGitPanel(answers) {
  const bridge = fakeBridge(answers);
  const dom = installDom({ url: 'http://127.0.0.1:41000/#vexa-session=00ab', ipc: bridge });
  globalThis.fetch = async () => ({ ok: true, json: async () => ({ path: '/d/t.vexa', name: 't.vexa', text: '[title: T]\n' }) });
  await startPage();
  await import(pathToFileURL(path.join(webDir, 'app', 'git.js')).href);
  await settle();
  return { bridge, dom, panel: dom.document.getElementById('git-panel') };
}

// A session page whose deck's read answers with `read`; it has spoken to
// the native side.
async function sessionPageReading(read) {
  const bridge = fakeBridge();
  const dom = installDom({ url: 'http://127.0.0.1:41000/#vexa-session=00ab', ipc: bridge });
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

const scenarios = {
  async 'desktop-starting keeps only the boot mark'() {
    const bridge = fakeBridge();
    const dom = installDom({ url: 'quillora://localhost/index.html?desktop-starting', ipc: bridge });
    runRecoveryScript();
    await startPage();
    for (let i = 0; i < 4; i += 1) dom.frame();
    dom.advance(31_000);
    await settle();
    assert.deepEqual(commands(bridge), []);
    assert.equal(dom.document.getElementById('app').hidden, true);
    assert.equal(dom.document.documentElement.hasAttribute('data-app-started'), false);
    assert.equal(dom.document.getElementById('boot-recovery'), null, 'no recovery prompt after 30 s');
  },

  async 'start=home shows the chooser and reports ready two frames later'() {
    const bridge = fakeBridge({
      desktop_list_recent: [{ path: '/home/ann/talk.vexa', name: 'talk.vexa', place: '~', modifiedMs: null, title: 'My talk' }],
    });
    const dom = installDom({ url: 'quillora://localhost/index.html?start=home', ipc: bridge });
    runRecoveryScript();
    await startPage();
    assert.ok(dom.document.getElementById('home'), 'start chooser mounted');
    assert.ok(!commands(bridge).includes('desktop_window_ready'));
    dom.frame();
    assert.ok(!commands(bridge).includes('desktop_window_ready'), 'not after one frame');
    dom.frame();
    const ready = bridge.calls.filter((call) => call.command === 'desktop_window_ready');
    assert.deepEqual(ready.map((call) => call.args), [{ view: 'home' }]);
    await settle();
    assert.match(dom.document.getElementById('recent-list').textContent, /My talk/);
    const find = (name) => bridge.calls.find((call) => call.command === name);
    assert.deepEqual(find('desktop_set_menu_language').args, { language: 'en' });
    assert.deepEqual(find('desktop_set_menu_memos_shown').args, { shown: true });
    assert.equal(dom.document.documentElement.hasAttribute('data-app-started'), true);
    // Started: neither the timer nor a later error shows the prompt.
    dom.advance(31_000);
    dom.window.dispatchEvent(new Event('error'));
    assert.equal(dom.document.getElementById('boot-recovery'), null);

    // Open, New and a recent entry go through their commands.
    dom.document.getElementById('home-open').click();
    dom.document.getElementById('home-new').click();
    [...dom.document.getElementById('recent-list').walk()].find((node) => node.className === 'recent-open').click();
    await settle();
    assert.ok(commands(bridge).includes('open_document'));
    assert.deepEqual(find('new_document').args, {});
    assert.deepEqual(find('desktop_open_recent_path').args, { path: '/home/ann/talk.vexa' });
  },

  async 'host events reach their handlers'() {
    const bridge = fakeBridge({ desktop_list_recent: [], desktop_check_update: { phase: 'available', currentVersion: '0.1.0' } });
    const dom = installDom({ url: 'quillora://localhost/index.html?start=home', ipc: bridge, language: 'ja-JP' });
    await startPage();
    const before = bridge.calls.length;
    dom.window.dispatchEvent(new Event('vexa-host-choose-document'));
    assert.equal(bridge.calls[before].command, 'open_document');
    dom.window.dispatchEvent(new Event('vexa-host-settings'));
    assert.ok(dom.document.getElementById('settings'), 'settings open');
    dom.window.dispatchEvent(new Event('vexa-host-check-updates'));
    await settle();
    assert.ok(commands(bridge).includes('desktop_check_update'));
    assert.equal(dom.document.getElementById('notice').textContent, 'アップデートがあります。');
    // The language follows the browser until the user picks one, then the
    // menu is told.
    assert.deepEqual(bridge.calls.find((call) => call.command === 'desktop_set_menu_language').args, { language: 'ja' });
    const select = dom.document.getElementById('settings-language');
    select.value = 'en';
    select.dispatchEvent(new Event('change'));
    const languages = bridge.calls.filter((call) => call.command === 'desktop_set_menu_language');
    assert.deepEqual(languages.at(-1).args, { language: 'en' });
    const memos = dom.document.getElementById('settings-memos');
    memos.checked = false;
    memos.dispatchEvent(new Event('change'));
    const shown = bridge.calls.filter((call) => call.command === 'desktop_set_menu_memos_shown');
    assert.deepEqual(shown.at(-1).args, { shown: false });
    for (const name of ['vexa-host-fullscreen', 'vexa-host-agent-state', 'vexa-host-mcp-request']) {
      dom.window.dispatchEvent(new CustomEvent(name, { detail: name === 'vexa-host-fullscreen' ? true : [] }));
    }
    for (const name of ['vexa-host-command', 'vexa-host-save-as', 'vexa-host-fullscreen-left',
      'vexa-host-present-stop', 'vexa-host-update-settled', 'pagehide']) {
      dom.window.dispatchEvent(new CustomEvent(name, { detail: 'zoom-in' }));
    }
    await settle();
  },

  async 'a session page shows its document and reports ready'() {
    const bridge = fakeBridge({ save_document_as: true });
    const dom = installDom({ url: 'http://127.0.0.1:41000/#vexa-session=00ab', ipc: bridge });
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

  async 'the deck is written only when edited and never over a change it did not see'() {
    const bridge = fakeBridge({ keep_unsaved_copy: '/home/ann/garden (unsaved edits).vexa' });
    const dom = installDom({ url: 'http://127.0.0.1:41000/#vexa-session=00ab', ipc: bridge });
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
    const dom = installDom({ url: 'http://127.0.0.1:41000/#vexa-session=00ab', ipc: bridge });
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
  async 'typing in Source marks the edit at once and draws the deck after a pause'() {
    const bridge = fakeBridge();
    const dom = installDom({ url: 'http://127.0.0.1:41000/#vexa-session=00ab', ipc: bridge });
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
    const dom = installDom({ url: 'http://127.0.0.1:41000/#vexa-session=00ab', ipc: bridge });
    const pages = Array.from({ length: 6000 }, (_, i) => `+++\n[title: Page ${i + 1}]\n${'x'.repeat(100)}\n`);
    const deck = `===\ntitle: Large\n===\n${pages.join('')}`;
    const writes = [];
    globalThis.fetch = async (url, options = {}) => {
      if ((options.method ?? 'GET') === 'GET') {
        return { ok: true, status: 200, json: async () => ({ name: 'large.vexa', text: deck, version: '"v1"', utf8: true }) };
      }
      writes.push(options.body);
      return { ok: true, status: 204, headers: { get: () => '"v2"' } };
    };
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
    const { pageRun, parseDeck, reparseRun } = await import(pathToFileURL(path.join(webDir, 'app', 'deck.js')).href);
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

  async 'a save that fails at the hand-over keeps the window and asks'() {
    const bridge = fakeBridge();
    const dom = installDom({ url: 'http://127.0.0.1:41000/#vexa-session=00ab', ipc: bridge });
    globalThis.fetch = async (url, options = {}) => ((options.method ?? 'GET') === 'GET'
      ? { ok: true, status: 200, json: async () => ({ name: 'deck.vexa', text: 'caf\uFFFD\n', version: '"v1"', utf8: false }) }
      : { ok: false, status: 500, text: async () => 'EROFS: read-only file system' });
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
    const dom = installDom({ url: 'http://127.0.0.1:41000/#vexa-session=00ab', ipc: bridge });
    const writes = [];
    globalThis.fetch = async (url, options = {}) => {
      if ((options.method ?? 'GET') === 'GET') {
        return { ok: true, status: 200, json: async () => ({ name: 'deck.vexa', text: '[title: One]\n', version: '"v1"', utf8: true }) };
      }
      writes.push(options.body);
      return { ok: true, status: 204, headers: { get: () => '"v2"' } };
    };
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

  async 'a save that runs long says so, naming the deck, and so does the hand-over'() {
    const bridge = fakeBridge();
    const dom = installDom({ url: 'http://127.0.0.1:41000/#vexa-session=00ab', ipc: bridge });
    const writes = [];
    globalThis.fetch = async (url, options = {}) => {
      if ((options.method ?? 'GET') === 'GET') {
        return { ok: true, status: 200, json: async () => ({ name: 'talk.vexa', text: '[title: One]\n', version: '"v1"', utf8: true }) };
      }
      await new Promise((resolve) => writes.push(resolve));
      return { ok: true, status: 204, headers: { get: () => `"v${writes.length + 1}"` } };
    };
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

  async 'error codes become sentences that say what to do'() {
    installDom({ url: 'quillora://localhost/index.html', ipc: fakeBridge() });
    const { explain } = await import(pathToFileURL(path.join(webDir, 'app', 'messages.js')).href);
    const { speechFailure } = await import(pathToFileURL(path.join(webDir, 'app', 'speech.js')).href);
    const cases = [
      ['local-model-no-response', /did not answer.*running/],
      ['local-model-http:503', /HTTP status 503/],
      ['local-model-document-too-large:1048576', /at most 1048576 bytes/],
      ['[custom agent: acp-custom-program]', /^custom agent: The custom agent must be the full path/],
      ['acp-error:model overloaded', /reported an error.*\(model overloaded\)/],
      ['audience-display-gone', /Choose another display/],
      ['input-too-large', /smaller parts/],
    ];
    for (const [code, sentence] of cases) assert.match(explain(code), sentence, code);
    assert.equal(explain('fatal: not a git repository'), 'fatal: not a git repository', 'other texts are kept');
    assert.match(speechFailure({ reason: { code: 'save' } }), /Choose a folder you can write to/);
    assert.equal(speechFailure({ reason: { message: 'voice missing' } }), 'voice missing');
  },

  async 'file errors become sentences naming the file or folder'() {
    installDom({ url: 'quillora://localhost/index.html', ipc: fakeBridge() });
    const { explainFileError } = await import(pathToFileURL(path.join(webDir, 'app', 'messages.js')).href);
    const cases = [
      // [text, doing, sentence, what must not show]
      ["EROFS: read-only file system, open '/media/ro/.deck.vexa.8177.part'\n", 'save',
        /^The folder \/media\/ro is read-only/, /EROFS|\.part/],
      ["ENOENT: no such file or directory, open '/talks/deck.vexa'", 'read',
        /^The deck's file \/talks\/deck\.vexa is not there any more/, /ENOENT/],
      ["ENOENT: no such file or directory, open '/gone/.deck.vexa.12.part'", 'save',
        /^The folder \/gone is not there any more/, /ENOENT|\.part/],
      ["EACCES: permission denied, rename '/t/.a.vexa.3.part' -> '/t/a.vexa'", 'save',
        /^You do not have permission to write in the folder \/t\.$/, /EACCES/],
      ["EACCES: permission denied, open '/t/a.vexa'", 'read', /^You do not have permission to read \/t\/a\.vexa/, /EACCES/],
      ["ENOSPC: no space left on device, write '/big/.a.vexa.9.part'", 'save', /^The disk that holds \/big is full/, /\.part/],
      ["EIO: i/o error, write '/d/.a.vexa.9.part'", 'save', /^The deck could not be saved in the folder \/d \(EIO\)/, /\.part/],
      // A full disk found by the write itself names no file.
      ['ENOSPC: no space left on device, write', 'save', /^The disk that holds \/big is full\.$/, /ENOSPC/, '/big/a.vexa'],
      ['ENOSPC: no space left on device, write', 'save', /^The disk that holds the deck is full\.$/, /ENOSPC/],
    ];
    for (const [text, doing, sentence, hidden, deck] of cases) {
      const said = explainFileError(text, doing, deck);
      assert.match(said, sentence, text);
      assert.doesNotMatch(said, hidden, text);
    }
    assert.equal(explainFileError('Wrong or missing session key\n', 'read'), 'Wrong or missing session key', 'other texts are kept');
    const { sentence } = await import(pathToFileURL(path.join(webDir, 'app', 'messages.js')).href);
    assert.equal(`${sentence('ENOSPC: no space left on device, write')} Your edits are still here.`,
      'ENOSPC: no space left on device, write. Your edits are still here.', 'a text that is not a sentence ends as one');
    assert.equal(sentence('The disk is full.'), 'The disk is full.');
  },

  async 'the toolbar and the Assistant show one Share with AI state'() {
    const bridge = fakeBridge();
    installDom({ url: 'http://127.0.0.1:41000/#vexa-session=00ab', ipc: bridge });
    const { shareSwitch, shareCheckbox, sharedWithAi } = await import(pathToFileURL(path.join(webDir, 'app', 'share.js')).href);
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
    installDom({ url: 'http://127.0.0.1:41000/#vexa-session=00ab', ipc: fakeBridge() });
    const { rememberedBaseUrl, rememberBaseUrl } = await import(pathToFileURL(path.join(webDir, 'app', 'assistant.js')).href);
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

  async 'measuring speaks page by page and says the time left'() {
    const bridge = fakeBridge({
      speech_settings: { voices: ['en'], voice: 'en', rate: 175 },
      speech_cache_size: { files: 0, bytes: 0 },
      speech_measure: (args) => ({ pages: [{ durationMs: 1000 * args.pages[0].text.length }], totalMs: 0 }),
    });
    const dom = installDom({ url: 'http://127.0.0.1:41000/#vexa-session=00ab', ipc: bridge });
    dom.window.quilloraDocument = { read: () => '[title: A]\n"""\nab\n"""\n+++\n[title: B]\n"""\nabc\n"""\n' };
    const { openSpeech, timeLeft } = await import(pathToFileURL(path.join(webDir, 'app', 'speech.js')).href);
    const body = openSpeech();
    const measure = [...body.walk()].find((node) => node.tagName === 'BUTTON' && node.textContent === 'Measure the memos');
    measure.click();
    for (let i = 0; i < 10; i += 1) await settle();
    const calls = bridge.calls.filter((call) => call.command === 'speech_measure');
    assert.deepEqual(calls.map((call) => call.args.pages), [[{ text: 'ab' }], [{ text: 'abc' }]]);
    assert.notEqual(calls[0].args.requestId, calls[1].args.requestId, 'each page its own cancellable request');
    assert.match(body.textContent, /Page 1: 2\.0 s.*Page 2: 3\.0 s/);
    assert.match(body.textContent, /The memos take 5\.0 s to speak\./);
    assert.equal(timeLeft(10_000, 2, 6), 'about 20 s left');
    assert.equal(timeLeft(60_000, 1, 3), 'about 2 min 0 s left');
    assert.equal(timeLeft(0, 0, 3), '', 'nothing to estimate from yet');
  },

  async 'a clone shows that it runs and its error beside the Clone field'() {
    const pending = [];
    const { bridge, dom, panel } = await openGitPanel({
      git_status: { inRepo: false, hasDocument: true },
      git_clone: () => new Promise((resolve, reject) => pending.push({ resolve, reject })),
    });
    assert.ok(panel, 'the Git panel is mounted');
    const nodes = [...panel.walk()];
    const url = nodes.find((node) => node.getAttribute('aria-label') === 'Clone URL');
    const form = url.parent;
    const button = form.querySelector('button');
    const bar = dom.document.getElementById('git-clone-progress');
    const near = dom.document.getElementById('git-clone-message');
    const top = panel.querySelector('p.git-error');
    assert.notEqual(top, near);
    assert.ok(nodes.indexOf(near) > nodes.indexOf(form), 'the clone message sits under the Clone field');
    assert.equal(bar.hidden, true, 'no bar before a clone');

    const clone = async (address) => {
      url.value = address;
      form.dispatchEvent(new Event('submit', { cancelable: true }));
      await settle();
      assert.deepEqual(bridge.calls.at(-1), { command: 'git_clone', args: { url: address }, options: undefined });
      // Running: a bar with no value (it cannot know how far), a sentence,
      // and the field and button held until it ends.
      assert.equal(bar.hidden, false);
      assert.equal(bar.hasAttribute('value'), false);
      assert.match(near.textContent, /^Cloning…/);
      assert.equal(button.disabled, true);
      assert.equal(url.disabled, true);
    };
    await clone('https://example.com/missing.git');
    pending.shift().reject("fatal: repository 'https://example.com/missing.git/' not found");
    await settle();
    assert.equal(bar.hidden, true);
    assert.equal(near.className, 'git-error');
    assert.equal(near.textContent, "fatal: repository 'https://example.com/missing.git/' not found");
    assert.equal(top.textContent, '', 'nothing at the top of the panel');
    assert.equal(button.disabled, false);
    assert.equal(url.disabled, false);

    await clone('https://example.com/deck.git');
    pending.shift().resolve({ repoPath: '/home/ann/deck', vexaFiles: ['main.vexa'], openedDocument: '/home/ann/deck/main.vexa' });
    await settle();
    assert.equal(bar.hidden, true);
    assert.equal(near.textContent, 'Cloned into /home/ann/deck');

    await clone('https://example.com/deck.git');
    pending.shift().resolve(null);
    await settle();
    assert.equal(bar.hidden, true);
    assert.equal(near.textContent, '', 'a cancelled folder dialog leaves nothing to say');
  },

  async 'a running git action shows Stop, which stops the window\'s git'() {
    const pending = [];
    const { bridge, dom, panel } = await openGitPanel({
      git_status: { inRepo: true, hasDocument: true, branch: 'main', hasUpstream: false, changes: [], truncated: false },
      git_list_branches: [],
      git_log: [],
      git_commit: () => new Promise((resolve, reject) => pending.push({ resolve, reject })),
    });
    const stop = dom.document.getElementById('git-stop');
    const top = panel.querySelector('p.git-error');
    const form = [...panel.walk()].find((node) => node.getAttribute('aria-label') === 'Commit message').parent;
    assert.equal(stop.hidden, true, 'nothing runs yet');

    const commit = async () => {
      form.dispatchEvent(new Event('submit', { cancelable: true }));
      await settle();
      assert.equal(stop.hidden, false, 'a commit runs');
    };
    await commit();
    stop.click();
    await settle();
    assert.ok(commands(bridge).includes('git_stop'));
    pending.shift().reject('Git was stopped before it finished.');
    await settle();
    assert.equal(stop.hidden, true, 'nothing runs any more');
    assert.equal(top.textContent, 'Git was stopped before it finished.');

    await commit();
    pending.shift().resolve('abc1234');
    await settle();
    assert.equal(stop.hidden, true, 'a commit that ends hides Stop too');
    assert.equal(commands(bridge).filter((command) => command === 'git_stop').length, 1);
  },

  async 'the Git panel counts the window\'s unsaved edits, and a refusal goes once the repository changed'() {
    const status = { inRepo: true, hasDocument: true, branch: 'main', hasUpstream: false, changes: [], truncated: false,
      currentDocument: 't.vexa' };
    const { bridge, dom, panel } = await openGitPanel({
      git_status: () => structuredClone(status),
      git_list_branches: [],
      git_log: [],
      git_pull: { reject: 'Your local changes would be overwritten by merge.' },
    });
    const settled = async () => { for (let i = 0; i < 10; i += 1) await settle(); };
    dom.document.querySelector('.panel-bar [aria-controls="git-panel"]').click();
    await settled();
    const rows = () => panel.querySelectorAll('li').map((row) => row.textContent);
    assert.deepEqual(rows(), ['No changes']);

    dom.window.quilloraDocument.write('[title: T]\nedited\n');
    await settled();
    assert.deepEqual(rows(), ['●t.vexa: edits in this window, not saved yet'], 'the edits count before any git call');
    status.changes = [{ path: 't.vexa', status: 'M' }];
    dom.window.dispatchEvent(new Event('focus'));
    await settled();
    assert.deepEqual(rows(), ['Mt.vexa (this deck, and edits in this window not saved yet)Discard']);

    // A refusal stays while the repository stands as it did, and goes once
    // the window, back in the focus, finds it changed.
    const top = panel.querySelector('p.git-error');
    [...panel.walk()].find((node) => node.tagName === 'BUTTON' && node.textContent === 'Pull').click();
    await settled();
    assert.equal(top.textContent, 'Your local changes would be overwritten by merge.');
    const statusCalls = () => commands(bridge).filter((command) => command === 'git_status').length;
    const before = statusCalls();
    dom.window.dispatchEvent(new Event('focus'));
    await settled();
    assert.equal(statusCalls(), before + 1, 'the focus reads the repository again');
    assert.equal(top.textContent, 'Your local changes would be overwritten by merge.', 'nothing changed: it still holds');
    status.changes = [];
    dom.window.dispatchEvent(new Event('focus'));
    await settled();
    assert.equal(top.textContent, '', 'the changes are gone, and the refusal with them');
  },
  async 'docked panels open under the panel bar wherever it ends'() {
    const bridge = fakeBridge({ git_status: { inRepo: false, hasDocument: true } });
    const dom = installDom({ url: 'http://127.0.0.1:41000/#vexa-session=00ab', ipc: bridge });
    globalThis.fetch = async () => ({ ok: true, json: async () => ({ path: '/d/t.vexa', name: 't.vexa', text: '[title: T]\n' }) });
    await startPage();
    const bar = dom.document.querySelector('.panel-bar');
    assert.ok(bar, 'the document view has its panel bar');
    let bottom = 123.4;
    bar.getBoundingClientRect = () => ({ top: 60, bottom });
    await import(pathToFileURL(path.join(webDir, 'app', 'git.js')).href);
    await settle();
    const top = () => dom.document.documentElement.style['--dock-top'];
    assert.equal(top(), '130px', 'a toolbar wrapped onto two rows');
    bottom = 52;
    dom.window.dispatchEvent(new Event('resize'));
    assert.equal(top(), '58px', 'the window grew and the bar fits one row');
    const css = fs.readFileSync(path.join(webDir, 'styles', 'app.css'), 'utf8');
    assert.match(css, /\.panel \{ top: var\(--dock-top/);
  },

  async 'refusals become HostRefusal errors'() {
    const bridge = fakeBridge({ refused: { reject: 'Command refused not allowed by ACL' }, failed: { reject: new TypeError('boom') },
      coded: { reject: { code: 'busy' } } });
    installDom({ url: 'quillora://localhost/index.html', ipc: bridge });
    const { invoke } = await import(pathToFileURL(path.join(webDir, 'app', 'bridge.js')).href);
    await assert.rejects(invoke('refused'), (error) => error instanceof Error && error.name === 'HostRefusal'
      && error.message === 'Command refused not allowed by ACL' && error.reason === 'Command refused not allowed by ACL');
    await assert.rejects(invoke('failed'), (error) => error instanceof TypeError && error.message === 'boom');
    await assert.rejects(invoke('coded'), (error) => error.name === 'HostRefusal' && error.reason.code === 'busy');
    assert.deepEqual(await invoke('other', { a: 1 }), null);
    assert.deepEqual(bridge.calls.at(-1).args, { a: 1 });
  },

  async 'the recovery prompt appears after 30 s in the saved language'() {
    const dom = installDom({ url: 'quillora://localhost/index.html', language: 'en-GB' });
    dom.window.localStorage.setItem('vexa-language', 'ja');
    runRecoveryScript();
    assert.ok(dom.timerDelays().includes(30_000));
    dom.advance(29_999);
    assert.equal(dom.document.getElementById('boot-recovery'), null);
    dom.advance(1);
    const prompt = dom.document.getElementById('boot-recovery');
    assert.ok(prompt, 'prompt shown at 30 s');
    assert.equal(prompt.getAttribute('lang'), 'ja');
    assert.match(prompt.textContent, /再読み込み/);
    const buttons = [...prompt.walk()].filter((node) => node.tagName === 'BUTTON');
    assert.equal(buttons.length, 2);
    buttons[0].click();
    assert.equal(dom.window.reloaded, 1);
  },

  async 'terminal output waits while the emulator is behind and goes on once it caught up'() {
    const { flowControlledWriter, UNPARSED_HIGH, UNPARSED_LOW } =
      await import(pathToFileURL(path.join(webDir, 'app', 'terminal-output.js')).href);
    // An emulator that parses only when told, calling each write's callback
    // as it parses that write.
    const queued = [];
    const written = [];
    const term = { write(bytes, parsed) { written.push(bytes); queued.push({ size: bytes.length, parsed }); } };
    const parse = () => queued.shift().parsed();
    const unparsed = () => queued.reduce((sum, write) => sum + write.size, 0);
    const write = flowControlledWriter(term);
    const chunk = new Uint8Array(1024);
    let answer;
    while ((answer = write(chunk)) === undefined) assert.ok(unparsed() <= UNPARSED_HIGH + chunk.length);
    assert.ok(unparsed() > UNPARSED_HIGH, 'answers a promise only past the high mark');
    assert.equal(written.length, unparsed() / chunk.length, 'every chunk goes to the emulator at once');
    let settled = false;
    answer.then(() => { settled = true; });
    while (unparsed() >= UNPARSED_LOW) {
      await settle();
      assert.equal(settled, false, `settled with ${unparsed()} bytes unparsed`);
      parse();
    }
    await settle();
    assert.equal(settled, true, 'settles once below the low mark');
    // Caught up, it takes output in without waiting again.
    while (queued.length) parse();
    assert.equal(write(chunk), undefined);
  },

  async 'an early error shows the prompt in the browser language'() {
    const dom = installDom({ url: 'quillora://localhost/index.html?desktop-starting', language: 'en-US' });
    runRecoveryScript();
    assert.ok(!dom.timerDelays().includes(30_000), 'no timer when desktop-starting');
    dom.window.dispatchEvent(new Event('unhandledrejection'));
    const prompt = dom.document.getElementById('boot-recovery');
    assert.ok(prompt);
    assert.match(prompt.textContent, /Reload/);
  },
};

const run = scenarios[scenario];
if (!run) {
  console.error(`unknown scenario ${JSON.stringify(scenario)}; known: ${Object.keys(scenarios).join(' | ')}`);
  process.exit(2);
}
try {
  await run();
  console.log('ok');
} catch (error) {
  console.error(error?.stack ?? String(error));
  process.exit(1);
}
