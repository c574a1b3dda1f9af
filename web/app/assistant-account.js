// The Assistant panel's ChatGPT account section: whether sign-in is set up,
// who is signed in and with which model, the service's notice with the link
// to its usage page, Sign in and Sign out. Errors are shown as they come.
import { invoke } from './bridge.js';
import { el } from './ui.js';

// Calls `onChange(status)` whenever the account changes.
export function accountSection(onChange = () => undefined) {
  const summary = el('p', { className: 'assistant-account-status', attrs: { role: 'status' } });
  const notice = el('p', { className: 'assistant-account-notice' });
  const usage = el('a', { text: 'Manage usage', attrs: { target: '_blank', rel: 'noopener' } });
  const signIn = el('button', { text: 'Sign in', attrs: { type: 'button' } });
  const signOut = el('button', { text: 'Sign out', attrs: { type: 'button' } });
  const warning = el('p', { className: 'assistant-account-warning' });
  const error = el('p', { className: 'error', attrs: { role: 'alert' } });

  const show = (status) => {
    if (!status.signedIn) {
      summary.textContent = status.configured
        ? 'Not signed in to ChatGPT.'
        : 'ChatGPT sign-in is not set up on this computer.';
    } else {
      summary.textContent = `Signed in to ChatGPT${status.email ? ` as ${status.email}` : ''} (model ${status.model}).`;
    }
    notice.textContent = status.notice;
    usage.href = status.manageUsageUrl;
    signIn.hidden = status.signedIn;
    signIn.disabled = !status.configured;
    signOut.hidden = !status.signedIn;
    onChange(status);
  };

  const run = async (action) => {
    error.textContent = '';
    warning.textContent = '';
    signIn.disabled = true;
    signOut.disabled = true;
    try {
      await action();
    } catch (failure) {
      error.textContent = failure.message;
    } finally {
      signOut.disabled = false;
      try {
        show(await invoke('chatgpt_status'));
      } catch (failure) {
        error.textContent = failure.message;
      }
    }
  };

  signIn.addEventListener('click', () => run(async () => {
    summary.textContent = 'Waiting for the browser…';
    await invoke('chatgpt_sign_in');
  }));
  signOut.addEventListener('click', () => run(async () => {
    const result = await invoke('chatgpt_sign_out');
    if (result.warning) warning.textContent = result.warning;
  }));
  run(async () => undefined);

  return el('section', { className: 'assistant-account' },
    el('h3', { text: 'ChatGPT account' }), summary, el('div', {}, signIn, signOut), notice, usage, warning, error);
}
