// Reads ".vexa" deck text and renders its pages. A deck is a settings block
// between two "===" lines, pages separated by "+++" lines, elements written
// as "[tag attributes: content]" and speaker notes between two '"""' lines.

export function parseDeck(text) {
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  const settings = {};
  let index = 0;
  while (index < lines.length && lines[index].trim() === '') index += 1;
  if (lines[index]?.trim() === '===') {
    index += 1;
    while (index < lines.length && lines[index].trim() !== '===') {
      const match = /^\s*([A-Za-z][\w-]*)\s*:\s*(.*)$/.exec(lines[index]);
      if (match) settings[match[1]] = match[2].trim();
      index += 1;
    }
    index += 1;
  }
  const pages = [];
  let body = [];
  let notes = [];
  let inNotes = false;
  const flush = () => {
    pages.push({ elements: parseElements(body.join('\n')), notes: notes.join('\n').trim() });
    body = [];
    notes = [];
  };
  for (; index < lines.length; index += 1) {
    const line = lines[index];
    if (line.trim() === '"""') {
      inNotes = !inNotes;
    } else if (inNotes) {
      notes.push(line);
    } else if (line.trim() === '+++') {
      flush();
    } else {
      body.push(line);
    }
  }
  flush();
  return { settings, pages: pages.filter((page, i) => i < pages.length - 1 || page.elements.length > 0 || page.notes) };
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
      loose += text[i];
      i += 1;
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
