// Entry of the export page: renders every page of a deck for printing. The
// deck comes from the document's session host, or from "?example=<name>".
import { parseDeck, renderPage } from './deck.js';

async function deckText() {
  const params = new URLSearchParams(window.location.search);
  const example = params.get('example');
  if (example && /^[\w.-]+\.vexa$/.test(example)) {
    const response = await fetch(`examples/${example}`);
    return response.text();
  }
  const key = /(?:^|[#&])vexa-session=([0-9a-fA-F]+)/.exec(window.location.hash)?.[1];
  if (!key) return '+++\n[title: Nothing to export]';
  const response = await fetch(`/__vexa/document?key=${encodeURIComponent(key)}`, { cache: 'no-store' });
  return (await response.json()).text;
}

async function render() {
  const root = document.getElementById('export');
  const deck = parseDeck(await deckText());
  root.replaceChildren(...deck.pages.map((page) => renderPage(page, { baseUrl: new URL('examples/', document.baseURI).href })));
  document.documentElement.setAttribute('data-export-ready', String(deck.pages.length));
}

render();
