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

// A short message at the bottom of the window.
export function notice(text) {
  let box = document.getElementById('notice');
  if (!box) {
    box = el('div', { attrs: { id: 'notice', role: 'status' } });
    document.body.append(box);
  }
  box.textContent = text;
  box.hidden = false;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => { box.hidden = true; }, 5000);
}

// A modal panel with a title and a close button; returns its body element.
export function panel(id, title, onClose = () => undefined) {
  document.getElementById(id)?.remove();
  const body = el('div', { className: 'panel-body' });
  const close = () => {
    box.remove();
    onClose();
  };
  const box = el('div', { className: 'panel', attrs: { id, role: 'dialog' } },
    el('header', {}, el('h2', { text: title }), el('button', { text: '×', attrs: { type: 'button', 'aria-label': 'Close' }, on: { click: close } })),
    body);
  document.body.append(box);
  return { body, close };
}
