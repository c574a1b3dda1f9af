// The terminal's output: taken in only as fast as the emulator parses it.
import assert from 'node:assert/strict';

import { settle } from './dom.mjs';
import { appModule } from './harness.mjs';

export const scenarios = {
  async 'terminal output waits while the emulator is behind and goes on once it caught up'() {
    const { flowControlledWriter, UNPARSED_HIGH, UNPARSED_LOW } =
      await appModule('terminal-output.js');
    // An emulator that parses only when told, calling each write's callback
    // as it parses that write.
    const queued = [];
    const written = [];
    const term = { write(bytes, parsed) { written.push(bytes); queued.push({ size: bytes.length, parsed }); } };
    const parse = () => queued.shift().parsed();
    const unparsed = () => queued.reduce((sum, write) => sum + write.size, 0);
    const write = flowControlledWriter(term);
    const chunk = new Uint8Array(1024);
    let answer;
    while ((answer = write(chunk)) === undefined) assert.ok(unparsed() <= UNPARSED_HIGH + chunk.length);
    assert.ok(unparsed() > UNPARSED_HIGH, 'answers a promise only past the high mark');
    assert.equal(written.length, unparsed() / chunk.length, 'every chunk goes to the emulator at once');
    let settled = false;
    answer.then(() => { settled = true; });
    while (unparsed() >= UNPARSED_LOW) {
      await settle();
      assert.equal(settled, false, `settled with ${unparsed()} bytes unparsed`);
      parse();
    }
    await settle();
    assert.equal(settled, true, 'settles once below the low mark');
    // Caught up, it takes output in without waiting again.
    while (queued.length) parse();
    assert.equal(write(chunk), undefined);
  },
};
