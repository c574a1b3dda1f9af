// Copies kept beside decks so that neither side of a conflict was lost: a
// window that went away at once (a close or a quit) could not say where it
// put them, so the next window to start says it, once.
import { insideDesktop, invoke } from './bridge.js';
import { notice } from './ui.js';

export async function announceKeptCopies() {
  if (!insideDesktop()) return;
  let copies = [];
  try {
    copies = await invoke('desktop_kept_copies');
  } catch {
    return;
  }
  if (!Array.isArray(copies) || copies.length === 0) return;
  const list = copies.join('\n');
  notice(copies.length === 1
    ? `A copy was kept beside its deck so that nothing was lost:\n${list}`
    : `Copies were kept beside their decks so that nothing was lost:\n${list}`, { stay: true });
}
