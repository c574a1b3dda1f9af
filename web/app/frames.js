// One page of a deck drawn on a canvas: its title and its text. The
// rehearsal video and the PDF export are made of these pictures.

// The slide's paper and ink as the window draws them (the style sheet's
// --paper and --ink), so a PDF or a video shows the slides the user sees.
export function slideColours(root = document.documentElement) {
  const style = typeof getComputedStyle === 'function' && root ? getComputedStyle(root) : null;
  const read = (name, fallback) => style?.getPropertyValue(name)?.trim() || fallback;
  return { paper: read('--paper', '#f4f1ea'), ink: read('--ink', '#23231f') };
}

export async function drawFrame(page, width = 1280, height = 720, type = 'image/png') {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  const { paper, ink } = slideColours();
  context.fillStyle = paper;
  context.fillRect(0, 0, width, height);
  const title = page.elements.find((element) => element.tag === 'title')?.content || '';
  const lines = page.elements.filter((element) => element.tag !== 'title').map((element) => element.content || '');
  context.fillStyle = ink;
  context.font = 'bold 56px sans-serif';
  context.fillText(title, 72, 140, width - 144);
  context.font = '32px sans-serif';
  lines.slice(0, 12).forEach((line, index) => context.fillText(line, 72, 230 + index * 46, width - 144));
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, type, 0.92));
  return new Uint8Array(await blob.arrayBuffer());
}
