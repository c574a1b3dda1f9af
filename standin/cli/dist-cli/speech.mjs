// The stand-in speech engine: `quillora __desktop-speech <config> <cache>`.
// Reads one JSON request line, writes one JSON reply line ({"result": ...}
// or {"error": {"message": ...}}) and ends with status 0. A further line
// feed, the end of its input, SIGTERM, SIGINT or SIGHUP while it works means
// cancel: it kills what it started, removes what it was writing and ends. Speech comes from espeak-ng; each WAV is
// cached by a hash of its text and settings. "encode-media" narrates a
// rehearsal and encodes it with the encoder (ffmpeg) it is given.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { writeReplacing } from './replace.mjs';

const kDefaults = { voice: 'en-us', rate: 175 };
const kRateRange = [80, 450];
const kSettingsFile = 'speech-settings.json';

class EngineError extends Error {}

// What the engine started, so a cancel can end it, and the files and
// folders it is writing, so no way out leaves one behind.
const children = new Set();
const leftovers = new Set();
let sequence = 0;

function removeLeftovers() {
  for (const leftover of leftovers) fs.rmSync(leftover, { force: true, recursive: true });
  leftovers.clear();
}

let cancelling = false;

// Kills what the engine started and, once those are gone (so none writes
// again), removes what it was writing; then ends.
async function cancel() {
  if (cancelling) return;
  cancelling = true;
  const ended = [...children].map((child) => new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve();
    else child.once('exit', resolve);
  }));
  for (const child of children) {
    try {
      child.kill('SIGKILL');
    } catch {
      // already gone
    }
  }
  await Promise.race([Promise.all(ended), new Promise((resolve) => setTimeout(resolve, 1000))]);
  try {
    removeLeftovers();
  } finally {
    process.exit(1);
  }
}

// A stop asked by a signal is a cancel too.
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, cancel);

// A folder of its own in the temporary folder (the application gives each
// exchange a private one), removed on every way out.
function scratchFolder() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quillora-speech-'));
  leftovers.add(folder);
  return folder;
}

function dropScratch(folder) {
  fs.rmSync(folder, { force: true, recursive: true });
  leftovers.delete(folder);
}

// Moves `from` to `to` in one step; across file systems through a hidden
// sibling of `to`, so a reader never sees half a file.
function moveInto(from, to) {
  try {
    fs.renameSync(from, to);
    return;
  } catch (error) {
    if (error.code !== 'EXDEV') throw error;
  }
  const staging = path.join(path.dirname(to), `.speech.${process.pid}.${(sequence += 1)}.tmp`);
  leftovers.add(staging);
  try {
    fs.copyFileSync(from, staging);
    fs.renameSync(staging, to);
  } finally {
    fs.rmSync(staging, { force: true });
    leftovers.delete(staging);
  }
}

// Where a child keeps its runtime files. Without a runtime folder in the
// environment, the sound library of espeak-ng and ffmpeg makes one of its
// own in the temporary folder and never removes it; such a child gets a
// private one instead, removed with the child's other leftovers.
function runtimeEnvironment() {
  if (process.env.XDG_RUNTIME_DIR || process.env.PULSE_RUNTIME_PATH) return { env: process.env, folder: null };
  const folder = scratchFolder();
  return { env: { ...process.env, XDG_RUNTIME_DIR: folder }, folder };
}

// Runs `program` with `args`, feeding `input`; resolves with its standard
// output, rejects with a readable message.
function execute(program, args, input = null, cwd = undefined) {
  return new Promise((resolve, reject) => {
    const runtime = runtimeEnvironment();
    const done = () => {
      children.delete(child);
      if (runtime.folder) dropScratch(runtime.folder);
    };
    const child = spawn(program, args, {
      cwd, env: runtime.env, stdio: [input === null ? 'ignore' : 'pipe', 'pipe', 'pipe'],
    });
    children.add(child);
    const out = [];
    const err = [];
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => err.push(chunk));
    child.on('error', (error) => {
      done();
      const hint = error.code === 'ENOENT' ? ` (is ${program} installed? see scripts/install-deps)` : '';
      reject(new EngineError(`${program} could not start: ${error.message}${hint}`));
    });
    child.on('close', (code, signal) => {
      done();
      if (code === 0) return resolve(Buffer.concat(out));
      const said = Buffer.concat(err).toString('utf8').trim();
      reject(new EngineError(`${program} failed (${signal || `exit status ${code}`})${said ? `: ${said}` : ''}`));
    });
    if (input !== null) {
      child.stdin.on('error', () => {}); // a program that ends early reports through its status
      child.stdin.end(input);
    }
  });
}

async function voices() {
  const listing = (await execute('espeak-ng', ['--voices'])).toString('utf8').split('\n').slice(1);
  const names = listing.map((line) => line.trim().split(/\s+/)[1]).filter(Boolean);
  return [...new Set(names)].sort();
}

function readSettings(configDir) {
  try {
    const stored = JSON.parse(fs.readFileSync(path.join(configDir, kSettingsFile), 'utf8'));
    return checked(stored, kDefaults);
  } catch {
    return { ...kDefaults };
  }
}

// `given` over `base`, each member checked; unknown members are ignored.
function checked(given, base) {
  const settings = { ...base };
  if (given === null || given === undefined) return settings;
  if (typeof given !== 'object' || Array.isArray(given)) throw new EngineError('settings must be an object');
  if (given.voice !== undefined) {
    if (typeof given.voice !== 'string' || !/^[A-Za-z0-9_+-]{1,64}$/.test(given.voice)) {
      throw new EngineError('voice must be a voice name such as "en" or "de"');
    }
    settings.voice = given.voice;
  }
  if (given.rate !== undefined) {
    if (!Number.isFinite(given.rate) || given.rate < kRateRange[0] || given.rate > kRateRange[1]) {
      throw new EngineError(`rate must be a number of words per minute from ${kRateRange[0]} to ${kRateRange[1]}`);
    }
    settings.rate = Math.round(given.rate);
  }
  return settings;
}

function writeSettings(file, bytes) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  writeReplacing(file, bytes);
}

// The format and sound data of a PCM WAV file.
function wavParts(bytes) {
  if (bytes.length < 12 || bytes.toString('ascii', 0, 4) !== 'RIFF' || bytes.toString('ascii', 8, 12) !== 'WAVE') {
    throw new EngineError('espeak-ng wrote no WAV file');
  }
  let format = null;
  let offset = 12;
  while (offset + 8 <= bytes.length) {
    const id = bytes.toString('ascii', offset, offset + 4);
    const size = bytes.readUInt32LE(offset + 4);
    if (id === 'fmt ') format = bytes.subarray(offset + 8, offset + 8 + size);
    if (id === 'data' && format) return { format, data: bytes.subarray(offset + 8, Math.min(bytes.length, offset + 8 + size)) };
    offset += 8 + size + (size % 2);
  }
  throw new EngineError('espeak-ng wrote a WAV file without sound data');
}

// One WAV file of `format` holding `data`.
function wavFile(format, data) {
  const header = Buffer.alloc(12 + 8 + format.length + 8);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(header.length - 8 + data.length, 4);
  header.write('WAVE', 8, 'ascii');
  header.write('fmt ', 12, 'ascii');
  header.writeUInt32LE(format.length, 16);
  format.copy(header, 20);
  header.write('data', 20 + format.length, 'ascii');
  header.writeUInt32LE(data.length, 24 + format.length);
  return Buffer.concat([header, data]);
}

// espeak-ng's own format: PCM, one channel, 22,050 samples of 16 bits a second.
function silentFormat() {
  const format = Buffer.alloc(16);
  format.writeUInt16LE(1, 0);
  format.writeUInt16LE(1, 2);
  format.writeUInt32LE(22050, 4);
  format.writeUInt32LE(44100, 8);
  format.writeUInt16LE(2, 12);
  format.writeUInt16LE(16, 14);
  return format;
}

// Milliseconds of sound in a PCM WAV file.
function wavDuration(bytes) {
  if (bytes.length < 12 || bytes.toString('ascii', 0, 4) !== 'RIFF' || bytes.toString('ascii', 8, 12) !== 'WAVE') {
    throw new EngineError('espeak-ng wrote no WAV file');
  }
  let byteRate = 0;
  let offset = 12;
  while (offset + 8 <= bytes.length) {
    const id = bytes.toString('ascii', offset, offset + 4);
    const size = bytes.readUInt32LE(offset + 4);
    if (id === 'fmt ') byteRate = bytes.readUInt32LE(offset + 16);
    if (id === 'data' && byteRate > 0) {
      const data = Math.min(size, bytes.length - offset - 8);
      return Math.round((data * 1000) / byteRate);
    }
    offset += 8 + size + (size % 2);
  }
  throw new EngineError('espeak-ng wrote a WAV file without sound data');
}

// Milliseconds an MP4 or M4A file plays, as its movie header ("moov",
// "mvhd") states it: what the encoder made may be longer than the
// narration (a frame shown to its end, the audio encoder's padding). Reads
// only the box headers it walks past, however large the file.
function mediaDuration(file) {
  const fd = fs.openSync(file, 'r');
  try {
    const size = fs.fstatSync(fd).size;
    const read = (offset, length) => {
      const bytes = Buffer.alloc(length);
      return fs.readSync(fd, bytes, 0, length, offset) === length ? bytes : null;
    };
    // The box of `type` among those in [start, end).
    const find = (type, start, end) => {
      for (let offset = start; offset + 8 <= end;) {
        const head = read(offset, Math.min(16, end - offset));
        if (head === null) return null;
        let length = head.readUInt32BE(0);
        let body = offset + 8;
        if (length === 1) {
          if (head.length < 16) return null;
          length = Number(head.readBigUInt64BE(8));
          body += 8;
        } else if (length === 0) {
          length = end - offset;
        }
        if (length < body - offset || offset + length > end) return null;
        if (head.toString('latin1', 4, 8) === type) return { body, end: offset + length };
        offset += length;
      }
      return null;
    };
    const movie = find('moov', 0, size);
    const header = movie && find('mvhd', movie.body, movie.end);
    const fields = header && read(header.body, Math.min(32, header.end - header.body));
    if (!fields || fields.length < 20) throw new EngineError(`${path.basename(file)} has no movie header`);
    const wide = fields[0] === 1;
    if (wide && fields.length < 32) throw new EngineError(`${path.basename(file)} has no movie header`);
    const timescale = fields.readUInt32BE(wide ? 20 : 12);
    const duration = wide ? Number(fields.readBigUInt64BE(24)) : fields.readUInt32BE(16);
    if (timescale === 0) throw new EngineError(`${path.basename(file)} has a movie header without a time scale`);
    return Math.round((duration * 1000) / timescale);
  } finally {
    fs.closeSync(fd);
  }
}

function textOf(item, what) {
  if (item === null || typeof item !== 'object' || typeof item.text !== 'string') {
    throw new EngineError(`each of ${what} needs a "text" string`);
  }
  return item.text;
}

function listOf(value, what) {
  if (!Array.isArray(value)) throw new EngineError(`"${what}" must be a list`);
  return value;
}

function dataUrl(bytes) {
  return `data:audio/wav;base64,${bytes.toString('base64')}`;
}

class Engine {
  constructor(configDir, cacheDir) {
    this.configDir = configDir;
    this.cacheDir = cacheDir;
  }

  cacheKey(text, settings) {
    return createHash('sha256').update(JSON.stringify([text, settings.voice, settings.rate])).digest('hex');
  }

  cacheFile(key) {
    return path.join(this.cacheDir, `${key}.wav`);
  }

  // Speaks `text` into a WAV file and reads it back; the file is kept at
  // `file` when given (spoken in the scratch folder, then moved), else
  // removed.
  async speak(text, settings, file = null) {
    const scratch = scratchFolder();
    const staging = path.join(scratch, 'speech.wav');
    try {
      await execute('espeak-ng', ['--stdin', '-w', staging, '-v', settings.voice, '-s', String(settings.rate)], text);
      // A text with nothing to say makes espeak-ng write no file at all.
      if (!fs.existsSync(staging)) fs.writeFileSync(staging, wavFile(silentFormat(), Buffer.alloc(0)));
      const bytes = fs.readFileSync(staging);
      wavDuration(bytes);
      if (file) {
        fs.mkdirSync(path.dirname(file), { recursive: true });
        moveInto(staging, file);
      }
      return bytes;
    } finally {
      dropScratch(scratch);
    }
  }

  // The WAV for `text`, from the cache or freshly spoken into it.
  async cachedSpeech(text, settings) {
    const key = this.cacheKey(text, settings);
    const file = this.cacheFile(key);
    try {
      return { key, bytes: fs.readFileSync(file) };
    } catch {
      return { key, bytes: await this.speak(text, settings, file) };
    }
  }

  async settings() {
    return { ...readSettings(this.configDir), voices: await voices() };
  }

  async configure(request) {
    const settings = checked(request.settings, readSettings(this.configDir));
    const known = await voices();
    if (!known.includes(settings.voice)) throw new EngineError(`espeak-ng has no voice "${settings.voice}"`);
    writeSettings(path.join(this.configDir, kSettingsFile), `${JSON.stringify(settings)}\n`);
    return settings;
  }

  async test(request) {
    if (typeof request.text !== 'string') throw new EngineError('"text" must be a string');
    const bytes = await this.speak(request.text, checked(request.settings, readSettings(this.configDir)));
    return { durationMs: wavDuration(bytes), audio: dataUrl(bytes) };
  }

  async measure(request) {
    const settings = readSettings(this.configDir);
    const pages = [];
    let totalMs = 0;
    for (const page of listOf(request.pages, 'pages')) {
      const { bytes } = await this.cachedSpeech(textOf(page, 'pages'), settings);
      const durationMs = wavDuration(bytes);
      pages.push({ durationMs });
      totalMs += durationMs;
    }
    return { pages, totalMs };
  }

  async synthesize(request) {
    const settings = readSettings(this.configDir);
    const parts = [];
    for (const part of listOf(request.parts, 'parts')) {
      const { key, bytes } = await this.cachedSpeech(textOf(part, 'parts'), settings);
      parts.push({ key, durationMs: wavDuration(bytes), audio: dataUrl(bytes) });
    }
    return { parts };
  }

  async cached(request) {
    const settings = readSettings(this.configDir);
    return {
      parts: listOf(request.parts, 'parts').map((part) =>
        fs.existsSync(this.cacheFile(this.cacheKey(textOf(part, 'parts'), settings)))),
    };
  }

  cacheEntries() {
    try {
      return fs.readdirSync(this.cacheDir).filter((name) => name.endsWith('.wav') && !name.startsWith('.'));
    } catch {
      return [];
    }
  }

  async cacheSize() {
    let bytes = 0;
    const entries = this.cacheEntries();
    for (const name of entries) bytes += fs.statSync(path.join(this.cacheDir, name)).size;
    return { bytes, files: entries.length };
  }

  async clearCache() {
    let removed = 0;
    for (const name of this.cacheEntries()) {
      fs.rmSync(path.join(this.cacheDir, name), { force: true });
      removed += 1;
    }
    return { removed };
  }

  // Speaks each page's text ("speed" multiplies the rate), joins the
  // narration and encodes it with the given encoder into "output.{format}"
  // in the export's folder: for "mp4" over the page images "page-{n}.png"
  // (a page without one shows the previous one), for "m4a" alone.
  async encodeMedia(request) {
    const { folder, encoder, format, speed } = request;
    if (typeof folder !== 'string' || !path.isAbsolute(folder)) throw new EngineError('"folder" must be an absolute path');
    if (typeof encoder !== 'string' || !path.isAbsolute(encoder)) throw new EngineError('"encoder" must be an absolute path');
    if (format !== 'mp4' && format !== 'm4a') throw new EngineError('"format" must be "mp4" or "m4a"');
    if (!Number.isFinite(speed) || speed <= 0) throw new EngineError('"speed" must be a positive number');
    const pages = listOf(request.pages, 'pages').map((page) => textOf(page, 'pages'));
    if (pages.length === 0) throw new EngineError('there are no pages to narrate');
    const stored = readSettings(this.configDir);
    const settings = { ...stored, rate: Math.min(900, Math.max(80, Math.round(stored.rate * speed))) };

    let format0 = null;
    const sounds = [];
    const durations = [];
    for (const text of pages) {
      const parts = wavParts(await this.speak(text, settings));
      format0 = format0 || parts.format;
      const byteRate = format0.readUInt32LE(8);
      const blockAlign = format0.readUInt16LE(12) || 1;
      // Every page stays on screen for at least half a second.
      const least = Math.ceil((byteRate / 2) / blockAlign) * blockAlign;
      const data = parts.data.length >= least ? parts.data : Buffer.concat([parts.data, Buffer.alloc(least - parts.data.length)]);
      sounds.push(data);
      durations.push((data.length * 1000) / byteRate);
    }
    fs.writeFileSync(path.join(folder, 'narration.wav'), wavFile(format0, Buffer.concat(sounds)));
    const output = `output.${format}`;
    const common = ['-nostdin', '-y', '-loglevel', 'error'];
    if (format === 'm4a') {
      await execute(encoder, [...common, '-i', 'narration.wav', '-c:a', 'aac', output], null, folder);
    } else {
      const frames = pages.map((_, index) => fs.existsSync(path.join(folder, `page-${index}.png`)) ? `page-${index}.png` : null);
      const first = frames.find(Boolean);
      if (!first) throw new EngineError('no page image was uploaded for the video');
      let shown = first;
      const lines = [];
      frames.forEach((frame, index) => {
        shown = frame || shown;
        lines.push(`file '${shown}'`, `duration ${(durations[index] / 1000).toFixed(3)}`);
      });
      lines.push(`file '${shown}'`); // the last duration only counts with the image repeated
      fs.writeFileSync(path.join(folder, 'frames.txt'), `${lines.join('\n')}\n`);
      await execute(encoder, [...common, '-f', 'concat', '-safe', '0', '-i', 'frames.txt', '-i', 'narration.wav',
        '-vf', 'scale=trunc(iw/2)*2:trunc(ih/2)*2', '-r', '25', '-c:v', 'libx264', '-pix_fmt', 'yuv420p',
        '-c:a', 'aac', '-shortest', output], null, folder);
    }
    // The file's own length, which is what the user will see played.
    return { durationMs: mediaDuration(path.join(folder, output)), pages: pages.length, format };
  }

  async handle(request) {
    if (request === null || typeof request !== 'object' || Array.isArray(request)) {
      throw new EngineError('the request must be a JSON object');
    }
    switch (request.operation) {
      case 'settings': return this.settings();
      case 'configure': return this.configure(request);
      case 'test': return this.test(request);
      case 'measure': return this.measure(request);
      case 'synthesize': return this.synthesize(request);
      case 'cached': return this.cached(request);
      case 'cache-size': return this.cacheSize();
      case 'clear-cache': return this.clearCache();
      case 'encode-media': return this.encodeMedia(request);
      default: throw new EngineError(`unknown operation ${JSON.stringify(request.operation)}`);
    }
  }
}

// Resolves with the first line of standard input; after it, a further line
// feed or the end of input cancels.
function firstLine() {
  return new Promise((resolve) => {
    let buffered = '';
    let line = null;
    process.stdin.setEncoding('utf8');
    process.stdin.on('data', (chunk) => {
      if (line !== null) {
        if (chunk.includes('\n')) cancel();
        return;
      }
      buffered += chunk;
      const end = buffered.indexOf('\n');
      if (end < 0) return;
      line = buffered.slice(0, end);
      if (buffered.slice(end + 1).includes('\n')) cancel();
      resolve(line);
    });
    process.stdin.on('end', () => {
      if (line === null) resolve(buffered);
      else cancel();
    });
  });
}

function reply(value) {
  if (cancelling) return; // nobody waits for it
  process.stdin.removeAllListeners('end');
  process.stdin.destroy();
  process.stdout.write(`${JSON.stringify(value)}\n`);
}

export async function speech(argv) {
  const [configDir, cacheDir] = argv;
  if (!configDir || !cacheDir || argv.length !== 2) {
    process.stderr.write('usage: quillora __desktop-speech <configuration folder> <cache folder>\n');
    return 2;
  }
  const line = await firstLine();
  let request;
  try {
    request = JSON.parse(line);
  } catch (error) {
    reply({ error: { message: `the request is not JSON: ${error.message}` } });
    return 0;
  }
  try {
    reply({ result: await new Engine(configDir, cacheDir).handle(request) });
  } catch (error) {
    if (!(error instanceof EngineError)) process.stderr.write(`${error.stack || error}\n`);
    reply({ error: { message: error.message } });
  }
  return 0;
}
