// What the page contract's scenarios share: the interface's folder (the
// runner's first argument), a recording bridge, and the page started as
// the web view starts it.
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { settle } from './dom.mjs';

export const webDir = process.argv[2];

// The page of a deck's session: the session host hands its deck to the key
// in the fragment.
export const SESSION_URL = 'http://127.0.0.1:41000/#vexa-session=00ab';

export function webFile(...parts) {
  return path.join(webDir, ...parts);
}

// One of the interface's own modules (web/app/NAME), loaded as the page
// loads it.
export function appModule(name) {
  return import(pathToFileURL(webFile('app', name)).href);
}

// A bridge that records every call and answers from `answers` (a value, or
// a function of the arguments; `reject` marks a refusal).
export function fakeBridge(answers = {}) {
  const calls = [];
  return {
    calls,
    invoke(command, args, options) {
      calls.push({ command, args, options });
      const answer = answers[command];
      if (answer && answer.reject !== undefined) return Promise.reject(answer.reject);
      return Promise.resolve(typeof answer === 'function' ? answer(args) : answer ?? null);
    },
    channel: () => 'ipc-channel:1',
    unchannel: () => undefined,
  };
}

// The session host of one deck: a read answers `name` with `text` at
// version "v1" (`utf8` false: bytes the page cannot show as they are); a
// write answers what `write` makes of its body.
export function hostDeck({ name, text, utf8 = true }, write) {
  globalThis.fetch = async (url, options = {}) => ((options.method ?? 'GET') === 'GET'
    ? { ok: true, status: 200, json: async () => ({ name, text, version: '"v1"', utf8 }) }
    : write(options.body));
}

export const commands = (bridge) => bridge.calls.map((call) => call.command);

export async function startPage() {
  await appModule('main.js');
  await settle();
}
