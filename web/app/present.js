// Presenting a deck: the choice of displays before it starts, the channel
// between the presenting window and its presenter console, and the console
// itself (the current and the next page, the memo and the time spoken).
import { invoke } from './bridge.js';
import { parseDeck, renderPage } from './deck.js';
import { explain } from './messages.js';
import { ask, el } from './ui.js';

// The presenting window and its console are pages of one origin: they talk
// over a broadcast channel named after the document's session, open only
// while a presentation runs.
export function presentChannel(key) {
  let channel = null;
  return {
    open(handler) {
      if (channel || typeof BroadcastChannel !== 'function') return;
      channel = new BroadcastChannel(`quillora-present-${key}`);
      channel.addEventListener('message', (event) => handler(event.data ?? {}));
    },
    post: (message) => channel?.postMessage(message),
    close() {
      channel?.close();
      channel = null;
    },
  };
}

export function presentFailure(text) {
  return explain(text);
}

function displayName(display, index) {
  const name = display.name || `Display ${index + 1}`;
  return `${name} (${Math.round(display.width)}×${Math.round(display.height)})${display.current ? ' — this window' : ''}`;
}

// Asks where to present. Resolves with the `present` arguments, or null.
export async function choosePresentation(key) {
  let displays = [];
  try {
    displays = await invoke('list_displays');
  } catch {
    // Without the list the window presents on its own display.
  }
  const audience = el('select', { attrs: { 'aria-label': 'Audience display', id: 'present-audience' } },
    el('option', { text: 'This window\'s display', attrs: { value: 'current' } }),
    ...displays.map((display, index) => el('option', { text: displayName(display, index), attrs: { value: display.id } })));
  audience.value = 'current';
  const consoleBox = el('input', { attrs: { type: 'checkbox', id: 'present-console' } });
  consoleBox.checked = displays.length > 1;
  const presenter = el('select', { attrs: { 'aria-label': 'Presenter console display', id: 'present-presenter' } },
    el('option', { text: 'Wherever it opens', attrs: { value: '' } }),
    ...displays.map((display, index) => el('option', { text: displayName(display, index), attrs: { value: display.id } })));
  const other = displays.find((display) => !display.current);
  if (other) presenter.value = other.id;
  else if (displays.length === 1) presenter.value = displays[0].id;
  // The displays the slide and the console go to; the console's is none
  // when it opens wherever the desktop puts it.
  const audienceDisplay = () => (audience.value === 'current' ? displays.find((display) => display.current)?.id : audience.value);
  const consoleDisplay = () => presenter.value || (displays.length === 1 ? displays[0].id : undefined);
  const sharing = () => consoleBox.checked && consoleDisplay() !== undefined && consoleDisplay() === audienceDisplay();
  // A console on the slide's display goes in front of the full-screen
  // slide once it is shown, or the person would never see it.
  const together = el('p', { className: 'muted', attrs: { id: 'present-one-display', hidden: '' },
    text: 'The console and the slide share one display: the console opens in front of the full-screen slide. Alt+Tab switches between them.' });
  const showTogether = () => { together.hidden = !sharing(); };
  for (const control of [audience, consoleBox, presenter]) control.addEventListener('change', showTogether);
  showTogether();
  const form = el('div', { className: 'present-choice' },
    el('label', {}, 'Audience ', audience),
    el('label', {}, consoleBox, ' Presenter console on ', presenter),
    together,
    el('p', { className: 'muted', text: 'Escape or leaving full screen ends the presentation.' }));
  const answer = await ask('Present this deck', [
    { label: 'Cancel', value: null },
    { label: '▶ Present', value: 'present', primary: true },
  ], form);
  if (answer !== 'present') return null;
  const choice = { audience: audience.value };
  if (consoleBox.checked) {
    choice.url = `${window.location.origin}/index.html?presenter=1#vexa-session=${key}`;
    // Named, the console's display has it moved there and brought to the
    // front after the slide went full screen.
    const display = consoleDisplay();
    if (display !== undefined) choice.presenter = display;
  }
  return choice;
}

function clock(ms) {
  const seconds = Math.floor(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

// The presenter console: it shows what the presenting window posts and
// sends page changes back.
export function mountPresenter(root, key) {
  const channel = presentChannel(key);
  const now = el('div', { className: 'presenter-now' });
  const next = el('div', { className: 'presenter-next' });
  const memo = el('pre', { className: 'presenter-memo' });
  const place = el('span', { className: 'presenter-place' });
  const timer = el('span', { className: 'presenter-timer', text: '0:00' });
  const started = Date.now();
  let state = { text: '', current: 0 };
  const go = (page) => channel.post({ go: page });
  const show = () => {
    const deck = parseDeck(state.text);
    const page = deck.pages[state.current];
    now.replaceChildren(...(page ? [renderPage(page)] : []));
    const following = deck.pages[state.current + 1];
    next.replaceChildren(following ? renderPage(following) : el('p', { text: 'End of the deck' }));
    memo.textContent = page?.notes || '';
    place.textContent = `${state.current + 1} / ${deck.pages.length}`;
  };
  channel.open((message) => {
    if (typeof message.text !== 'string') return;
    state = message;
    show();
  });
  setInterval(() => { timer.textContent = clock(Date.now() - started); }, 1000);
  window.addEventListener('keydown', (event) => {
    if (event.key === 'ArrowRight' || event.key === 'PageDown' || event.key === ' ') go(state.current + 1);
    else if (event.key === 'ArrowLeft' || event.key === 'PageUp') go(state.current - 1);
    else if (event.key === 'Escape') channel.post({ end: true });
  });
  const button = (text, click) => el('button', { text, attrs: { type: 'button' }, on: { click } });
  root.replaceChildren(el('div', { className: 'presenter' },
    el('nav', { className: 'toolbar' }, button('◀', () => go(state.current - 1)), button('▶', () => go(state.current + 1)), place, timer),
    now, el('aside', {}, el('h3', { text: 'Next' }), next, el('h3', { text: 'Memo' }), memo)));
  document.title = 'Presenter — Quillora';
  // Ask the presenting window for the current state.
  channel.post({ hello: true });
}
