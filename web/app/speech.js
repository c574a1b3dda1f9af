// The Speech panel: the narration voice and rate, a test that plays it,
// measuring how long the open deck's memos take to speak (cancellable),
// the size of the speech cache, and the export of a narrated rehearsal as
// a video or an audio file.
import { insideDesktop, invoke } from './bridge.js';
import { parseDeck } from './deck.js';
import { el, panel } from './ui.js';

const TEST_TEXT = 'This is how the narration of your talk will sound.';

function openDocument() {
  return window.quilloraDocument || { read: () => '' };
}

// The page's own id for a cancellable operation.
export function requestId() {
  if (window.crypto?.randomUUID) return window.crypto.randomUUID();
  const hex = [...crypto.getRandomValues(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// A speech refusal is a JSON value: the engine's {"message"} or the native
// side's {"code"}; an argument error is a text.
export function speechFailure(failure) {
  const reason = failure?.reason ?? failure;
  if (reason && typeof reason === 'object') {
    if (reason.code === 'cancelled') return 'Cancelled.';
    return reason.message || `Speech failed (${reason.code || JSON.stringify(reason)}).`;
  }
  return String(reason?.message ?? reason);
}

function seconds(ms) {
  return `${(ms / 1000).toFixed(1)} s`;
}

function kilobytes(bytes) {
  return bytes < 1024 * 1024 ? `${Math.round(bytes / 1024)} KB` : `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

// The memo of each page, in page order (empty for a page without one).
export function memos(text) {
  return parseDeck(text).pages.map((page) => ({ text: page.notes || '' }));
}

// One page drawn as a video frame: its title and its text, as a PNG.
export async function drawFrame(page, width = 1280, height = 720) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  context.fillStyle = '#1e1f24';
  context.fillRect(0, 0, width, height);
  const title = page.elements.find((element) => element.tag === 'title')?.content || '';
  const lines = page.elements.filter((element) => element.tag !== 'title').map((element) => element.content || '');
  context.fillStyle = '#f4f4f6';
  context.font = 'bold 56px sans-serif';
  context.fillText(title, 72, 140, width - 144);
  context.font = '32px sans-serif';
  lines.slice(0, 12).forEach((line, index) => context.fillText(line, 72, 230 + index * 46, width - 144));
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  return new Uint8Array(await blob.arrayBuffer());
}

// Exports the deck's narrated rehearsal: begin (the save dialog), one
// frame per page for a video, finish. `progress(text)` is told each step;
// `exportId` can be cancelled meanwhile.
export async function exportRehearsal(deckText, format, exportId, progress, speed = 1) {
  const deck = parseDeck(deckText);
  const media = (body) => invoke('speech_media_export', body);
  const ready = await media({ operation: 'begin', id: exportId, name: document.title.replace(/ — Quillora$/, ''), format });
  if (ready === null) return null;
  if (format === 'mp4') {
    for (const [index, page] of deck.pages.entries()) {
      progress(`Drawing page ${index + 1} of ${deck.pages.length}…`);
      const frame = await drawFrame(page);
      await invoke('speech_media_export', frame, { headers: { 'x-vexa-export': exportId, 'x-vexa-frame': String(index) } });
    }
  }
  progress('Narrating and encoding…');
  return media({ operation: 'finish', id: exportId, pages: deck.pages.map((page) => ({ text: page.notes || '' })), speed });
}

function section(title, ...children) {
  return el('section', { className: 'speech-section' }, el('h3', { text: title }), ...children);
}

export function openSpeech() {
  const { body } = panel('speech-panel', 'Speech');
  const status = el('p', { className: 'speech-status', attrs: { role: 'status' } });
  const say = (text) => { status.textContent = text; };
  const fail = (failure) => say(speechFailure(failure));

  const voice = el('select', { attrs: { 'aria-label': 'Voice' } });
  const rate = el('input', { attrs: { type: 'number', min: '80', max: '450', step: '5', 'aria-label': 'Rate (words per minute)' } });
  const chosen = () => ({ voice: voice.value, rate: Number(rate.value) });
  const save = el('button', { text: 'Save', attrs: { type: 'button' } });
  const test = el('button', { text: 'Test', attrs: { type: 'button' } });
  save.addEventListener('click', async () => {
    try {
      const stored = await invoke('speech_configure', { settings: chosen() });
      say(`Saved: ${stored.voice}, ${stored.rate} words per minute.`);
    } catch (failure) {
      fail(failure);
    }
  });
  test.addEventListener('click', async () => {
    test.disabled = true;
    try {
      const spoken = await invoke('speech_test', { text: TEST_TEXT, settings: chosen() });
      say(`Playing ${seconds(spoken.durationMs)} of speech.`);
      await new Audio(spoken.audio).play().catch(() => say('The test was spoken, but this window cannot play sound.'));
    } catch (failure) {
      fail(failure);
    } finally {
      test.disabled = false;
    }
  });

  const results = el('ol', { className: 'speech-measure' });
  const measure = el('button', { text: 'Measure the memos', attrs: { type: 'button' } });
  const cancel = el('button', { text: 'Cancel', attrs: { type: 'button' } });
  cancel.disabled = true;
  let running = null;
  measure.addEventListener('click', async () => {
    const pages = memos(openDocument().read());
    if (!pages.some((page) => page.text.trim())) {
      say('This deck has no memos to speak.');
      return;
    }
    running = requestId();
    measure.disabled = true;
    cancel.disabled = false;
    say(`Measuring ${pages.length} pages…`);
    try {
      const measured = await invoke('speech_measure', { pages, requestId: running });
      results.replaceChildren(...measured.pages.map((page, index) =>
        el('li', { text: `Page ${index + 1}: ${seconds(page.durationMs)}` })));
      say(`The memos take ${seconds(measured.totalMs)} to speak.`);
      await refreshCache();
    } catch (failure) {
      fail(failure);
    } finally {
      running = null;
      measure.disabled = false;
      cancel.disabled = true;
    }
  });
  cancel.addEventListener('click', () => {
    if (running) invoke('speech_cancel', { requestId: running }).catch(fail);
  });

  const cacheSize = el('span', { className: 'speech-cache-size', text: '…' });
  const clear = el('button', { text: 'Clear', attrs: { type: 'button' } });
  const refreshCache = async () => {
    try {
      const size = await invoke('speech_cache_size', {});
      cacheSize.textContent = `${size.files} files, ${kilobytes(size.bytes)}`;
    } catch (failure) {
      cacheSize.textContent = speechFailure(failure);
    }
  };
  clear.addEventListener('click', async () => {
    try {
      const cleared = await invoke('speech_clear_cache', {});
      say(`Removed ${cleared.removed} cached files.`);
    } catch (failure) {
      fail(failure);
    }
    await refreshCache();
  });

  const format = el('select', { attrs: { 'aria-label': 'Format' } },
    el('option', { text: 'Video (MP4)', attrs: { value: 'mp4' } }),
    el('option', { text: 'Audio (M4A)', attrs: { value: 'm4a' } }));
  const exportButton = el('button', { text: 'Export rehearsal', attrs: { type: 'button' } });
  const exportCancel = el('button', { text: 'Cancel', attrs: { type: 'button' } });
  const exportProgress = el('span', { className: 'speech-export-progress' });
  exportCancel.disabled = true;
  let exporting = null;
  exportButton.addEventListener('click', async () => {
    exporting = requestId();
    exportButton.disabled = true;
    exportCancel.disabled = false;
    try {
      const done = await exportRehearsal(openDocument().read(), format.value, exporting, (text) => {
        exportProgress.textContent = text;
      });
      exportProgress.textContent = done === null ? '' : `Saved ${seconds(done.durationMs)} of rehearsal (${done.pages} pages).`;
    } catch (failure) {
      exportProgress.textContent = '';
      fail(failure);
    } finally {
      exporting = null;
      exportButton.disabled = false;
      exportCancel.disabled = true;
    }
  });
  exportCancel.addEventListener('click', () => {
    if (exporting) invoke('speech_media_export', { operation: 'cancel', id: exporting }).catch(fail);
  });

  body.append(
    section('Voice', el('div', {}, el('label', {}, 'Voice ', voice), el('label', {}, ' Rate ', rate)), el('div', {}, save, test)),
    section('Memos', measure, cancel, results),
    section('Cache', cacheSize, clear),
    section('Export rehearsal', el('div', {}, format), el('div', {}, exportButton, exportCancel), exportProgress),
    status);

  invoke('speech_settings', {}).then((settings) => {
    voice.replaceChildren(...settings.voices.map((name) => el('option', { text: name, attrs: { value: name } })));
    voice.value = settings.voice;
    rate.value = String(settings.rate);
  }).catch(fail);
  refreshCache();
  return body;
}

function mountLauncher() {
  if (!insideDesktop() || document.getElementById('speech-launcher')) return;
  document.body.append(el('button', {
    text: 'Speech',
    attrs: { id: 'speech-launcher', type: 'button', style: 'position:fixed;right:220px;bottom:12px;z-index:20' },
    on: { click: openSpeech },
  }));
}

mountLauncher();
