// Command dispatcher of the stand-in command-line tool. Only "serve" is
// implemented; the other commands the desktop application uses answer with
// a clear failure until they are written.
import { serve } from './serve.mjs';

const kUsage = 'usage: quillora serve <document> --port <port> [--no-browser]';

export async function main(argv) {
  const [command, ...rest] = argv;
  switch (command) {
    case 'serve':
      return serve(rest);
    case 'import':
    case '__desktop-speech':
    case 'mcp':
      process.stderr.write(`quillora (stand-in): "${command}" is not available in this stand-in yet\n`);
      return 1;
    default:
      process.stderr.write(`${kUsage}\n`);
      return 2;
  }
}
