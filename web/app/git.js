// The Git panel of a document window: the branch and how far it is ahead of
// and behind its upstream, the local branches (switch, create), the changed
// files (each with Discard) and a commit of every change, the recent
// commits, the text before and after a chosen change or commit, Pull and
// Push, a field that sets the remote "origin", Init outside a repository
// and a Clone field. Everything comes from the native side's git commands for
// the repository that holds the window's document. While an action runs, a
// Stop button ends the window's git (a hook or a prompt that waits forever).
import { insideDesktop, invoke } from './bridge.js';
import { hasDocumentSession } from './document.js';
import { ask, el, panelButton, showDocked, titleRow, whenPanelBar } from './ui.js';

const STYLE = `
#git-panel { position: fixed; right: 12px; top: var(--dock-top, 52px); bottom: 36px; width: min(420px, 45vw); overflow: auto;
  background: var(--panel); border: 1px solid #3a3a44; border-radius: 8px; padding: 10px 12px;
  box-shadow: 0 8px 32px rgb(0 0 0 / 40%); font-size: 0.9em; display: flex; flex-direction: column; gap: 10px; }
#git-panel[hidden] { display: none; }
#git-panel h2 { font-size: 1em; margin: 0; }
#git-panel h3 { font-size: 0.85em; margin: 4px 0; color: var(--muted); text-transform: uppercase; letter-spacing: 0.05em; }
#git-panel ul { list-style: none; margin: 0; padding: 0; }
#git-panel li button { width: 100%; text-align: left; display: flex; gap: 8px; padding: 3px 6px; margin-bottom: 2px; }
#git-panel .git-unsaved { display: flex; gap: 8px; padding: 3px 6px; }
#git-panel .git-letter { flex: none; font-family: ui-monospace, monospace; color: var(--accent); min-width: 1.2em; }
#git-panel .git-muted { color: var(--muted); }
#git-panel .git-sides { display: grid; grid-template-columns: 1fr 1fr; gap: 6px; }
#git-panel pre { margin: 0; padding: 6px; background: #1c1c21; border-radius: 4px; max-height: 24vh; overflow: auto;
  white-space: pre-wrap; word-break: break-word; font-size: 0.85em; }
#git-panel form { display: flex; gap: 6px; }
#git-panel input { flex: 1; font: inherit; color: var(--text); background: #1c1c21; border: 1px solid #3a3a44;
  border-radius: 6px; padding: 4px 8px; }
#git-panel .git-error { color: #e06c5e; margin: 0; white-space: pre-wrap; }
#git-panel .git-progress { color: var(--muted); margin: 0; }
#git-panel progress { width: 100%; }
#git-panel .git-error:empty { display: none; }
#git-panel .git-save-first { margin: 0; display: flex; flex-wrap: wrap; gap: 6px 8px; align-items: baseline; }
#git-panel .git-sync { display: flex; gap: 6px; }
#git-panel .git-sync button { flex: 1; }
#git-panel .git-change { display: flex; gap: 4px; }
#git-panel .git-change > button:first-child { flex: 1; }
#git-panel .git-change > button:last-child { width: auto; flex: none; }
#git-panel [hidden] { display: none; }
`;

function sides(file) {
  if (file.isBinary) {
    return el('p', { className: 'git-muted', text: `binary file (${file.beforeBytes ?? '–'} → ${file.afterBytes ?? '–'} bytes)` });
  }
  const side = (label, text, bytes) =>
    el('div', {}, el('h3', { text: bytes === null ? `${label} (none)` : label }), el('pre', { text }));
  return el('div', { className: 'git-sides' }, side('Before', file.before, file.beforeBytes), side('After', file.after, file.afterBytes));
}

function mountGitPanel(toolbar) {
  document.head.append(el('style', { text: STYLE }));
  const header = el('h2');
  const changes = el('ul');
  const commits = el('ul');
  const detail = el('div', { attrs: { id: 'git-detail' } });
  const message = el('p', { className: 'git-error', attrs: { role: 'status' } });
  // Shown while an action of this panel runs: git may wait on a commit hook
  // or a signing prompt that never returns, and only stopping it frees the
  // panel. The stopped action then fails, saying git was stopped.
  const stopButton = el('button', { text: 'Stop git', attrs: { type: 'button', id: 'git-stop', hidden: '',
    title: 'End the git command still running for this window' } });
  let running = 0;
  async function tracked(work) {
    running += 1;
    stopButton.hidden = false;
    try {
      return await work;
    } finally {
      running -= 1;
      stopButton.hidden = running === 0;
    }
  }
  const remote = el('input', { attrs: { type: 'text', placeholder: 'https://…, ssh://… or git@host:path', 'aria-label': 'Remote URL' } });
  const form = el('form', {}, remote, el('button', { text: 'Set remote', attrs: { type: 'submit' } }));
  const branches = el('ul');
  const branchName = el('input', { attrs: { type: 'text', placeholder: 'new-branch', 'aria-label': 'New branch name' } });
  const branchForm = el('form', {}, branchName, el('button', { text: 'Create branch', attrs: { type: 'submit' } }));
  const commitMessage = el('input', { attrs: { type: 'text', placeholder: 'Commit message', 'aria-label': 'Commit message' } });
  const commitForm = el('form', {}, commitMessage, el('button', { text: 'Commit all', attrs: { type: 'submit' } }));
  // git commits the files as they are on disk: edits this window holds are
  // no change of git's until they are saved. Said under the commit field,
  // with the save that makes them one.
  const saveFirstText = el('span');
  const saveAndCommit = el('button', { text: 'Save and commit', attrs: { type: 'button' } });
  const saveFirst = el('p', { className: 'git-save-first', attrs: { role: 'status', id: 'git-save-first', hidden: '' } },
    saveFirstText, saveAndCommit);
  const initButton = el('button', { text: 'Init repository', attrs: { type: 'button', hidden: '' } });
  const cloneUrl = el('input', { attrs: { type: 'text', placeholder: 'https://… to clone', 'aria-label': 'Clone URL' } });
  const cloneButton = el('button', { text: 'Clone…', attrs: { type: 'submit' } });
  const cloneForm = el('form', {}, cloneUrl, cloneButton);
  // Shown under the Clone field, where the user is when it happens. git
  // gives the page no progress of a clone, so the bar only says it runs.
  const cloneProgress = el('progress', { attrs: { id: 'git-clone-progress', 'aria-label': 'Cloning', hidden: '' } });
  const cloneMessage = el('p', { className: 'git-error', attrs: { role: 'status', id: 'git-clone-message' } });
  // The application reads the list of changes up to a cap; past it the list
  // is cut, and the panel says so rather than pass a part for the whole.
  const cutShort = el('p', { className: 'git-error', attrs: { role: 'status', id: 'git-changes-truncated' } });
  const repoParts = el('div', {},
    el('h3', { text: 'Branches' }), branches, branchForm,
    el('h3', { text: 'Changes' }), cutShort, changes, commitForm, saveFirst);

  // Every action: the message clears, the rejection text shows, and the
  // panel is read again after a success. Commands that may rewrite the
  // deck's file have the window show the file again.
  const rewritesDeck = new Set(['git_pull', 'git_discard_file', 'git_switch_branch']);
  async function act(command, args, done) {
    message.textContent = '';
    failedAt = null;
    try {
      const value = await tracked(invoke(command, args));
      document.documentElement.removeAttribute('data-git-pulling');
      if (done) done(value);
      if (rewritesDeck.has(command)) await window.quilloraDocument?.reloadFromDisk?.();
      await refresh();
    } catch (error) {
      fail(error);
    }
  }
  // Pull and push wait on the network; the buttons stay disabled meanwhile.
  // While a pull runs, a save of the deck waits for it (the native side
  // holds them apart); the attribute lets the document say so.
  const sync = (command, label) => el('button', { text: label, attrs: { type: 'button' }, on: { click: async (event) => {
    const button = event.currentTarget;
    button.disabled = true;
    const pulling = command === 'git_pull';
    if (pulling) document.documentElement.setAttribute('data-git-pulling', '');
    try {
      await act(command);
    } finally {
      if (pulling) document.documentElement.removeAttribute('data-git-pulling');
      button.disabled = false;
    }
  } } });
  const syncButtons = el('div', { className: 'git-sync' }, sync('git_pull', 'Pull'), sync('git_push', 'Push'));
  const box = el('aside', { attrs: { id: 'git-panel', 'aria-label': 'Git', hidden: '', 'data-dock': 'keep' } },
    titleRow('git-panel', header), message, stopButton, initButton,
    syncButtons,
    repoParts,
    detail,
    el('h3', { text: 'Recent commits' }), commits,
    el('h3', { text: 'Remote origin' }), form,
    el('h3', { text: 'Clone' }), cloneForm, cloneProgress, cloneMessage);
  document.body.append(box);

  // A refusal speaks of the repository as it stood: once the repository
  // changed (a save, a commit, another program's git) it no longer holds.
  let failedAt = null;
  const fail = (error) => {
    message.textContent = gitFailure(error.message ?? String(error));
    failedAt = shownState;
  };
  const show = (title, files) => {
    detail.replaceChildren(el('h3', { text: title }), ...files.flatMap((file) => [el('p', { text: file.path }), sides(file)]));
  };
  const button = (letter, text, onClick) =>
    el('li', {}, el('button', { attrs: { type: 'button' }, on: { click: onClick } },
      el('span', { className: 'git-letter', text: letter }), el('span', { text })));
  const changeRow = (change, text) =>
    el('li', { className: 'git-change' },
      el('button', { attrs: { type: 'button' }, on: { click: () => invoke('git_diff', { path: change.path })
        .then((file) => show(`Change of ${change.path}`, [file])).catch(fail) } },
        el('span', { className: 'git-letter', text: change.status }), el('span', { text })),
      // An untracked file has nothing to go back to: git would only answer
      // with a "pathspec" error.
      change.status === '?'
        ? el('span', { className: 'git-muted', text: 'new', attrs: { title: 'A new file git does not track yet: commit it, or delete it yourself' } })
        : el('button', { text: 'Discard', attrs: { type: 'button', title: `Discard the changes of ${change.path}` },
          on: { click: () => discard(change.path) } }));
  const discard = async (path) => {
    const answer = await ask(`Discard every change of ${path} since the last commit? This cannot be undone.`, [
      { label: 'Cancel', value: null, primary: true },
      { label: 'Discard', value: 'discard' },
    ]);
    if (answer === 'discard') await act('git_discard_file', { path });
  };

  // What git said last, and what the list of changes shows of it: the
  // window's own edits are no file change until they are saved.
  let shownState = null;
  let lastStatus = null;
  const edited = () => document.documentElement.hasAttribute('data-edited');
  const showChanges = () => {
    const status = lastStatus;
    if (!status?.inRepo) return;
    const deck = status.currentDocument;
    const unsaved = edited() && deck;
    const rows = status.changes.map((change) => changeRow(change, change.path + (change.path !== deck ? ''
      : unsaved ? ' (this deck, and edits in this window not saved yet)' : ' (this deck)')));
    if (unsaved && !status.changes.some((change) => change.path === deck)) {
      rows.unshift(el('li', { className: 'git-unsaved', attrs: { title: 'Save the deck to make them a change git sees' } },
        el('span', { className: 'git-letter', text: '●' }), el('span', { text: `${deck}: edits in this window, not saved yet` })));
    }
    changes.replaceChildren(...(rows.length ? rows : [el('li', { className: 'git-muted', text: 'No changes' })]));
    if (!edited()) saveFirst.hidden = true;
  };
  window.addEventListener('quillora-document-edited', showChanges);

  async function refresh() {
    try {
      const status = await invoke('git_status');
      lastStatus = status;
      shownState = JSON.stringify([status.inRepo, status.branch, status.hasUpstream, status.ahead, status.behind, status.changes]);
      if (failedAt !== null && failedAt !== shownState) {
        message.textContent = '';
        failedAt = null;
      }
      initButton.hidden = status.inRepo || !status.hasDocument;
      repoParts.hidden = !status.inRepo;
      syncButtons.hidden = !status.inRepo;
      if (!status.inRepo) {
        header.textContent = status.hasDocument ? 'Not in a Git repository' : 'No document';
        changes.replaceChildren();
        commits.replaceChildren();
        branches.replaceChildren();
        return;
      }
      const upstream = status.hasUpstream ? ` ↑${status.ahead} ↓${status.behind}` : ' (no upstream)';
      header.textContent = `⎇ ${status.branch}${upstream}`;
      if (status.originUrl && document.activeElement !== remote) remote.value = status.originUrl;
      cutShort.textContent = status.truncated
        ? 'More files changed than this list can show: only the first ones are listed. "Commit all" still commits every change.'
        : '';
      showChanges();
      const list = await invoke('git_list_branches');
      branches.replaceChildren(...list.map((branch) => branch.current
        ? el('li', { className: 'git-muted', text: `● ${branch.name}` })
        : button('⇢', branch.name, () => act('git_switch_branch', { name: branch.name }))));
      const log = await invoke('git_log', { limit: 10 });
      commits.replaceChildren(...log.map((commit) => button(commit.shortSha, `${commit.summary} — ${commit.author}, ${commit.relativeTime}`,
        () => invoke('git_commit_diff', { sha: commit.sha }).then((diff) => show(`${diff.sha.slice(0, 8)} ${diff.summary}`, diff.files)).catch(fail))));
    } catch (error) {
      fail(error);
      // Said of no state of the repository: the next status that git gives
      // ends it.
      failedAt = '';
    }
  }

  branchForm.addEventListener('submit', (event) => {
    event.preventDefault();
    act('git_create_branch', { name: branchName.value }, () => { branchName.value = ''; });
  });
  const commit = () => act('git_commit', { message: commitMessage.value }, () => { commitMessage.value = ''; });
  commitForm.addEventListener('submit', (event) => {
    event.preventDefault();
    if (!edited()) {
      commit();
      return;
    }
    // Committed now, the deck would go in as it was last saved, or not at
    // all, and git would answer only that there is nothing to commit.
    message.textContent = '';
    const deck = lastStatus?.currentDocument;
    saveFirstText.textContent = `${deck || 'This deck'} has edits that are not saved: save it first, then commit.`;
    saveFirst.hidden = false;
  });
  saveAndCommit.addEventListener('click', async () => {
    saveAndCommit.disabled = true;
    try {
      await window.quilloraDocument?.save?.();
    } finally {
      saveAndCommit.disabled = false;
    }
    // A save that did not happen said why; nothing is committed without it.
    if (edited()) return;
    saveFirst.hidden = true;
    await commit();
  });
  initButton.addEventListener('click', () => act('git_init'));
  stopButton.addEventListener('click', () => invoke('git_stop').catch(fail));
  cloneForm.addEventListener('submit', async (event) => {
    event.preventDefault();
    // git reports no progress to the page: say that it runs until it ends.
    cloneButton.disabled = true;
    cloneUrl.disabled = true;
    cloneProgress.hidden = false;
    cloneMessage.className = 'git-progress';
    cloneMessage.textContent = 'Cloning… choose the folder for it; the download then runs until it ends.';
    cloneMessage.scrollIntoView?.({ block: 'nearest' });
    try {
      const result = await tracked(invoke('git_clone', { url: cloneUrl.value }));
      cloneMessage.textContent = result ? `Cloned into ${result.repoPath}` : '';
    } catch (error) {
      cloneMessage.className = 'git-error';
      cloneMessage.textContent = gitFailure(error.message ?? String(error));
    } finally {
      cloneProgress.hidden = true;
      cloneButton.disabled = false;
      cloneUrl.disabled = false;
      cloneMessage.scrollIntoView?.({ block: 'nearest' });
    }
  });
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    act('git_set_remote', { url: remote.value }, (url) => { remote.value = url; });
  });
  toolbar.append(panelButton('Git', 'git-panel', () => {
    showDocked(box);
    refresh();
  }));
  window.addEventListener('focus', () => { if (!box.hidden) refresh(); });
  // A save changes the repository's status: the list shows it at once.
  window.addEventListener('quillora-document-saved', () => { if (!box.hidden) refresh(); });
}

// git's own texts, with what to do where git does not say it.
function gitFailure(text) {
  if (/did not match any file\(s\) known to git|pathspec/.test(text)) {
    return `${text}\nThis file is not tracked by git, so there is nothing to discard. Delete it yourself if you do not want it.`;
  }
  if (/could not read Username|Authentication failed|Permission denied \(publickey\)/.test(text)) {
    return `${text}\nThe remote asked for a sign-in. Connect your GitHub account in the GitHub panel, or use an SSH address with a key.`;
  }
  return text;
}

// The document view mounts asynchronously: wait for its panel bar.
if (insideDesktop() && hasDocumentSession()) whenPanelBar(mountGitPanel);
