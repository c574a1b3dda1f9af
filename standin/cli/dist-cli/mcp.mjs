// "mcp": a stand-in MCP stdio server (newline-delimited JSON-RPC 2.0 on
// standard input and output). It passes an agent's tool calls to the
// desktop application's agent bridge: the "token" file and the "app.sock"
// socket in the bridge folder, one JSON line per message.
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const kServerInfo = { name: 'quillora-mcp (stand-in)', version: '0.0.0-standin' };
const kProtocolVersion = '2024-11-05';

const kTools = [
  {
    name: 'vexa_list_documents',
    description: 'Lists the decks that Quillora windows share with AI agents.',
    inputSchema: { type: 'object', properties: {}, additionalProperties: false },
  },
  {
    name: 'vexa_get_document',
    description: 'Reads the text of a shared deck. Name it with "document" when several are shared.',
    inputSchema: {
      type: 'object',
      properties: { document: { type: 'string', description: 'The document value vexa_list_documents gives.' } },
      additionalProperties: false,
    },
  },
];

export function bridgeFolder(env = process.env) {
  if (env.VEXA_APP_MCP_DIR) return env.VEXA_APP_MCP_DIR;
  const home = env.HOME || os.homedir();
  return path.join(home, 'Library', 'Application Support', 'com.quillora.desktop', 'mcp');
}

// One connection to the bridge; requests go one at a time, each answered by
// one line in order.
class Bridge {
  constructor(folder, clientName) {
    this.folder = folder;
    this.clientName = clientName;
    this.socket = null;
    this.buffered = '';
    this.waiting = [];
    this.nextId = 1;
  }

  // A socket address holds 107 bytes of path; a deeper folder (a long home
  // folder) is reached through the magic link of its own descriptor, kept
  // open until the connection is made.
  socketAddress() {
    const full = path.join(this.folder, 'app.sock');
    if (Buffer.byteLength(full) < 108) return { path: full, release: () => undefined };
    const fd = fs.openSync(this.folder, fs.constants.O_RDONLY | fs.constants.O_DIRECTORY);
    return { path: `/proc/self/fd/${fd}/app.sock`, release: () => fs.closeSync(fd) };
  }

  async connect() {
    if (this.socket) return;
    let token;
    try {
      token = fs.readFileSync(path.join(this.folder, 'token'), 'utf8');
    } catch (error) {
      throw new Error(`Quillora is not running (no agent bridge token in ${this.folder}: ${error.code || error.message})`);
    }
    const address = this.socketAddress();
    const socket = net.createConnection({ path: address.path });
    await new Promise((resolve, reject) => {
      socket.once('connect', resolve);
      socket.once('error', (error) => reject(new Error(`Quillora's agent bridge is not reachable: ${error.code || error.message}`)));
    }).finally(address.release);
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => this.receive(chunk));
    socket.on('error', () => undefined);
    socket.on('close', () => this.closed());
    this.socket = socket;
    const hello = await this.exchange({ token, clientName: this.clientName });
    if (!hello || hello.ok !== true) {
      this.socket.destroy();
      this.socket = null;
      const why = hello && hello.message ? hello.message : hello && hello.reason ? hello.reason : 'no answer';
      throw new Error(`Quillora refused this agent: ${why}`);
    }
  }

  receive(chunk) {
    this.buffered += chunk;
    for (let end = this.buffered.indexOf('\n'); end >= 0; end = this.buffered.indexOf('\n')) {
      const line = this.buffered.slice(0, end);
      this.buffered = this.buffered.slice(end + 1);
      const next = this.waiting.shift();
      if (!next) continue;
      try {
        next.resolve(JSON.parse(line));
      } catch (error) {
        next.reject(new Error(`the agent bridge sent a line that is not JSON: ${error.message}`));
      }
    }
  }

  closed() {
    this.socket = null;
    this.buffered = '';
    for (const next of this.waiting.splice(0)) next.reject(new Error('Quillora closed the agent bridge connection'));
  }

  exchange(message) {
    if (!this.socket) return Promise.reject(new Error('Quillora closed the agent bridge connection'));
    return new Promise((resolve, reject) => {
      this.waiting.push({ resolve, reject });
      this.socket.write(`${JSON.stringify(message)}\n`);
    });
  }

  // The result of one bridge request.
  async request(method, params) {
    await this.connect();
    const reply = await this.exchange({ id: this.nextId++, method, params });
    if (reply && typeof reply === 'object' && 'result' in reply) return reply.result;
    throw new Error(`the agent bridge answered ${JSON.stringify(reply)}`);
  }

  close() {
    if (this.socket) this.socket.end();
  }
}

function textResult(value, isError) {
  const text = typeof value === 'string' ? value : JSON.stringify(value, null, 2);
  return { content: [{ type: 'text', text }], isError };
}

export async function mcp(_args, { input = process.stdin, output = process.stdout, env = process.env } = {}) {
  let bridge = null;
  let clientName = 'Unknown AI client';
  const reply = (message) => output.write(`${JSON.stringify({ jsonrpc: '2.0', ...message })}\n`);
  const bridgeFor = () => {
    bridge ??= new Bridge(bridgeFolder(env), clientName);
    return bridge;
  };

  const handle = async (message) => {
    const { id, method, params } = message;
    switch (method) {
      case 'initialize':
        if (typeof params?.clientInfo?.name === 'string') clientName = params.clientInfo.name;
        return {
          protocolVersion: typeof params?.protocolVersion === 'string' ? params.protocolVersion : kProtocolVersion,
          capabilities: { tools: {} },
          serverInfo: kServerInfo,
          instructions: 'A stand-in for the Quillora MCP server: it reaches the decks that Quillora windows share.',
        };
      case 'ping':
        return {};
      case 'tools/list':
        try {
          await bridgeFor().request('tools/list', {});
        } catch (error) {
          throw { code: -32000, message: error.message };
        }
        return { tools: kTools };
      case 'tools/call': {
        const name = params?.name;
        if (typeof name !== 'string') throw { code: -32602, message: 'tools/call needs a tool name' };
        try {
          const result = await bridgeFor().request(name, params.arguments ?? {});
          return textResult(result, Boolean(result && result.ok === false));
        } catch (error) {
          return textResult(error.message, true);
        }
      }
      default:
        if (id === undefined) return undefined;
        throw { code: -32601, message: `Method not found: ${method}` };
    }
  };

  const lines = readline.createInterface({ input, crlfDelay: Infinity });
  for await (const line of lines) {
    if (!line.trim()) continue;
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      reply({ id: null, error: { code: -32700, message: 'Parse error' } });
      continue;
    }
    const isRequest = message && typeof message === 'object' && message.id !== undefined && message.id !== null;
    try {
      const result = await handle(message ?? {});
      if (isRequest) reply({ id: message.id, result: result ?? {} });
    } catch (error) {
      if (isRequest) reply({ id: message.id, error: { code: error.code ?? -32603, message: error.message ?? String(error) } });
    }
  }
  if (bridge) bridge.close();
  return 0;
}
