// Small DOM helpers shared by the views.

export function el(tag, options = {}, ...children) {
  const node = document.createElement(tag);
  if (options.className) node.className = options.className;
  if (options.text !== undefined) node.textContent = options.text;
  if (options.attrs) for (const [name, value] of Object.entries(options.attrs)) node.setAttribute(name, value);
  if (options.on) for (const [name, handler] of Object.entries(options.on)) node.addEventListener(name, handler);
  node.append(...children.filter((child) => child !== null && child !== undefined));
  return node;
}

let noticeTimer = 0;
let noticeShown = 0;

// A short message at the bottom of the window; with `stay` it stays until
// the next one (a step of a longer task); with `untilInput` until the
// person next clicks or types in the window (the end of a task they may
// not have watched). It sits where no open panel is (see placeNotice).
// Answers a function that takes the message back once it no longer holds,
// if it is still the one shown.
export function notice(text, { stay = false, untilInput = false } = {}) {
  let box = document.getElementById('notice');
  if (!box) {
    box = el('div', { attrs: { id: 'notice', role: 'status' } });
    document.body.append(box);
    window.addEventListener('resize', placeNotice);
  }
  box.textContent = text;
  box.hidden = false;
  placeNotice();
  clearTimeout(noticeTimer);
  const shown = ++noticeShown;
  const withdraw = () => {
    if (shown !== noticeShown) return;
    clearTimeout(noticeTimer);
    box.hidden = true;
  };
  if (untilInput) {
    for (const kind of ['pointerdown', 'keydown']) window.addEventListener(kind, withdraw, { once: true, capture: true });
  } else if (!stay) {
    noticeTimer = setTimeout(withdraw, 5000);
  }
  return withdraw;
}

// A panel of the dock with a title and a close button; returns its body
// element. Opening it closes the panel that was open.
export function panel(id, title, onClose = () => undefined) {
  closeOthers(id);
  document.getElementById(id)?.remove();
  const body = el('div', { className: 'panel-body' });
  const close = () => {
    box.remove();
    markOpenButtons();
    onClose();
  };
  const box = el('div', { className: 'panel', attrs: { id, role: 'dialog', 'data-dock': 'remove' } },
    el('header', {}, el('h2', { text: title }), el('button', { text: '×', attrs: { type: 'button', 'aria-label': 'Close' }, on: { click: close } })),
    body);
  document.body.append(box);
  markOpenButtons();
  return { body, close };
}

// ---- The dock: every side panel opens in one place, one at a time ----

// Panels built by `panel` are removed when another one opens; panels that
// keep their state (Git, Terminal, Agent…) carry data-dock="keep" and are
// only hidden.
function dockedPanels() {
  return [...document.querySelectorAll('[data-dock]')];
}

function markOpenButtons() {
  const open = new Set(dockedPanels().filter((box) => !box.hidden).map((box) => box.id));
  for (const button of document.querySelectorAll('.panel-bar [aria-controls]')) {
    button.setAttribute('aria-pressed', String(open.has(button.getAttribute('aria-controls'))));
  }
  placeNotice();
}

// The notice takes no open panel's room, so that a line that stays (the
// copies kept since the last start) never hides the Terminal's prompt nor
// a panel's buttons: it sits above a panel along the bottom (the
// Terminal), centred left of one along the right edge (Git, the Agent…).
// Where a panel leaves no room for it, it goes under the panels instead.
const kNoticeGap = 12;
function placeNotice() {
  const box = document.getElementById('notice');
  if (!box || box.hidden || typeof box.getBoundingClientRect !== 'function') return;
  const width = window.innerWidth;
  const height = window.innerHeight;
  let bottom = 24;
  let right = 0;
  for (const panel of dockedPanels()) {
    if (panel.hidden || typeof panel.getBoundingClientRect !== 'function') continue;
    const rect = panel.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0) continue;
    if (rect.left < width / 2 && rect.right > width / 2) bottom = Math.max(bottom, height - rect.top + kNoticeGap);
    else right = Math.max(right, width - rect.left + kNoticeGap);
  }
  const room = width - right - 2 * kNoticeGap;
  box.style.left = `${kNoticeGap + room / 2}px`;
  box.style.bottom = `${bottom}px`;
  box.style.maxWidth = `${Math.max(Math.min(room, width * 0.8), 0)}px`;
  const fits = room >= 160 && box.getBoundingClientRect().top >= 0;
  box.toggleAttribute('data-under-panels', !fits);
  if (!fits) {
    box.style.left = '';
    box.style.bottom = '';
    box.style.maxWidth = '';
  }
}

function closeOthers(id) {
  for (const box of dockedPanels()) {
    if (box.id === id) continue;
    if (box.dataset.dock === 'keep') box.hidden = true;
    else box.remove();
  }
}

// Shows a kept panel in the dock and closes whatever else was open there.
export function showDocked(box) {
  box.dataset.dock = 'keep';
  closeOthers(box.id);
  box.hidden = false;
  markOpenButtons();
}

export function hideDocked(box) {
  box.hidden = true;
  markOpenButtons();
}

// The × of a docked panel's title row: every panel closes from its own
// corner as well as from its button in the panel bar.
export function closeButton(id) {
  return el('button', { text: '×', className: 'panel-close', attrs: { type: 'button', 'aria-label': 'Close', title: 'Close' }, on: { click: () => {
    const box = document.getElementById(id);
    if (!box) return;
    if (box.dataset.dock === 'keep') hideDocked(box);
    else box.remove();
    markOpenButtons();
  } } });
}

// A title row: the title, then whatever `extra` holds, then the ×.
export function titleRow(id, title, ...extra) {
  return el('header', { className: 'dock-title' }, title, ...extra, closeButton(id));
}

// Docked panels start under the panel bar, wherever it ends: the toolbar
// wraps onto a second row in a narrow window, and a panel drawn over the
// bar would hide the buttons that switch and close panels.
const followed = new WeakSet();
export function dockBelow(bar) {
  if (followed.has(bar) || typeof bar.getBoundingClientRect !== 'function') return;
  followed.add(bar);
  const place = () => {
    const bottom = Math.ceil(bar.getBoundingClientRect().bottom);
    document.documentElement.style.setProperty('--dock-top', `${bottom + 6}px`);
  };
  place();
  window.addEventListener('resize', place);
  if (typeof ResizeObserver === 'function') new ResizeObserver(place).observe(bar);
}

// The one bar of panel buttons: the document toolbar's, or the start
// page's. Panels mounted by their own modules wait for it.
export function whenPanelBar(mount) {
  const found = () => document.querySelector('.panel-bar');
  if (found()) {
    dockBelow(found());
    mount(found());
    return;
  }
  const observer = new MutationObserver(() => {
    if (!found()) return;
    observer.disconnect();
    dockBelow(found());
    mount(found());
  });
  observer.observe(document.documentElement, { childList: true, subtree: true });
}

// A button of the panel bar that opens the panel `id` with `open` and, when
// that panel is already open, closes it.
export function panelButton(label, id, open) {
  return el('button', { text: label, attrs: { type: 'button', 'aria-controls': id, 'aria-pressed': 'false' }, on: { click: () => {
    const box = document.getElementById(id);
    if (box && !box.hidden) {
      if (box.dataset.dock === 'keep') hideDocked(box);
      else box.remove();
      markOpenButtons();
      return;
    }
    open();
  } } });
}

// ---- Asking the user ----

// A question in the page itself (a native dialog would stop every script of
// the page), with `content` (a form) under it: resolves with the value of
// the chosen answer, or null when dismissed with Escape.
export function ask(question, answers, content = null) {
  return new Promise((resolve) => {
    // A question asked over another answers that one as Escape would, so
    // nobody waits for an answer that can no longer come.
    document.getElementById('ask')?.dispatchEvent(new CustomEvent('ask-replaced'));
    const finish = (value) => {
      box.remove();
      resolve(value);
    };
    const buttons = answers.map(({ label, value, primary }) => el('button', {
      text: label,
      className: primary ? 'primary' : '',
      attrs: { type: 'button', 'data-answer': String(value) },
      on: { click: () => finish(value) },
    }));
    const box = el('div', { attrs: { id: 'ask', role: 'alertdialog', 'aria-modal': 'true' } },
      el('p', { text: question }), content, el('div', { className: 'ask-answers' }, ...buttons));
    box.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') finish(null);
    });
    box.addEventListener('ask-replaced', () => finish(null));
    document.body.append(box);
    buttons[answers.findIndex((answer) => answer.primary)]?.focus?.();
  });
}
