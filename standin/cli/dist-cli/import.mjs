// The stand-in importer: "vexa import <source> [-o <output>]".
//
// This is NOT the real importer. It turns Markdown, LaTeX Beamer and HTML
// slide files into a plain deck well enough to see the result (each heading
// or frame becomes a page), and for presentations and PDF files writes a
// small package (an uncompressed ZIP with "deck.vexa" and "info.json")
// holding one page that names the source. It says so on standard error.
//
// Without -o the deck text goes to standard output; with -o the package is
// written to the given file. Failures end with status 1 and a message on
// standard error.
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const kNotice = 'quillora stand-in importer: this is a stand-in, not the real importer\n';

function page(title, lines) {
  const body = lines.map((line) => line.trim()).filter((line) => line.length > 0);
  return ['+++', `[title: ${title}]`, ...body.map((line) => `[text: ${line}]`)].join('\n') + '\n';
}

function pagesFromMarkdown(text, fallbackTitle) {
  const pages = [];
  let current = null;
  for (const line of text.split(/\r?\n/)) {
    const heading = /^#{1,3}\s+(.*)$/.exec(line);
    if (heading) {
      if (current) pages.push(current);
      current = { title: heading[1].trim(), lines: [] };
    } else {
      if (!current) current = { title: fallbackTitle, lines: [] };
      current.lines.push(line);
    }
  }
  if (current) pages.push(current);
  return pages;
}

function pagesFromBeamer(text, fallbackTitle) {
  const pages = [];
  const frames = text.split(/\\begin\{frame\}/).slice(1);
  for (const frame of frames) {
    const body = frame.split(/\\end\{frame\}/)[0];
    const title = /\\frametitle\{([^}]*)\}/.exec(body) || /^\s*\{([^}]*)\}/.exec(body);
    const lines = body
      .replace(/\\frametitle\{[^}]*\}/, '')
      .split(/\r?\n/)
      .map((line) => line.replace(/\\item\s*/, '').replace(/\\[a-zA-Z]+(\{[^}]*\})?/g, ''));
    pages.push({ title: title ? title[1].trim() : fallbackTitle, lines });
  }
  return pages;
}

function pagesFromHtml(text, fallbackTitle) {
  const pages = [];
  const sections = text.split(/<section[^>]*>/i).slice(1);
  for (const section of sections) {
    const body = section.split(/<\/section>/i)[0];
    const title = /<h[1-3][^>]*>([\s\S]*?)<\/h[1-3]>/i.exec(body);
    const rest = body.replace(/<h[1-3][^>]*>[\s\S]*?<\/h[1-3]>/i, '');
    const lines = rest.replace(/<[^>]+>/g, '\n').split('\n');
    pages.push({ title: title ? title[1].replace(/<[^>]+>/g, '').trim() : fallbackTitle, lines });
  }
  return pages;
}

function convert(source) {
  const extension = path.extname(source).slice(1).toLowerCase();
  const stem = path.basename(source, path.extname(source)) || 'Imported';
  const text = readFileSync(source, 'utf8');
  let pages;
  if (['md', 'markdown', 'qmd'].includes(extension)) pages = pagesFromMarkdown(text, stem);
  else if (extension === 'tex') pages = pagesFromBeamer(text, stem);
  else if (['html', 'htm'].includes(extension)) pages = pagesFromHtml(text, stem);
  else throw new Error(`the stand-in importer cannot convert .${extension} files`);
  if (pages.length === 0) pages = [{ title: stem, lines: [] }];
  return pages.map((p) => page(p.title, p.lines)).join('');
}

// --- an uncompressed ZIP, enough for a package ------------------------------

const kCrcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) crc = kCrcTable[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

function zip(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const { name, data } of files) {
    const nameBytes = Buffer.from(name, 'utf8');
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6); // names are UTF-8
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    locals.push(local, nameBytes, data);

    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(files.length, 8);
  end.writeUInt16LE(files.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

function packageOf(source) {
  readFileSync(source); // fails like the real importer for a missing file
  const name = path.basename(source);
  const title = path.basename(source, path.extname(source)) || 'Imported';
  const deck = page(title, [`Imported from ${name} by the stand-in importer.`]);
  const info = JSON.stringify({ title, source: name, importer: 'stand-in' }, null, 2) + '\n';
  return zip([
    { name: 'deck.vexa', data: Buffer.from(deck, 'utf8') },
    { name: 'info.json', data: Buffer.from(info, 'utf8') },
  ]);
}

export function runImport(args) {
  let source = null;
  let output = null;
  for (let i = 0; i < args.length; i += 1) {
    if (args[i] === '-o') {
      output = args[i + 1] ?? null;
      i += 1;
    } else if (source === null) {
      source = args[i];
    }
  }
  if (!source || (args.includes('-o') && !output)) {
    process.stderr.write('usage: vexa import <source> [-o <output>]\n');
    return 2;
  }
  try {
    if (output) writeFileSync(output, packageOf(source));
    else process.stdout.write(convert(source));
    // Only on success: a failure's standard error is shown to the user.
    process.stderr.write(kNotice);
    return 0;
  } catch (error) {
    process.stderr.write(`Could not import ${path.basename(source)}: ${error.message}\n`);
    return 1;
  }
}
