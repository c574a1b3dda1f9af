// Session host script: runs the tool's "serve" for one document and ends the
// whole process when its standard input reaches end of file, which is how
// the desktop application asks a session to stop.
//   node host/session-host.mjs <tool script> serve <document> --port <port> --no-browser
import { createRequire } from 'node:module';
import path from 'node:path';

const [tool, ...args] = process.argv.slice(2);
if (!tool) {
  process.stderr.write('usage: session-host.mjs <tool script> serve <document> --port <port> --no-browser\n');
  process.exit(2);
}

process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();

// The tool reads its arguments from process.argv as if it had been started
// directly.
const script = path.resolve(tool);
process.argv = [process.argv[0], script, ...args];
createRequire(import.meta.url)(script);
