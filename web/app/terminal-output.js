// How a terminal's output goes into its emulator. xterm.js parses what it
// is given in slices between frames; the rest waits in the page, and past
// 50 MB it is thrown away. So output is taken in only as fast as the
// emulator parses it: while more than UNPARSED_HIGH bytes wait, the writer
// answers a promise that settles once fewer than UNPARSED_LOW do. Handed
// back to the output's channel, that promise holds the next output in the
// application, the shell then blocks on its terminal as behind any slow
// screen, and Ctrl+C shows at once, behind little. The low mark is near
// the high one: the emulator still has that much to parse while the next
// output comes from the application, so it never waits for it, and what
// waits at a Ctrl+C stays within the high mark.
export const UNPARSED_HIGH = 64 * 1024;
export const UNPARSED_LOW = 48 * 1024;

// A writer of byte arrays into `term`: undefined while the emulator keeps
// up, else the promise above.
export function flowControlledWriter(term) {
  let unparsed = 0;
  let resume = null;
  const parsed = (count) => {
    unparsed -= count;
    if (resume && unparsed < UNPARSED_LOW) {
      const waiting = resume;
      resume = null;
      waiting();
    }
  };
  return (bytes) => {
    unparsed += bytes.length;
    term.write(bytes, () => parsed(bytes.length));
    if (unparsed <= UNPARSED_HIGH) return undefined;
    return new Promise((settle) => { resume = settle; });
  };
}
