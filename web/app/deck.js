// Reads ".vexa" deck text and renders its pages. A deck is a settings block
// between two "===" lines, pages separated by "+++" lines, elements written
// as "[tag attributes: content]" and speaker notes between two '"""' lines.

// The lines that part pages ("+++") or open and close notes ('"""'), found
// by one search over the text instead of a look at every line: each with
// the line feed before it, and the text's first line on its own.
const kMarkerLine = /\n[^\S\n]*(\+\+\+|""")[^\S\n]*(?=\n|$)/g;
const kFirstMarkerLine = /^[^\S\n]*(\+\+\+|""")[^\S\n]*(?=\n|$)/;

// The marker lines from offset `from` (a line's start) on: where each
// starts and ends, and which it is.
function* markerLines(text, from) {
  if (from === 0) {
    const first = kFirstMarkerLine.exec(text);
    if (first) yield { start: 0, end: first[0].length, kind: first[1] };
  }
  kMarkerLine.lastIndex = Math.max(from - 1, 0);
  for (let match = kMarkerLine.exec(text); match; match = kMarkerLine.exec(text)) {
    yield { start: match.index + 1, end: match.index + match[0].length, kind: match[1] };
  }
}

// The settings block at the head of `text` (line feeds only), and the
// offset of the first line after it (-1: no line is left).
function readHead(text) {
  // Lines by their start offset; -1 past the last line.
  const endOf = (line) => {
    const end = text.indexOf('\n', line);
    return end === -1 ? text.length : end;
  };
  const next = (line) => {
    const end = endOf(line);
    return end === text.length ? -1 : end + 1;
  };
  const lineAt = (line) => text.slice(line, endOf(line));
  const settings = {};
  let line = 0;
  while (line !== -1 && lineAt(line).trim() === '') line = next(line);
  if (line !== -1 && lineAt(line).trim() === '===') {
    line = next(line);
    while (line !== -1 && lineAt(line).trim() !== '===') {
      const match = /^\s*([A-Za-z][\w-]*)\s*:\s*(.*)$/.exec(lineAt(line));
      if (match) settings[match[1]] = match[2].trim();
      line = next(line);
    }
    if (line !== -1) line = next(line);
  }
  return { settings, body: line };
}

// Where page `index` (as `parseDeck` counts pages) starts in `text`: the
// offset of its first line. A text with carriage returns, or a page past
// the end, gives the nearest start found.
export function pageStart(text, index) {
  if (text.includes('\r')) return 0;
  const { body } = readHead(text);
  if (body === -1) return text.length;
  let start = body;
  let page = 0;
  let inNotes = false;
  for (const marker of markerLines(text, body)) {
    if (page >= index) break;
    if (marker.kind === '"""') {
      inNotes = !inNotes;
    } else if (!inNotes) {
      if (marker.end === text.length) break;
      start = marker.end + 1;
      page += 1;
    }
  }
  return start;
}

// The run of whole pages of `text` from page `first` on, at least `size`
// characters long unless it reaches the end: [from, to), and how many
// pages it holds (null: every page to the end). From the first page on, the
// run starts with the text and holds the settings block. Nothing for a text
// with carriage returns or a page past the end.
export function pageRun(text, first, size) {
  if (text.includes('\r')) return null;
  const { body } = readHead(text);
  if (body === -1) return null;
  let from = first === 0 ? 0 : -1;
  let page = 0;
  let inNotes = false;
  for (const marker of markerLines(text, body)) {
    if (marker.kind === '"""') {
      inNotes = !inNotes;
      continue;
    }
    if (inNotes) continue;
    // A page break that ends the text starts no line of its own.
    if (marker.end === text.length) break;
    const next = marker.end + 1;
    page += 1;
    if (page === first) from = next;
    else if (page > first && next - from >= size) return { from, to: next, pages: page - first };
  }
  return from === -1 ? null : { from, to: text.length, pages: null };
}

// `deck` (parsed from the text before) once the run of pages `run` (as
// `pageRun` gave it, from page `run.page`, its end moved by the edit)
// changed in `text`; only the run is parsed again. Nothing when the change
// may reach past the run (it no longer ends with a page break, or ends in
// notes): the whole text is to be parsed then. Also gives the number of
// pages the run holds now.
export function reparseRun(deck, text, run) {
  const atEnd = run.to === text.length;
  if (atEnd !== (run.pages === null)) return null;
  const partText = text.slice(run.from, run.to);
  const part = parseDeck(partText, { head: run.from === 0 });
  if (!atEnd && (part.endsInNotes || !/(?:^|\n)[^\S\n]*\+\+\+[^\S\n]*\n$/.test(partText))) return null;
  // A settings block left open takes in what follows the run too.
  if (!atEnd && run.from === 0 && readHead(partText).body === -1) return null;
  const after = atEnd ? [] : deck.pages.slice(run.page + run.pages);
  return {
    deck: {
      settings: run.from === 0 ? part.settings : deck.settings,
      pages: [...deck.pages.slice(0, run.page), ...part.pages, ...after],
      endsInNotes: atEnd ? part.endsInNotes : deck.endsInNotes,
    },
    pages: atEnd ? null : part.pages.length,
  };
}

// `head`: whether the text may start with the settings block (a run of
// pages from further on may not). `endsInNotes`: the text ended inside
// notes.
export function parseDeck(source, { head = true } = {}) {
  const text = source.includes('\r') ? source.replace(/\r\n?/g, '\n') : source;
  const { settings, body: line } = head ? readHead(text) : { settings: {}, body: 0 };
  const pages = [];
  // Runs of lines between marker lines, each joined by line feeds.
  let body = [];
  let notes = [];
  let inNotes = false;
  // A page's elements are read when something first looks at them: a large
  // deck is shown a page at a time, and reading every element of every page
  // for each redraw would hold the page's thread for seconds.
  const flush = () => {
    pages.push(lazyPage(body.join('\n'), notes.join('\n').trim()));
    body = [];
    notes = [];
  };
  if (line !== -1) {
    let from = line;
    for (const marker of markerLines(text, line)) {
      // A "+++" line inside notes is a line of the notes.
      if (inNotes && marker.kind === '+++') continue;
      if (marker.start > from) (inNotes ? notes : body).push(text.slice(from, marker.start - 1));
      from = marker.end === text.length ? -1 : marker.end + 1;
      if (marker.kind === '"""') inNotes = !inNotes;
      else flush();
      if (from === -1) break;
    }
    if (from !== -1) (inNotes ? notes : body).push(text.slice(from));
  }
  flush();
  const kept = pages.filter((page, i) => i < pages.length - 1 || page.elements.length > 0 || page.notes);
  return { settings, pages: kept, endsInNotes: inNotes };
}

function lazyPage(source, notes) {
  let elements = null;
  return {
    get elements() {
      elements ??= parseElements(source);
      return elements;
    },
    notes,
  };
}

// Elements are bracketed; brackets inside the content nest. Text outside any
// element is kept as a plain text element.
export function parseElements(text) {
  const elements = [];
  let i = 0;
  let loose = '';
  const pushLoose = () => {
    if (loose.trim()) elements.push({ tag: 'text', attributes: {}, content: loose.trim() });
    loose = '';
  };
  while (i < text.length) {
    if (text[i] !== '[') {
      // Up to the next element in one piece, not a character at a time.
      const next = text.indexOf('[', i);
      const stop = next === -1 ? text.length : next;
      loose += text.slice(i, stop);
      i = stop;
      continue;
    }
    let depth = 0;
    let end = i;
    for (; end < text.length; end += 1) {
      if (text[end] === '\\') {
        end += 1;
      } else if (text[end] === '[') {
        depth += 1;
      } else if (text[end] === ']') {
        depth -= 1;
        if (depth === 0) break;
      }
    }
    const inner = text.slice(i + 1, end);
    const element = parseElement(inner);
    if (element) {
      pushLoose();
      elements.push(element);
    } else {
      loose += text.slice(i, end + 1);
    }
    i = end + 1;
  }
  pushLoose();
  return elements;
}

function parseElement(inner) {
  const head = /^([A-Za-z][\w-]*)((?:\s+[\w-]+(?:=(?:"[^"]*"|[^\s:\]]+))?)*)\s*(?::([\s\S]*))?$/.exec(inner);
  if (!head) return null;
  const attributes = {};
  for (const match of head[2].matchAll(/([\w-]+)(?:=(?:"([^"]*)"|([^\s:\]]+)))?/g)) {
    attributes[match[1]] = match[2] ?? match[3] ?? true;
  }
  return { tag: head[1].toLowerCase(), attributes, content: (head[3] ?? '').trim() };
}

// Inline Markdown: **bold**, *italic*, `code` and $TeX$ (shown as written).
function appendInline(parent, text) {
  const pattern = /(\*\*[^*]+\*\*|\*[^*]+\*|`[^`]+`|\$[^$]+\$)/g;
  let last = 0;
  for (const match of text.matchAll(pattern)) {
    parent.append(text.slice(last, match.index));
    const token = match[0];
    let node;
    if (token.startsWith('**')) {
      node = document.createElement('strong');
      node.textContent = token.slice(2, -2);
    } else if (token.startsWith('*')) {
      node = document.createElement('em');
      node.textContent = token.slice(1, -1);
    } else if (token.startsWith('`')) {
      node = document.createElement('code');
      node.textContent = token.slice(1, -1);
    } else {
      node = document.createElement('span');
      node.className = 'tex';
      node.textContent = token.slice(1, -1);
    }
    parent.append(node);
    last = match.index + token.length;
  }
  parent.append(text.slice(last));
}

function block(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  appendInline(node, text);
  return node;
}

function renderElement(element, baseUrl) {
  const { tag, attributes, content } = element;
  switch (tag) {
    case 'title':
      return block('h1', 'el-title', content);
    case 'subtitle':
      return block('p', 'el-subtitle', content);
    case 'heading':
      return block('h2', 'el-heading', content);
    case 'list': {
      const list = document.createElement(attributes.ordered ? 'ol' : 'ul');
      for (const line of content.split('\n')) {
        const item = /^\s*(?:[-*]|\d+\.)\s+(.*)$/.exec(line);
        if (item) list.append(block('li', '', item[1]));
      }
      return list;
    }
    case 'code': {
      const pre = document.createElement('pre');
      pre.className = 'el-code';
      pre.textContent = content;
      return pre;
    }
    case 'math':
      return block('div', 'el-math tex', content);
    case 'image': {
      const img = document.createElement('img');
      img.className = 'el-image';
      img.alt = content;
      if (typeof attributes.src === 'string') img.src = new URL(attributes.src, baseUrl).href;
      return img;
    }
    case 'quote':
      return block('blockquote', 'el-quote', content);
    default:
      return block('p', `el-${tag}`, content);
  }
}

export function renderPage(page, { baseUrl = document.baseURI, showNotes = false } = {}) {
  const slide = document.createElement('section');
  slide.className = 'slide';
  for (const element of page.elements) slide.append(renderElement(element, baseUrl));
  if (showNotes && page.notes) {
    const notes = document.createElement('aside');
    notes.className = 'slide-notes';
    notes.textContent = page.notes;
    slide.append(notes);
  }
  return slide;
}

// The deck's title: its "title" setting, else its first title element.
export function deckTitle(deck) {
  if (deck.settings.title) return deck.settings.title;
  for (const page of deck.pages) {
    const title = page.elements.find((element) => element.tag === 'title');
    if (title) return title.content;
  }
  return '';
}
