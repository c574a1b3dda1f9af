// The Agent panel of a document window: one coding agent over the Agent
// Client Protocol, started in the deck's folder.
import { bridge, invoke, invokeQuietly } from './bridge.js';
import { explain } from './messages.js';
import { closeButton, el, panelButton, showDocked, whenPanelBar } from './ui.js';

const AGENT_STYLE = `
.acp { position: fixed; top: var(--dock-top, 52px); right: 12px; bottom: 44px; width: min(520px, calc(100vw - 24px)); z-index: 21;
  display: flex; flex-direction: column; gap: 6px; padding: 8px; background: var(--panel, #26262d); border-radius: 8px; }
.acp[hidden] { display: none; }
.acp-row { display: flex; gap: 6px; align-items: center; flex-wrap: wrap; }
.acp-row input[type=text] { flex: 1; min-width: 8em; }
.acp-log { flex: 1; margin: 0; padding: 6px; overflow: auto; white-space: pre-wrap; background: #1c1c21;
  font: 12px/1.4 ui-monospace, monospace; }
.acp-ask { border-left: 3px solid #e08a2e; padding-left: 6px; }
`;

function documentPage() {
  return /(?:^|[#&])vexa-session=/.test(window.location.hash);
}

function mountAgentPanel() {
  const state = { id: null, channel: null };
  const log = el('pre', { className: 'acp-log', attrs: { 'aria-live': 'polite' } });
  const asks = el('div', { className: 'acp-asks' });
  const choice = el('select', { attrs: { 'aria-label': 'Agent' } });
  const program = el('input', { attrs: { type: 'text', placeholder: '/path/to/agent', 'aria-label': 'Program' } });
  const args = el('input', { attrs: { type: 'text', placeholder: 'arguments (space separated)', 'aria-label': 'Arguments' } });
  const prompt = el('input', { attrs: { type: 'text', placeholder: 'Ask the agent…', 'aria-label': 'Prompt' } });
  const status = el('span', { className: 'acp-status', text: 'not started' });

  const write = (text) => {
    log.textContent += text;
    log.scrollTop = log.scrollHeight;
  };
  const refusal = (what) => (error) => write(`\n[${what}: ${explain(error.message)}]\n`);

  const showChoice = (agents) => {
    const options = [['off', 'Off']];
    if (agents.installed.includes('antigravity') || agents.choice === 'antigravity') options.push(['antigravity', 'Antigravity (agy)']);
    if (agents.custom) options.push(['custom', `Custom: ${agents.custom.program}`]);
    choice.replaceChildren(...options.map(([value, label]) => el('option', { text: label, attrs: { value } })));
    choice.value = agents.choice;
    if (agents.custom) {
      program.value = agents.custom.program;
      args.value = agents.custom.args.join(' ');
    }
  };
  const refresh = () => invoke('acp_agents').then(showChoice).catch(refusal('agents'));

  const ended = (text) => {
    if (state.channel) bridge().unchannel(state.channel);
    state.id = null;
    state.channel = null;
    asks.replaceChildren();
    status.textContent = text;
  };

  const answer = (ticket, allow, row) => {
    row.remove();
    invoke('acp_permission', { id: state.id, ticket, allow }).catch(refusal('permission'));
  };

  const onEvent = (event) => {
    if (event.kind === 'text') {
      write(event.text);
    } else if (event.kind === 'tool') {
      write(`\n[tool ${event.title || event.id}: ${event.status}]\n`);
    } else if (event.kind === 'refused') {
      write(`\n[refused: ${event.title}]\n`);
    } else if (event.kind === 'permission') {
      const row = el('div', { className: 'acp-row acp-ask' }, el('span', { text: `${event.title} (${event.toolKind})` }));
      const allow = el('button', { text: 'Allow', attrs: { type: 'button' }, on: { click: () => answer(event.ticket, true, row) } });
      allow.disabled = !event.canAllow;
      row.append(allow, el('button', { text: 'Deny', attrs: { type: 'button' }, on: { click: () => answer(event.ticket, false, row) } }));
      asks.append(row);
    } else if (event.kind === 'exit') {
      // A reason: this side ended a session the agent had not ended.
      if (event.reason) write(`\n[agent ended: ${explain(event.reason)}]\n`);
      else write(`\n[agent exited${event.code === null ? '' : ` with ${event.code}`}]\n`);
      ended('exited');
    }
  };

  const start = async () => {
    if (state.id !== null) return;
    state.channel = bridge().channel(onEvent);
    status.textContent = 'starting…';
    try {
      const started = await invoke('acp_start', { events: state.channel });
      state.id = started.id;
      status.textContent = `${started.agent || 'agent'} #${started.id}${started.mcp ? ' · MCP' : ''}`;
    } catch (error) {
      ended('not started');
      refusal('start')(error);
    }
  };

  const send = async () => {
    const text = prompt.value.trim();
    if (state.id === null || !text) return;
    prompt.value = '';
    write(`\n> ${text}\n`);
    try {
      const turn = await invoke('acp_prompt', { id: state.id, text });
      write(`\n[${turn.stopReason}]\n`);
    } catch (error) {
      refusal('prompt')(error);
    }
  };

  const stop = () => {
    if (state.id === null) return;
    invokeQuietly('acp_stop', { id: state.id });
    ended('stopped');
  };

  choice.addEventListener('change', () => {
    invoke('acp_choose', { choice: choice.value }).then((agents) => {
      showChoice(agents);
      ended('not started');
    }).catch((error) => {
      refusal('choose')(error);
      refresh();
    });
  });
  const saveCustom = () => {
    const words = args.value.split(/\s+/).filter((word) => word !== '');
    invoke('acp_save_custom', { program: program.value, args: words }).then((agents) => {
      showChoice(agents);
      ended('not started');
    }).catch(refusal('custom agent'));
  };
  const forgetCustom = () => invoke('acp_forget_custom').then(showChoice).catch(refusal('custom agent'));
  prompt.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    send();
  });

  const button = (text, click) => el('button', { text, attrs: { type: 'button' }, on: { click } });
  const box = el('section', { className: 'acp', attrs: { id: 'acp', hidden: '' } },
    el('nav', { className: 'acp-row' }, el('strong', { text: 'Agent' }), choice, status, closeButton('acp')),
    el('div', { className: 'acp-row' }, program, args, button('Save', saveCustom), button('Forget', forgetCustom)),
    el('div', { className: 'acp-row' }, button('Start', start),
      button('Cancel', () => { if (state.id !== null) invoke('acp_cancel', { id: state.id }).catch(refusal('cancel')); }),
      button('Stop', stop)),
    log, asks,
    el('div', { className: 'acp-row' }, prompt, button('Send', send)));
  document.head.append(el('style', { text: AGENT_STYLE }));
  document.body.append(box);
  whenPanelBar((bar) => bar.append(panelButton('Agent', 'acp', () => {
    showDocked(box);
    refresh();
    prompt.focus();
  })));
}

if (bridge() && documentPage()) mountAgentPanel();
