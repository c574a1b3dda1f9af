// The Terminal panel of a document window: a login shell in the deck's
// folder shown by a real terminal emulator (xterm.js), sized from the
// panel and resized with it, one button per installed agent tool and a
// kill button. It runs only inside the desktop application, on a page
// served by the document's session host.
import { bridge, invoke, invokeQuietly } from './bridge.js';
import { explain } from './messages.js';
import { flowControlledWriter } from './terminal-output.js';
import { closeButton, el, notice, panelButton, showDocked, whenPanelBar } from './ui.js';

// Kept with the panel, so the panel stays one file.
// (xterm.js gives its own element the class "terminal": the panel's
// classes are named apart from it.)
const STYLE = `
.terminal-panel { position: fixed; left: 12px; right: 12px; bottom: 36px; height: 45vh; z-index: 20; display: flex;
  flex-direction: column; background: var(--panel, #26262d); border: 1px solid #3a3a44; border-radius: 8px; overflow: hidden; }
.terminal-panel[hidden] { display: none; }
.terminal-tools { display: flex; gap: 6px; margin-left: auto; }
.terminal-screen { flex: 1; min-height: 0; padding: 4px 6px; background: #1c1c21; }
`;

// The emulator (about 350 KB of script) and its style sheet are fetched,
// side by side, the first time a panel shows, not with every page: no
// window's start waits for them.
async function loadEmulator() {
  document.head.append(
    el('link', { attrs: { rel: 'stylesheet', href: new URL('../node_modules/@xterm/xterm/css/xterm.css', import.meta.url).href } }));
  const [{ Terminal }, { FitAddon }] = await Promise.all([
    import('../node_modules/@xterm/xterm/lib/xterm.mjs'),
    import('../node_modules/@xterm/addon-fit/lib/addon-fit.mjs'),
  ]);
  return { Terminal, FitAddon };
}

function documentPage() {
  return /(?:^|[#&])vexa-session=/.test(window.location.hash);
}

function mountTerminal(bar) {
  const screen = el('div', { className: 'terminal-screen', attrs: { id: 'terminal-screen' } });
  const tools = el('span', { className: 'terminal-tools' });
  const state = { id: null, channel: null, term: null, write: null, fit: null, made: null, spawning: false };

  const refusal = (error) => notice(`Terminal: ${explain(error.message)}`);

  const send = (text) => {
    if (state.id === null) return;
    invoke('terminal_write', { id: state.id, bytes: Array.from(new TextEncoder().encode(text)) }).catch(refusal);
  };

  // Answers the channel with a promise while the emulator is behind.
  const onEvent = (event) => {
    if (event.kind === 'output') {
      return state.write(Uint8Array.from(event.bytes));
    } else if (event.kind === 'exit') {
      state.term.write(`\r\n[exit ${event.code}: open the panel again for a new shell]\r\n`);
      bridge().unchannel(state.channel);
      state.id = null;
    }
  };

  // The emulator is made the first time the panel shows, when the panel has
  // a size to fit it to; the shell starts with that size. A second click
  // while it loads waits for the same one.
  const emulator = () => {
    state.made ??= loadEmulator().then(({ Terminal, FitAddon }) => makeEmulator(Terminal, FitAddon));
    return state.made;
  };

  const makeEmulator = (Terminal, FitAddon) => {
    const term = new Terminal({
      fontFamily: 'ui-monospace, "DejaVu Sans Mono", monospace',
      fontSize: 13,
      // A steady cursor: the renderer blinks with an endless animation,
      // which the engine serves at every frame of the display, so a
      // focused terminal at rest would never let the window sleep.
      cursorBlink: false,
      scrollback: 5000,
      theme: { background: '#1c1c21' },
    });
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.open(screen);
    term.onData(send);
    term.onBinary((data) => {
      if (state.id === null) return;
      invoke('terminal_write', { id: state.id, bytes: Array.from(data, (c) => c.charCodeAt(0) & 0xff) }).catch(refusal);
    });
    term.onResize(({ cols, rows }) => {
      if (state.id !== null) invoke('terminal_resize', { id: state.id, columns: cols, rows }).catch(refusal);
    });
    new ResizeObserver(() => { if (!box.hidden) fit.fit(); }).observe(screen);
    holdKeysWhileFocused(term.textarea);
    state.term = term;
    state.write = flowControlledWriter(term);
    state.fit = fit;
    return term;
  };

  const start = async () => {
    let term;
    try {
      term = await emulator();
    } catch (error) {
      state.made = null;
      notice(`Terminal: the emulator did not load (${error.message})`);
      return;
    }
    state.fit.fit();
    term.focus();
    // One shell a panel: a panel closed and opened again while its shell
    // starts would otherwise ask for a second, be refused as busy and lose
    // the first one's channel.
    if (state.id !== null || state.spawning) return;
    state.spawning = true;
    state.channel = bridge().channel(onEvent);
    try {
      state.id = await invoke('terminal_spawn', { columns: term.cols, rows: term.rows, events: state.channel });
    } catch (error) {
      bridge().unchannel(state.channel);
      refusal(error);
      return;
    } finally {
      state.spawning = false;
    }
    // The panel may have changed size while the shell started.
    if (term.cols > 0) invoke('terminal_resize', { id: state.id, columns: term.cols, rows: term.rows }).catch(() => undefined);
    try {
      const installed = await invoke('terminal_agent_clis', {});
      tools.replaceChildren(...installed.map((preset) => el('button', {
        text: preset,
        attrs: { type: 'button', title: `Start ${preset} in the deck's folder` },
        on: { click: () => invoke('terminal_launch_agent', { id: state.id, preset }).then(() => term.focus()).catch(refusal) },
      })));
    } catch (error) {
      refusal(error);
    }
  };

  // While the emulator has the focus the window hands it every key a shell
  // uses (Ctrl+W, Ctrl+Q, Ctrl+O, Alt+F…) instead of running the menu's
  // shortcut. A blur because the window itself lost the focus keeps it:
  // the emulator has it again when the window comes back.
  let holding = false;
  const hold = (value) => {
    if (value === holding) return;
    holding = value;
    invokeQuietly('terminal_focus', { focused: value });
  };
  const holdKeysWhileFocused = (input) => {
    if (!input) return;
    input.addEventListener('focus', () => hold(true));
    input.addEventListener('blur', () => {
      if (document.activeElement !== input || box.hidden) hold(false);
    });
    new MutationObserver(() => { if (box.hidden) hold(false); }).observe(box, { attributes: true, attributeFilter: ['hidden'] });
    if (document.activeElement === input) hold(true);
  };
  const kill = el('button', {
    text: 'Kill',
    attrs: { type: 'button' },
    on: { click: () => { if (state.id !== null) invoke('terminal_kill', { id: state.id }).catch(refusal); } },
  });
  const box = el('section', { className: 'terminal-panel', attrs: { id: 'terminal', hidden: '', 'data-dock': 'keep' } },
    el('nav', { className: 'toolbar' }, el('strong', { text: 'Terminal' }), tools, kill, closeButton('terminal')),
    screen);
  // Ctrl+Shift+Tab leaves the terminal for the panel bar (any click outside
  // it does too); the menu's Ctrl+Shift shortcuts work in it as anywhere.
  // With Shift the key is the left tab, which the web view may name
  // "Unidentified": its place on the keyboard is what counts.
  box.addEventListener('keydown', (event) => {
    if (!(event.ctrlKey && event.shiftKey && (event.key === 'Tab' || event.code === 'Tab'))) return;
    event.preventDefault();
    event.stopPropagation();
    const button = document.querySelector('.panel-bar [aria-controls="terminal"]');
    if (button) button.focus();
    else state.term?.blur();
  }, true);
  document.head.append(el('style', { text: STYLE }));
  document.body.append(box);
  bar.append(panelButton('Terminal', 'terminal', () => {
    showDocked(box);
    start();
  }));
}

if (bridge() && documentPage()) whenPanelBar(mountTerminal);
