// Command dispatcher of the stand-in command-line tool. "serve", "mcp" and
// "__desktop-speech" are implemented; the other commands the desktop application uses answer
// with a clear failure until they are written.
import { mcp } from './mcp.mjs';
import { serve } from './serve.mjs';
import { speech } from './speech.mjs';

const kUsage = 'usage: quillora serve <document> --port <port> [--no-browser]';

export async function main(argv) {
  const [command, ...rest] = argv;
  switch (command) {
    case 'serve':
      return serve(rest);
    case 'mcp':
      return mcp(rest);
    case '__desktop-speech':
      return speech(rest);
    case 'import':
      process.stderr.write(`quillora (stand-in): "${command}" is not available in this stand-in yet\n`);
      return 1;
    default:
      process.stderr.write(`${kUsage}\n`);
      return 2;
  }
}
