// The Terminal panel of a document window: a login shell in the deck's
// folder, its output, an input line, one button per installed agent tool
// and a kill button. It runs only inside the desktop application, on a page
// served by the document's session host.
import { bridge, invoke } from './bridge.js';
import { el, notice } from './ui.js';

const MAX_SHOWN = 200000;
// Colour, cursor and title sequences a plain text view cannot show.
const CONTROL_SEQUENCES = /\x1b\[[0-9;?]*[ -\/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[()][0-9A-Za-z]|\x1b[=>]|\r(?=\n)/g;

// Kept with the panel, so the panel stays one file.
const STYLE = `
.terminal-toggle { position: fixed; right: 12px; bottom: 12px; z-index: 20; }
.terminal { position: fixed; left: 12px; right: 12px; bottom: 48px; height: 40vh; z-index: 20; display: flex;
  flex-direction: column; background: var(--panel, #26262d); border-radius: 8px; overflow: hidden; }
.terminal[hidden] { display: none; }
.terminal-tools { display: flex; gap: 6px; margin-left: auto; }
.terminal-output { flex: 1; margin: 0; padding: 8px; overflow: auto; white-space: pre-wrap;
  font: 12px/1.4 ui-monospace, monospace; }
.terminal-input { font: 12px ui-monospace, monospace; padding: 6px 8px; border: 0; border-top: 1px solid #3a3a44;
  background: #1c1c21; color: inherit; }
`;

function documentPage() {
  return /(?:^|[#&])vexa-session=/.test(window.location.hash);
}

function mountTerminal() {
  const output = el('pre', { className: 'terminal-output', attrs: { 'aria-live': 'polite' } });
  const input = el('input', { className: 'terminal-input', attrs: { type: 'text', spellcheck: 'false', placeholder: '$' } });
  const tools = el('span', { className: 'terminal-tools' });
  const state = { id: null, channel: null, text: '', decoder: new TextDecoder() };

  const show = (text) => {
    state.text = (state.text + text.replace(CONTROL_SEQUENCES, '')).slice(-MAX_SHOWN);
    output.textContent = state.text;
    output.scrollTop = output.scrollHeight;
  };

  const refusal = (error) => notice(`Terminal: ${error.message}`);

  const onEvent = (event) => {
    if (event.kind === 'output') {
      show(state.decoder.decode(Uint8Array.from(event.bytes), { stream: true }));
    } else if (event.kind === 'exit') {
      show(`\n[exit ${event.code}]\n`);
      bridge().unchannel(state.channel);
      state.id = null;
    }
  };

  const start = async () => {
    if (state.id !== null) return;
    state.channel = bridge().channel(onEvent);
    try {
      state.id = await invoke('terminal_spawn', { columns: 100, rows: 30, events: state.channel });
    } catch (error) {
      bridge().unchannel(state.channel);
      refusal(error);
      return;
    }
    try {
      const installed = await invoke('terminal_agent_clis', {});
      tools.replaceChildren(...installed.map((preset) => el('button', {
        text: preset,
        attrs: { type: 'button', title: `Start ${preset} in the deck's folder` },
        on: { click: () => invoke('terminal_launch_agent', { id: state.id, preset }).catch(refusal) },
      })));
    } catch (error) {
      refusal(error);
    }
  };

  const send = (text) => {
    if (state.id === null) return;
    invoke('terminal_write', { id: state.id, bytes: Array.from(new TextEncoder().encode(text)) }).catch(refusal);
  };

  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      send(`${input.value}\r`);
      input.value = '';
    } else if (event.key === 'c' && event.ctrlKey) {
      send('\x03');
    } else {
      return;
    }
    event.preventDefault();
  });

  const kill = el('button', {
    text: 'Kill',
    attrs: { type: 'button' },
    on: { click: () => { if (state.id !== null) invoke('terminal_kill', { id: state.id }).catch(refusal); } },
  });
  const box = el('section', { className: 'terminal', attrs: { id: 'terminal', hidden: '' } },
    el('nav', { className: 'toolbar' }, el('strong', { text: 'Terminal' }), tools, kill),
    output, input);
  const toggle = el('button', {
    className: 'terminal-toggle',
    text: 'Terminal',
    attrs: { type: 'button' },
    on: { click: () => {
      box.hidden = !box.hidden;
      if (!box.hidden) {
        start();
        input.focus();
      }
    } },
  });
  document.head.append(el('style', { text: STYLE }));
  document.body.append(box, toggle);
}

if (bridge() && documentPage()) mountTerminal();
