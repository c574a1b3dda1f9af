// Speaking the memos: measured page by page, with the time left.
import assert from 'node:assert/strict';

import { installDom, settle } from './dom.mjs';
import { SESSION_URL, appModule, fakeBridge } from './harness.mjs';

export const scenarios = {
  async 'measuring speaks page by page and says the time left'() {
    const bridge = fakeBridge({
      speech_settings: { voices: ['en'], voice: 'en', rate: 175 },
      speech_cache_size: { files: 0, bytes: 0 },
      speech_measure: (args) => ({ pages: [{ durationMs: 1000 * args.pages[0].text.length }], totalMs: 0 }),
    });
    const dom = installDom({ url: SESSION_URL, ipc: bridge });
    dom.window.quilloraDocument = { read: () => '[title: A]\n"""\nab\n"""\n+++\n[title: B]\n"""\nabc\n"""\n' };
    const { openSpeech, timeLeft } = await appModule('speech.js');
    const body = openSpeech();
    const measure = [...body.walk()].find((node) => node.tagName === 'BUTTON' && node.textContent === 'Measure the memos');
    measure.click();
    for (let i = 0; i < 10; i += 1) await settle();
    const calls = bridge.calls.filter((call) => call.command === 'speech_measure');
    assert.deepEqual(calls.map((call) => call.args.pages), [[{ text: 'ab' }], [{ text: 'abc' }]]);
    assert.notEqual(calls[0].args.requestId, calls[1].args.requestId, 'each page its own cancellable request');
    assert.match(body.textContent, /Page 1: 2\.0 s.*Page 2: 3\.0 s/);
    assert.match(body.textContent, /The memos take 5\.0 s to speak\./);
    assert.equal(timeLeft(10_000, 2, 6), 'about 20 s left');
    assert.equal(timeLeft(60_000, 1, 3), 'about 2 min 0 s left');
    assert.equal(timeLeft(0, 0, 3), '', 'nothing to estimate from yet');
  },
};
