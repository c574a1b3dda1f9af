// The deck's file as the session host serves it: what the window read
// (its version, and whether its bytes were UTF-8), writes that are refused
// when the file changed since, news of changes whoever made them, and the
// native side's word on saves in flight for the quit and close hand-over.
import { insideDesktop, invoke, invokeQuietly } from './bridge.js';
import { explainFileError } from './messages.js';

export class ChangedOnDisk extends Error {
  constructor(message) {
    super(message);
    this.name = 'ChangedOnDisk';
  }
}

// The deck is no longer at its path (moved or deleted): nothing can be
// written over it, and the edits must go elsewhere.
export class DeckGone extends ChangedOnDisk {
  constructor(message) {
    super(message);
    this.name = 'DeckGone';
  }
}

// A save does not run while a Git pull of the deck's repository does, and
// a pull waits for the save: the native side holds them apart. Answers the
// save's ticket (0: nothing to hand back).
async function saveTurn() {
  return insideDesktop() ? invoke('desktop_save_begin') : 0;
}
function endTurn(ticket) {
  if (ticket) invokeQuietly('desktop_save_end', { ticket });
}

export function deckFile(key) {
  const address = `/__vexa/document?key=${encodeURIComponent(key)}`;
  // The version of the file the window's saved text stands for (or that the
  // user agreed to replace); null when the host does not tell versions.
  let version = null;
  let utf8 = true;
  let writing = Promise.resolve();
  let busy = 0;
  let keeping = false;
  // The deck's path, once read: a failure that names no file is about it.
  let deckPath = '';

  const tellHost = () => invokeQuietly('desktop_hand_over', { state: busy > 0 ? 'saving' : keeping ? 'keep' : 'settled' });
  // From its first word on, the native side waits for this page's answer
  // to "pagehide" at a quit or a close: the page listens from then on too.
  // Until the document view takes the hand-over (the deck is still being
  // read, or could not be read) there is nothing to save.
  let handOver = null;
  window.addEventListener('pagehide', () => {
    if (handOver) handOver();
    else file.answer('nothing-to-save');
  });
  tellHost();

  const file = {
    get version() { return version; },
    get utf8() { return utf8; },
    async read() {
      const response = await fetch(address, { cache: 'no-store' });
      if (response.status === 410) throw new DeckGone((await response.text()).trim());
      if (!response.ok) throw new Error(explainFileError(await response.text(), 'read') || `HTTP ${response.status}`);
      const doc = await response.json();
      if (typeof doc.path === 'string') deckPath = doc.path;
      return { ...doc, version: doc.version ?? null, utf8: doc.utf8 !== false };
    },
    // The window now stands on `doc` (read, or agreed to be replaced).
    standOn(doc) {
      version = doc.version ?? null;
      utf8 = doc.utf8 !== false;
    },
    // Writes `text` unless the file changed since the version the window
    // stands on (ChangedOnDisk); one write at a time, in order.
    write(text) {
      const run = async () => {
        const ticket = await saveTurn();
        let response;
        try {
          const headers = version ? { 'If-Match': version } : {};
          response = await fetch(address, { method: 'PUT', body: text, headers });
        } finally {
          endTurn(ticket);
        }
        if (response.status === 410) throw new DeckGone((await response.text()).trim());
        if (response.status === 412) throw new ChangedOnDisk((await response.text()).trim());
        if (!response.ok) throw new Error(explainFileError(await response.text(), 'save', deckPath));
        version = response.headers.get('ETag');
        utf8 = true;
      };
      const done = writing.then(run, run);
      writing = done.catch(() => undefined);
      return done;
    },
    // Resolves once the writes asked for so far have ended.
    settled: () => writing,
    // Keeps `text` in a new file beside the deck; its path.
    keepBeside: (text) => invoke('keep_unsaved_copy', { content: text }),
    // Runs `work` as a save the quit and close hand-over wait for.
    async during(work) {
      busy += 1;
      tellHost();
      try {
        return await work();
      } finally {
        busy -= 1;
        tellHost();
      }
    },
    // Edits that could not be written anywhere keep the window open through
    // a quit or close.
    keep(value) {
      keeping = value;
      tellHost();
    },
    get keeping() { return keeping; },
    // Takes the answer to "pagehide" from now on.
    onPageHide(answerer) {
      handOver = answerer;
    },
    // The answer to "pagehide": "nothing-to-save", or "saving" with the
    // text being written (the native side keeps it beside the deck should
    // the save not end in time) and then "saved" or "failed" (the edits
    // stay in the window). "saved" or "nothing-to-save" after "failed"
    // lets the quit or close that was called off go on.
    answer(word, content) {
      invokeQuietly('desktop_hand_over', content === undefined ? { state: word } : { state: word, content });
    },
    // Calls `onChange` when the file changes, whoever changed it.
    watch(onChange) {
      if (typeof EventSource !== 'function') return;
      const source = new EventSource(`/__vexa/document/events?key=${encodeURIComponent(key)}`);
      source.addEventListener('changed', () => onChange());
    },
  };
  return file;
}
