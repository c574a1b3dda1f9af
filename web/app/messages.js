// The error codes the native side answers, each as a sentence that says
// what happened and what to do. A text that is not a known code is shown
// as it is (it is already a sentence, or the system's own message).

const SENTENCES = {
  'audience-display-gone': 'The chosen display is no longer connected. Choose another display and present again.',
  'presenter-page-invalid': 'The presenter console could not be opened for this page. Present without the console.',
  'no-pdf-file-chosen': 'No PDF file was chosen for this export. Export again and choose a file.',
  'not-a-pdf': 'The export did not produce a PDF. Export again.',
  'not-available': 'The terminal is not available any more. Close the panel and open it again.',
  busy: 'Too many terminals are open. Close one (Kill) and try again.',
  closed: 'The terminal has ended. Open the panel again to start a new one.',
  'invalid-size': 'The terminal panel is too small. Make the window larger.',
  'input-too-large': 'That input is too large to send at once. Send it in smaller parts.',
  'start-failed': 'The shell could not be started. Check the SHELL setting of your account.',
  'acp-agent': 'The agent stopped answering. Stop it and start it again.',
  'acp-busy': 'The agent is still working on the last request. Wait for it, or press Cancel.',
  'acp-cancel': 'The request could not be cancelled. Stop the agent instead.',
  'acp-closed': 'The agent has ended. Press Start to run it again.',
  'acp-custom-args': 'The arguments may not contain quotes or control characters. Correct them and press Save.',
  'acp-custom-program': 'The custom agent must be the full path of a program file that can be run (for example /usr/local/bin/agent). Correct it and press Save.',
  'acp-declined': 'The agent was not changed, because you declined. Choose it again to retry.',
  'acp-error': 'The agent reported an error.',
  'acp-exited': 'The agent ended unexpectedly. Press Start to run it again.',
  'acp-not-available': 'No agent can run for this window. Open a deck saved in a folder and try again.',
  'acp-not-configured': 'No agent is chosen. Choose an agent in the list first.',
  'acp-not-installed': 'The chosen agent program is not installed. Install it, or choose another agent.',
  'acp-not-signed-in': 'The agent needs you to sign in. Sign in with the agent\'s own command in the Terminal, then press Start.',
  'acp-save-failed': 'The agent settings could not be saved. Check that your home folder can be written.',
  'acp-start-failed': 'The agent program could not be started. Check the program path and that it can be run.',
  'acp-timeout': 'The agent did not answer in time. Stop it and start it again.',
  'acp-line-too-long': 'The agent sent a message larger than 32 MB, which this application does not read, so its session was ended. Press Start to run it again.',
  'acp-too-large': 'The request is too long to send to the agent (at most 256 KB). Shorten it and send it again.',
  'acp-unsupported-version': 'This agent speaks a protocol version this application does not support. Update the agent.',
  'local-model-url': 'The model server address is not valid. Enter an address such as http://127.0.0.1:11434/v1.',
  'local-model-client-failed': 'The connection to the model server could not be prepared. Try again.',
  'local-model-send-failed': 'The model server could not be reached. Start the model server, check its address and try again.',
  'local-model-read-failed': 'The model server\'s answer could not be read. Try again.',
  'local-model-no-response': 'The model server did not answer. Check that it is running at this address, then ask again.',
  'local-model-invalid-response': 'The model server answered something that is not a model reply. Check the address points at an OpenAI-compatible server.',
  'local-model-http': 'The model server refused the request (HTTP status {}). Check the model name and the server\'s log.',
  'local-model-invalid-json': 'The model server\'s answer was not valid JSON. Check the address points at an OpenAI-compatible server.',
  'local-model-no-model-list': 'The model server did not list its models. Enter a model name or check the server.',
  'local-model-no-model-chosen': 'No model is chosen. Press Models and choose one.',
  'local-model-document-too-large': 'The deck is too large to share with the model (at most {} bytes). Ask without sharing it.',
  'local-model-no-reply': 'The model gave no reply. Ask again.',
  'local-model-proposal-no-arguments': 'The model proposed a change without saying what to change. Ask again.',
  'local-model-proposal-too-large': 'The model proposed a change that is too large (at most {} bytes). Ask for a smaller change.',
  'local-model-proposal-invalid': 'The model proposed a change that cannot be read. Ask again.',
  'local-model-proposal-no-target': 'The model proposed a change without saying where. Ask again.',
  'local-model-empty-reply': 'The model sent an empty reply. Ask again.',
  'local-model-interrupted': 'The question was interrupted. Ask again.',
};

// The sentence for `text`: a code, a code with ":detail", or any text.
export function explain(text) {
  const raw = String(text ?? '');
  const bracket = /^\[([^\]:]+): (.*)\]$/.exec(raw);
  if (bracket) return `${bracket[1]}: ${explain(bracket[2])}`;
  const colon = raw.indexOf(':');
  const code = colon === -1 ? raw : raw.slice(0, colon);
  const detail = colon === -1 ? '' : raw.slice(colon + 1);
  const sentence = SENTENCES[code];
  if (!sentence) return raw;
  if (sentence.includes('{}')) return sentence.replace('{}', detail || '?');
  return detail ? `${sentence} (${detail})` : sentence;
}

// `text` ending as a sentence does, so that another sentence can follow.
export function sentence(text) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '' || /[.!?…)]$/.test(trimmed)) return trimmed;
  return `${trimmed}.`;
}

// A file system failure as the session host reports it (Node's text, such as
// "EROFS: read-only file system, open '/talks/.deck.vexa.8177.part'") as a
// sentence naming the deck's file or folder. The hidden file a save writes
// first is the folder's business: the sentence names the folder. `doing` is
// 'save' or 'read'. A failure that names no file (a write that found the
// disk full: "ENOSPC: no space left on device, write") is about `deck`, the
// deck's path when the page knows it. Any other text is returned as it is.
export function explainFileError(text, doing, deck = '') {
  const raw = String(text ?? '').trim();
  const match = /^([A-Z]+): [^,]*, \w+(?: '([^']*)'(?: -> '[^']*')?)?$/.exec(raw);
  if (!match) return raw;
  const [, code] = match;
  const file = match[2] ?? deck;
  if (!file) {
    if (code === 'ENOSPC' || code === 'EDQUOT') return 'The disk that holds the deck is full.';
    return raw;
  }
  const slash = file.lastIndexOf('/');
  const folder = slash > 0 ? file.slice(0, slash) : '/';
  const name = file.slice(slash + 1);
  const temporary = /^\..+\.\d+\.part$/.test(name);
  const saving = doing === 'save';
  switch (code) {
    case 'EROFS':
      return `The folder ${folder} is read-only, so the deck cannot be saved there.`;
    case 'EACCES':
    case 'EPERM':
      return saving || temporary
        ? `You do not have permission to write in the folder ${folder}.`
        : `You do not have permission to read ${file}.`;
    case 'ENOENT':
      return saving || temporary
        ? `The folder ${folder} is not there any more: it was moved or deleted while the deck was open.`
        : `The deck's file ${file} is not there any more: it was moved or deleted while the deck was open.`;
    case 'ENOSPC':
    case 'EDQUOT':
      return `The disk that holds ${folder} is full.`;
    case 'EISDIR':
      return `${file} is a folder, not a deck's file.`;
    default:
      return temporary ? `The deck could not be saved in the folder ${folder} (${code}).` : raw;
  }
}
