// The "Agent applications" part of the bridge panel: the command line that
// agent applications start the desktop's MCP server with, and for each agent
// application whose configuration file exists, whether the server is
// registered there, with Register or Remove. It joins the bridge panel
// whenever that panel is shown.
import { insideDesktop, invoke } from './bridge.js';
import { language } from './i18n.js';
import { el } from './ui.js';

const kTexts = {
  en: {
    title: 'Agent applications',
    commandLine: 'Agent applications start the MCP server with:',
    notBundled: 'Registering needs the Quillora command-line tool, which was not found.',
    none: 'No agent application configuration was found.',
    registered: 'registered',
    own: 'has its own "quillora" entry',
    invalid: 'configuration cannot be read',
    notRegistered: 'not registered',
    register: 'Register',
    remove: 'Remove',
    'invalid-config': 'The configuration file is not valid (invalid-config).',
    'not-available': 'Not available here (not-available).',
    'config-changed': 'The file changed meanwhile; try again (config-changed).',
    'config-write': 'The file could not be written (config-write).',
  },
  ja: {
    title: 'エージェントアプリ',
    commandLine: 'エージェントアプリは次のコマンドで MCP サーバーを起動します:',
    notBundled: '登録には Quillora コマンドラインツールが必要ですが、見つかりませんでした。',
    none: 'エージェントアプリの設定ファイルが見つかりません。',
    registered: '登録済み',
    own: '独自の "quillora" 項目があります',
    invalid: '設定ファイルを読めません',
    notRegistered: '未登録',
    register: '登録',
    remove: '削除',
    'invalid-config': '設定ファイルが正しくありません (invalid-config)。',
    'not-available': 'ここでは使えません (not-available)。',
    'config-changed': '途中でファイルが変更されました。もう一度お試しください (config-changed)。',
    'config-write': 'ファイルを書き込めませんでした (config-write)。',
  },
};

const kNames = {
  claudeDesktop: 'Claude Desktop',
  claudeCode: 'Claude Code',
  codex: 'Codex',
  cursor: 'Cursor',
  antigravity: 'Antigravity',
};

function text(key) {
  return kTexts[language()]?.[key] ?? kTexts.en[key] ?? key;
}

function quoted(word) {
  return /^[A-Za-z0-9_./:=@%+-]+$/.test(word) ? word : `'${word.replaceAll("'", "'\\''")}'`;
}

function stateOf(status) {
  if (status.invalid) return text('invalid');
  if (status.managed) return text('registered');
  if (status.registered) return text('own');
  return text('notRegistered');
}

function errorText(error) {
  const code = error?.reason ?? error?.message ?? String(error);
  return typeof code === 'string' ? text(code) : String(code);
}

function render(section, info, statuses, failure) {
  const error = el('p', { className: 'bridge-setup-error', text: failure ? errorText(failure) : '' });
  const change = (client, register) => {
    invoke('agent_set_mcp_setup', { client, register })
      .then((fresh) => render(section, info, fresh, null))
      .catch((reason) => render(section, info, statuses, reason));
  };
  const rows = statuses.map((status) => {
    const row = el('li', { attrs: { 'data-client': status.id } },
      el('strong', { text: kNames[status.id] ?? status.id }),
      el('span', { className: 'bridge-setup-state', text: ` ${stateOf(status)} ` }));
    if (status.managed) {
      row.append(el('button', { text: text('remove'), attrs: { type: 'button' }, on: { click: () => change(status.id, false) } }));
    } else if (!status.registered && !status.invalid) {
      row.append(el('button', { text: text('register'), attrs: { type: 'button' }, on: { click: () => change(status.id, true) } }));
    }
    return row;
  });
  section.replaceChildren(...[
    el('h3', { text: text('title') }),
    el('p', { text: text('commandLine') }),
    el('code', { className: 'bridge-setup-command', text: [info.command, ...info.args].map(quoted).join(' ') }),
    info.bundled ? null : el('p', { text: text('notBundled') }),
    rows.length ? el('ul', { className: 'bridge-setup-list' }, ...rows) : el('p', { text: text('none') }),
    error,
  ].filter(Boolean));
}

async function fill(section) {
  let info = { command: 'quillora', args: ['mcp'], bundled: false };
  try {
    info = await invoke('agent_mcp_info');
  } catch {
    // It never fails; the default shows what an agent would run.
  }
  try {
    render(section, info, await invoke('agent_list_mcp_setups'), null);
  } catch (reason) {
    render(section, info, [], reason);
  }
}

function attach(panel) {
  const body = panel.querySelector('.panel-body');
  if (!body || body.querySelector('.bridge-setup')) return;
  const section = el('section', { className: 'bridge-setup' });
  body.append(section);
  fill(section);
}

if (insideDesktop()) {
  const style = document.createElement('style');
  style.textContent = `
.bridge-setup-command { display: block; padding: 6px; background: #1c1c21; border-radius: 4px; word-break: break-all;
  font: 12px ui-monospace, monospace; }
.bridge-setup-list { list-style: none; margin: 0; padding: 0; }
.bridge-setup-list li { display: flex; gap: 6px; align-items: center; margin-bottom: 4px; }
.bridge-setup-state { color: var(--muted); }
.bridge-setup-error { color: #e06c5e; margin: 0; }
.bridge-setup-error:empty { display: none; }
`;
  document.head.append(style);
  new MutationObserver(() => {
    const panel = document.getElementById('bridge-clients');
    if (panel) attach(panel);
  }).observe(document.body, { childList: true });
}
