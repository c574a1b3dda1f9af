// File > Export > PDF…: the save dialog first (choose_pdf), then every page
// drawn as a picture, one PDF of them, written by the native side
// (write_pdf) to the chosen file.
import { invoke } from './bridge.js';
import { drawFrame } from './frames.js';

const WIDTH = 1280;
const HEIGHT = 720;
// A 16:9 page of 13.33 × 7.5 inches, in PDF points.
const PAGE_WIDTH = 960;
const PAGE_HEIGHT = 540;

// A PDF of one JPEG picture per page. `jpegs` are the pictures' bytes.
export function pdfOfPictures(jpegs) {
  const encoder = new TextEncoder();
  const chunks = [];
  const offsets = [];
  let size = 0;
  const put = (part) => {
    const bytes = typeof part === 'string' ? encoder.encode(part) : part;
    chunks.push(bytes);
    size += bytes.length;
  };
  const object = (number, ...parts) => {
    offsets[number] = size;
    put(`${number} 0 obj\n`);
    parts.forEach(put);
    put('\nendobj\n');
  };
  const count = jpegs.length;
  // Objects: 1 catalog, 2 page tree, then per page: page, picture, drawing.
  const pageObject = (index) => 3 + index * 3;
  put('%PDF-1.4\n%\xE2\xE3\xCF\xD3\n');
  object(1, '<< /Type /Catalog /Pages 2 0 R >>');
  object(2, `<< /Type /Pages /Count ${count} /Kids [${jpegs.map((_, index) => `${pageObject(index)} 0 R`).join(' ')}] >>`);
  jpegs.forEach((jpeg, index) => {
    const page = pageObject(index);
    const drawing = `q ${PAGE_WIDTH} 0 0 ${PAGE_HEIGHT} 0 0 cm /Picture Do Q`;
    object(page, `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${PAGE_WIDTH} ${PAGE_HEIGHT}] `
      + `/Resources << /XObject << /Picture ${page + 1} 0 R >> >> /Contents ${page + 2} 0 R >>`);
    object(page + 1, `<< /Type /XObject /Subtype /Image /Width ${WIDTH} /Height ${HEIGHT} /ColorSpace /DeviceRGB `
      + `/BitsPerComponent 8 /Filter /DCTDecode /Length ${jpeg.length} >>\nstream\n`, jpeg, '\nendstream');
    object(page + 2, `<< /Length ${drawing.length} >>\nstream\n${drawing}\nendstream`);
  });
  const objects = 3 + count * 3;
  const xref = size;
  put(`xref\n0 ${objects}\n0000000000 65535 f \n`);
  for (let number = 1; number < objects; number += 1) put(`${String(offsets[number]).padStart(10, '0')} 00000 n \n`);
  put(`trailer\n<< /Size ${objects} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
  const pdf = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    pdf.set(chunk, at);
    at += chunk.length;
  }
  return pdf;
}

// Exports `deck` named `name`; `progress(text)` hears each step. Resolves
// with the number of pages written, or null when the dialog was cancelled.
export async function exportPdf(deck, name, progress) {
  const ticket = await invoke('choose_pdf', { name: `${name.replace(/\.vexa$/i, '') || 'deck'}.pdf` });
  if (ticket === null) return null;
  try {
    const jpegs = [];
    for (const [index, page] of deck.pages.entries()) {
      progress(`Drawing page ${index + 1} of ${deck.pages.length}…`);
      jpegs.push(await drawFrame(page, WIDTH, HEIGHT, 'image/jpeg'));
    }
    progress('Writing the PDF…');
    await invoke('write_pdf', pdfOfPictures(jpegs), { headers: { 'x-vexa-ticket': ticket } });
  } catch (error) {
    invoke('forget_pdf', { ticket }).catch(() => undefined);
    throw error;
  }
  return deck.pages.length;
}
