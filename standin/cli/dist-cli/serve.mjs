// "serve": the session host of one document. It serves the built web
// interface (dist/) and the document over 127.0.0.1, prints the page address
// with a fresh session key on standard output and keeps serving. Ending at the
// end of standard input is the host script's job (host/session-host.mjs).
import { isUtf8 } from 'node:buffer';
import { createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { writeReplacing } from './replace.mjs';

const kRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const kDist = path.join(kRoot, 'dist');
const kMaxBody = 64 * 1024 * 1024;

const kTypes = new Map([
  ['.html', 'text/html; charset=utf-8'],
  ['.js', 'text/javascript; charset=utf-8'],
  ['.mjs', 'text/javascript; charset=utf-8'],
  ['.css', 'text/css; charset=utf-8'],
  ['.json', 'application/json'],
  ['.webmanifest', 'application/manifest+json'],
  ['.svg', 'image/svg+xml'],
  ['.png', 'image/png'],
  ['.jpg', 'image/jpeg'],
  ['.jpeg', 'image/jpeg'],
  ['.gif', 'image/gif'],
  ['.ico', 'image/x-icon'],
  ['.woff', 'font/woff'],
  ['.woff2', 'font/woff2'],
  ['.txt', 'text/plain; charset=utf-8'],
  ['.vexa', 'text/plain; charset=utf-8'],
  ['.md', 'text/plain; charset=utf-8'],
]);

function parseArgs(argv) {
  let document;
  let port;
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === '--port') {
      port = argv[i + 1];
      i += 1;
    } else if (arg === '--no-browser') {
      // The desktop application shows the page itself.
    } else if (document === undefined) {
      document = arg;
    } else {
      throw new Error(`unexpected argument ${JSON.stringify(arg)}`);
    }
  }
  if (document === undefined) throw new Error('no document given');
  if (!/^[0-9]+$/.test(port ?? '') || Number(port) > 65535) {
    throw new Error(`invalid port ${JSON.stringify(port)}`);
  }
  return { document: path.resolve(document), port: Number(port) };
}

// Resolves a URL path below `folder`; null for anything that would leave it.
function below(folder, urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  if (decoded.includes('\0')) return null;
  const target = path.resolve(folder, `.${path.posix.normalize(`/${decoded}`)}`);
  const base = path.resolve(folder);
  return target === base || target.startsWith(`${base}${path.sep}`) ? target : null;
}

function send(res, status, type, body, extra = {}) {
  res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', ...extra });
  res.end(body);
}

function sendText(res, status, text) {
  send(res, status, 'text/plain; charset=utf-8', `${text}\n`);
}

function sendFile(res, file, method) {
  fs.stat(file, (statError, stat) => {
    if (statError || !stat.isFile()) {
      sendText(res, 404, 'Not found');
      return;
    }
    const type = kTypes.get(path.extname(file).toLowerCase()) ?? 'application/octet-stream';
    if (method === 'HEAD') {
      send(res, 200, type, undefined, { 'Content-Length': stat.size });
      return;
    }
    fs.readFile(file, (readError, data) => {
      if (readError) sendText(res, 500, readError.message);
      else send(res, 200, type, data);
    });
  });
}

function readBody(req, done) {
  const chunks = [];
  let size = 0;
  req.on('data', (chunk) => {
    size += chunk.length;
    if (size > kMaxBody) {
      req.destroy();
      return;
    }
    chunks.push(chunk);
  });
  req.on('end', () => done(Buffer.concat(chunks)));
}

// What the page compares to know whether the file is still the one it read:
// a digest of its bytes, as an entity tag.
function versionOf(data) {
  return `"${createHash('sha256').update(data).digest('hex')}"`;
}

// A deck that moved or was deleted under the window is not a deck that
// changed: the page says so, and offers to save its edits elsewhere.
function isGone(error) {
  return error?.code === 'ENOENT' || error?.code === 'ENOTDIR';
}

function sendGone(res, session) {
  sendText(res, 410, `The deck ${session.document} is no longer there: it was moved or deleted.`);
}

function documentRoute(req, res, session) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const key = req.headers['x-vexa-session'] ?? url.searchParams.get('key');
  if (key !== session.key) {
    sendText(res, 403, 'Wrong or missing session key');
    return;
  }
  if (req.method === 'GET') {
    fs.readFile(session.document, (error, data) => {
      if (isGone(error)) {
        sendGone(res, session);
        return;
      }
      if (error) {
        sendText(res, 500, error.message);
        return;
      }
      const version = versionOf(data);
      send(res, 200, 'application/json', JSON.stringify({
        path: session.document,
        name: path.basename(session.document),
        text: data.toString('utf8'),
        version,
        // Bytes that are not UTF-8 show replaced in the text: writing the
        // text back would lose them.
        utf8: isUtf8(data),
      }), { ETag: version });
    });
  } else if (req.method === 'PUT') {
    // Tests stand in for a slow disk with VEXA_STANDIN_WRITE_DELAY_MS.
    const delay = Number(process.env.VEXA_STANDIN_WRITE_DELAY_MS) || 0;
    readBody(req, (body) => setTimeout(() => {
      // A write based on an older read would undo what another program
      // wrote since: refused, the file left as it is. The version is
      // taken from the very file the write replaces.
      const expected = req.headers['if-match'];
      const refusal = (status, text) => Object.assign(new Error(text), { status });
      const check = expected !== undefined && expected !== '*' ? (bytes) => {
        if (bytes === null) throw refusal(410);
        if (bytes === undefined || versionOf(bytes) !== expected) {
          throw refusal(412, 'The deck changed on disk since this window read it.');
        }
      } : undefined;
      try {
        writeReplacing(session.document, body, check);
        send(res, 204, 'text/plain', undefined, { ETag: versionOf(body) });
      } catch (error) {
        if (error.status === 410) sendGone(res, session);
        else sendText(res, error.status ?? 500, error.message);
      }
    }, delay));
  } else {
    sendText(res, 405, 'Method not allowed');
  }
}

// Tells each listening page when the document's file changes, whoever
// changed it, as server-sent events "changed". The folder is watched, not
// the file: an editor that saves through a new file and a rename replaces
// the file itself.
function watchRoute(req, res, session) {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.searchParams.get('key') !== session.key) {
    sendText(res, 403, 'Wrong or missing session key');
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
  res.write(': watching\n\n');
  session.watchers.add(res);
  req.on('close', () => session.watchers.delete(res));
}

function watchDocument(session) {
  const name = path.basename(session.document);
  let timer = null;
  const tell = () => {
    timer = null;
    for (const res of session.watchers) res.write('event: changed\ndata: {}\n\n');
  };
  try {
    fs.watch(path.dirname(session.document), (_event, changed) => {
      // A change of our own hidden sibling is not one of the file.
      if (changed !== null && changed !== name) return;
      // One event for a burst of writes.
      if (timer === null) timer = setTimeout(tell, 50);
    }).on('error', () => undefined);
  } catch (error) {
    process.stderr.write(`quillora serve: cannot watch ${session.document}: ${error.message}\n`);
  }
}

// Test scenario pages: files of the folder named by VEXA_STANDIN_PAGES under
// /__pages/, and POST /__pages/results/<name> stores a page's report as
// <folder>/results/<name> for the test to read.
function pagesRoute(req, res, pages, rest) {
  if (!pages) {
    sendText(res, 404, 'No scenario pages');
    return;
  }
  const result = /^results\/([A-Za-z0-9._-]{1,100})$/.exec(rest);
  if (req.method === 'POST' && result && !result[1].startsWith('.')) {
    readBody(req, (body) => {
      try {
        const folder = path.join(pages, 'results');
        fs.mkdirSync(folder, { recursive: true });
        writeReplacing(path.join(folder, result[1]), body);
        send(res, 204, 'text/plain', undefined, { 'Access-Control-Allow-Origin': '*' });
      } catch (error) {
        sendText(res, 500, error.message);
      }
    });
    return;
  }
  const file = below(pages, rest);
  if ((req.method !== 'GET' && req.method !== 'HEAD') || !file) {
    sendText(res, 404, 'Not found');
    return;
  }
  sendFile(res, file, req.method);
}

function handle(req, res, session) {
  const pathname = new URL(req.url, 'http://127.0.0.1').pathname;
  if (pathname === '/__vexa/document') {
    documentRoute(req, res, session);
  } else if (pathname === '/__vexa/document/events') {
    watchRoute(req, res, session);
  } else if (pathname.startsWith('/__pages/')) {
    pagesRoute(req, res, session.pages, pathname.slice('/__pages/'.length));
  } else if (req.method !== 'GET' && req.method !== 'HEAD') {
    sendText(res, 405, 'Method not allowed');
  } else {
    const file = below(kDist, pathname === '/' ? 'index.html' : pathname.slice(1));
    // dist/ is the web interface's source folder: its build file is not part of it.
    if (!file || file === path.join(kDist, 'CMakeLists.txt')) sendText(res, 404, 'Not found');
    else sendFile(res, file, req.method);
  }
}

export function serve(argv) {
  let options;
  try {
    options = parseArgs(argv);
  } catch (error) {
    process.stderr.write(`quillora serve: ${error.message}\n`);
    return 2;
  }
  try {
    if (!fs.statSync(options.document).isFile()) throw new Error('not a file');
  } catch (error) {
    process.stderr.write(`quillora serve: cannot open ${options.document}: ${error.message}\n`);
    return 1;
  }
  const pagesValue = process.env.VEXA_STANDIN_PAGES;
  const session = {
    document: options.document,
    key: randomBytes(32).toString('hex'),
    pages: pagesValue ? path.resolve(pagesValue) : null,
    watchers: new Set(),
  };
  watchDocument(session);
  const start = process.env.VEXA_STANDIN_START;
  const pagePath = session.pages && start ? `/__pages/${encodeURIComponent(start)}` : '/';

  const server = http.createServer((req, res) => handle(req, res, session));
  server.on('error', (error) => {
    process.stderr.write(`quillora serve: cannot listen on 127.0.0.1:${options.port}: ${error.message}\n`);
    process.exit(1);
  });
  // Port 0 lets the system choose one (for tests); the address names it.
  server.listen(options.port, '127.0.0.1', () => {
    const { port } = server.address();
    process.stderr.write(`quillora serve: serving ${options.document}\n`);
    process.stdout.write(`Quillora session host (stand-in) on port ${port}\n`);
    process.stdout.write(`http://127.0.0.1:${port}${pagePath}#vexa-session=${session.key}\n`);
  });
  return undefined;
}
