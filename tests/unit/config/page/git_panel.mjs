// The Git panel: a clone in progress and its error, Stop for a running
// action, and the window's unsaved edits among the changes and at a commit.
import assert from 'node:assert/strict';

import { installDom, settle } from './dom.mjs';
import { SESSION_URL, appModule, commands, fakeBridge, startPage } from './harness.mjs';

// A session page of the deck t.vexa with its Git panel mounted; the bridge
// answers from `answers`.
async function openGitPanel(answers) {
  const bridge = fakeBridge(answers);
  const dom = installDom({ url: SESSION_URL, ipc: bridge });
  globalThis.fetch = async () => ({ ok: true, json: async () => ({ path: '/d/t.vexa', name: 't.vexa', text: '[title: T]\n' }) });
  await startPage();
  await appModule('git.js');
  await settle();
  return { bridge, dom, panel: dom.document.getElementById('git-panel') };
}

// The answers of a repository whose status is `status` as the scenario
// changes it, with `more`.
function repository(status, more) {
  return { git_status: () => structuredClone(status), git_list_branches: [], git_log: [], ...more };
}

// The status of a repository holding the deck at `deck`, with no change.
function clean(deck) {
  return { inRepo: true, hasDocument: true, branch: 'main', hasUpstream: false, changes: [], truncated: false,
    currentDocument: deck };
}

export const scenarios = {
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
    const status = clean('t.vexa');
    const { bridge, dom, panel } = await openGitPanel(repository(status, {
      git_pull: { reject: 'Your local changes would be overwritten by merge.' },
    }));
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

  async 'Commit all with edits not saved says to save first, and commits once they are saved'() {
    const status = clean('talk/t.vexa');
    const { bridge, dom, panel } = await openGitPanel(repository(status, {
      git_commit: () => (status.changes.length ? 'abc1234' : Promise.reject('On branch main\nnothing to commit, working tree clean')),
    }));
    // The session host's deck: a write answers as `disk.answer` says.
    const disk = { writes: [], answer: { ok: false, status: 500, text: async () => 'the disk is full' } };
    globalThis.fetch = async (url, options = {}) => {
      if ((options.method ?? 'GET') === 'GET') {
        return { ok: true, status: 200, json: async () => ({ path: '/d/talk/t.vexa', name: 't.vexa', text: '[title: T]\n' }) };
      }
      if (!disk.answer.ok) return disk.answer;
      disk.writes.push(options.body);
      status.changes = [{ path: 'talk/t.vexa', status: 'M' }];
      return disk.answer;
    };
    const settled = async () => { for (let i = 0; i < 10; i += 1) await settle(); };
    dom.document.querySelector('.panel-bar [aria-controls="git-panel"]').click();
    await settled();
    const nodes = () => [...panel.walk()];
    const form = nodes().find((node) => node.getAttribute('aria-label') === 'Commit message').parent;
    const messageField = form.querySelector('input');
    const saveFirst = dom.document.getElementById('git-save-first');
    const saveAndCommit = nodes().find((node) => node.tagName === 'BUTTON' && node.textContent === 'Save and commit');
    const top = panel.querySelector('p.git-error');
    const commits = () => bridge.calls.filter((call) => call.command === 'git_commit').map((call) => call.args);

    dom.window.quilloraDocument.write('[title: T]\nedited\n');
    await settled();
    messageField.value = 'New words';
    form.dispatchEvent(new Event('submit', { cancelable: true }));
    await settled();
    assert.deepEqual(commits(), [], 'git is not asked to commit what it cannot see');
    assert.equal(saveFirst.hidden, false);
    assert.match(saveFirst.textContent, /^talk\/t\.vexa has edits that are not saved: save it first, then commit\./);
    assert.equal(top.textContent, '', "no git text in the panel's error line");

    // A save that fails says why, and nothing is committed.
    saveAndCommit.click();
    await settled();
    assert.match(dom.document.getElementById('notice').textContent, /the disk is full/);
    assert.deepEqual(commits(), []);
    assert.equal(saveFirst.hidden, false, 'the edits still wait');

    disk.answer = { ok: true, status: 204, headers: { get: () => '"v2"' } };
    saveAndCommit.click();
    await settled();
    assert.deepEqual(disk.writes, ['[title: T]\nedited\n']);
    assert.deepEqual(commits(), [{ message: 'New words' }], 'saved, then committed with the message typed');
    assert.equal(saveFirst.hidden, true);
    assert.equal(messageField.value, '');

    // With nothing left unsaved, git's own answer is shown as it comes.
    status.changes = [];
    messageField.value = 'Again';
    form.dispatchEvent(new Event('submit', { cancelable: true }));
    await settled();
    assert.deepEqual(commits().at(-1), { message: 'Again' });
    assert.equal(top.textContent, 'On branch main\nnothing to commit, working tree clean');
    assert.equal(saveFirst.hidden, true);
  },
};
