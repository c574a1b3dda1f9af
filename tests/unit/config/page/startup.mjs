// How the page starts: the boot mark while the desktop starts, the start
// chooser and its host events, and the recovery prompt when it does not start.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';

import { installDom, settle } from './dom.mjs';
import { commands, fakeBridge, startPage, webFile } from './harness.mjs';

// The classic script index.html runs before the modules: it watches for a
// start that does not come.
function runRecoveryScript() {
  vm.runInThisContext(fs.readFileSync(webFile('boot-recovery.js'), 'utf8'));
}

export const scenarios = {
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
