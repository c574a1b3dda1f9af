// The Speech panel: the narration voice and rate, a test that plays it,
// measuring how long the open deck's memos take to speak (cancellable),
// the size of the speech cache, and the export of a narrated rehearsal as
// a video or an audio file.
import { insideDesktop, invoke } from './bridge.js';
import { parseDeck } from './deck.js';
import { drawFrame } from './frames.js';
import { hasDocumentSession } from './document.js';
import { el, panel, panelButton, whenPanelBar } from './ui.js';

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
const SPEECH_CODES = {
  cancelled: 'Cancelled.',
  internal: 'The speech engine failed. Try again; if it fails again, send the diagnostic logs (Help menu).',
  limit: 'Too much at once: the deck\'s memos are too long, or too many speech tasks run. Wait for them to end, or shorten the memos.',
  settings: 'The voice settings are not valid. Choose a voice and a rate between 80 and 450, then Save.',
  frames: 'Not every page could be drawn for the video. Export again.',
  encoder: 'The video encoder (ffmpeg) is missing or failed. Install ffmpeg and export again.',
  save: 'The rehearsal could not be written to the chosen place. Choose a folder you can write to and export again.',
};

export function speechFailure(failure) {
  const reason = failure?.reason ?? failure;
  if (reason && typeof reason === 'object') {
    if (SPEECH_CODES[reason.code]) return SPEECH_CODES[reason.code];
    return reason.message || `Speech failed (${reason.code || JSON.stringify(reason)}).`;
  }
  return String(reason?.message ?? reason);
}

// "about 1 min 20 s left" from the time `done` of `total` steps took so far.
export function timeLeft(elapsedMs, done, total) {
  if (done === 0 || done >= total) return '';
  const left = Math.round((elapsedMs / done) * (total - done) / 1000);
  return left >= 60 ? `about ${Math.floor(left / 60)} min ${left % 60} s left` : `about ${left} s left`;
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

// One page drawn as a video frame, as a PNG.
export { drawFrame };

// Exports the deck's narrated rehearsal: begin (the save dialog), one
// frame per page for a video, finish. `progress(text)` is told each step;
// `exportId` can be cancelled meanwhile.
export async function exportRehearsal(deckText, format, exportId, progress, speed = 1) {
  const deck = parseDeck(deckText);
  const media = (body) => invoke('speech_media_export', body);
  const ready = await media({ operation: 'begin', id: exportId, name: document.title.replace(/ — Quillora$/, ''), format });
  if (ready === null) return null;
  try {
    if (format === 'mp4') {
      const drawing = Date.now();
      for (const [index, page] of deck.pages.entries()) {
        progress(`Drawing page ${index + 1} of ${deck.pages.length}… ${timeLeft(Date.now() - drawing, index, deck.pages.length)}`);
        const frame = await drawFrame(page);
        await invoke('speech_media_export', frame, { headers: { 'x-vexa-export': exportId, 'x-vexa-frame': String(index) } });
      }
    }
  } catch (failure) {
    // An export the page gave up on is over: left begun, the window would
    // count it as running until the page goes (and a quit would ask).
    await media({ operation: 'cancel', id: exportId }).catch(() => undefined);
    throw failure;
  }
  // The engine says nothing until the file is written: the time spent is
  // what can be shown.
  const started = Date.now();
  const tell = () => progress(`Narrating and encoding ${deck.pages.length} pages… ${Math.round((Date.now() - started) / 1000)} s`);
  tell();
  const ticker = setInterval(tell, 1000);
  try {
    return await media({ operation: 'finish', id: exportId, pages: deck.pages.map((page) => ({ text: page.notes || '' })), speed });
  } finally {
    clearInterval(ticker);
  }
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
    measure.disabled = true;
    cancel.disabled = false;
    results.replaceChildren();
    // One page a call, so that the panel can say how far it is.
    const started = Date.now();
    let totalMs = 0;
    try {
      for (const [index, page] of pages.entries()) {
        say(`Measuring page ${index + 1} of ${pages.length}… ${timeLeft(Date.now() - started, index, pages.length)}`);
        running = requestId();
        const measured = await invoke('speech_measure', { pages: [page], requestId: running });
        const durationMs = measured.pages[0]?.durationMs ?? 0;
        totalMs += durationMs;
        results.append(el('li', { text: `Page ${index + 1}: ${seconds(durationMs)}` }));
      }
      say(`The memos take ${seconds(totalMs)} to speak.`);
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

if (insideDesktop() && hasDocumentSession()) {
  whenPanelBar((bar) => bar.append(panelButton('Speech', 'speech-panel', openSpeech)));
}
