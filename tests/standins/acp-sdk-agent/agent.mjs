#!/usr/bin/env node
// A coding agent built on the official Agent Client Protocol library
// (@agentclientprotocol/sdk, pinned in package-lock.json beside this file
// and installed by scripts/install-deps), over its standard streams. What
// it does in a turn is the prompt's text:
//
//   chunks N     N reply chunks "0 ", "1 ", …, then "end_turn"
//   big BYTES    one reply chunk of BYTES letters, then "end_turn"
//   ask          asks to run a tool (options "yes" and "no"), tells the
//                answer in a chunk "answer <outcome> <optionId>", "end_turn"
//   wait         a chunk "waiting", then nothing until the client cancels
//                the turn: "cancelled"
//   exit CODE    a chunk "leaving", then exits with CODE mid-turn
//
// Anything else is answered with one chunk "unknown" and "end_turn".
import { Readable, Writable } from 'node:stream';
import { agent, methods, ndJsonStream, PROTOCOL_VERSION } from '@agentclientprotocol/sdk';

let sessions = 0;
// The turns waiting for a cancel, by session id.
const waiting = new Map();

const text = (sessionId, chunk) => ({
  sessionId,
  update: { sessionUpdate: 'agent_message_chunk', content: { type: 'text', text: chunk } },
});

async function turn({ params, client }) {
  const { sessionId } = params;
  const words = params.prompt
    .filter((block) => block.type === 'text')
    .map((block) => block.text)
    .join(' ')
    .trim()
    .split(/\s+/);
  const say = (chunk) => client.notify(methods.client.session.update, text(sessionId, chunk));
  switch (words[0]) {
    case 'chunks': {
      const count = Number(words[1]);
      for (let i = 0; i < count; i++) await say(`${i} `);
      return { stopReason: 'end_turn' };
    }
    case 'big':
      await say('x'.repeat(Number(words[1])));
      return { stopReason: 'end_turn' };
    case 'ask': {
      const answer = await client.request(methods.client.session.requestPermission, {
        sessionId,
        toolCall: { toolCallId: 'call-1', title: 'Read notes', kind: 'read', status: 'pending' },
        options: [
          { optionId: 'yes', name: 'Allow', kind: 'allow_once' },
          { optionId: 'no', name: 'Reject', kind: 'reject_once' },
        ],
      });
      const { outcome } = answer;
      await say(`answer ${outcome.outcome} ${outcome.optionId ?? ''}`.trim());
      return { stopReason: 'end_turn' };
    }
    case 'wait': {
      const cancelled = new Promise((resolve) => waiting.set(sessionId, resolve));
      await say('waiting');
      return cancelled;
    }
    case 'exit':
      // Each chunk is in the pipe once its promise settles.
      await say('leaving');
      process.exit(Number(words[1]));
      break;
    default:
      await say('unknown');
      return { stopReason: 'end_turn' };
  }
  return { stopReason: 'end_turn' };
}

const app = agent({ name: 'quillora-test-sdk-agent' })
  .onRequest(methods.agent.initialize, () => ({
    protocolVersion: PROTOCOL_VERSION,
    agentCapabilities: {},
    agentInfo: { name: 'sdk-agent', title: 'Library agent', version: '1.0.0' },
  }))
  .onRequest(methods.agent.session.new, () => ({ sessionId: `sdk-session-${++sessions}` }))
  .onRequest(methods.agent.session.prompt, turn)
  .onNotification(methods.agent.session.cancel, ({ params }) => {
    const resolve = waiting.get(params.sessionId);
    waiting.delete(params.sessionId);
    if (resolve) resolve({ stopReason: 'cancelled' });
  });

const connection = app.connect(ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin)));
// The end of its input ends it, as the client expects of an agent.
await connection.closed;
process.exit(0);
