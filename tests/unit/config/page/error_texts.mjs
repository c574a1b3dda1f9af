// What a failure says: the bridge's refusals as errors, and error codes
// and file errors as sentences a person can act on.
import assert from 'node:assert/strict';

import { installDom } from './dom.mjs';
import { appModule, fakeBridge } from './harness.mjs';

export const scenarios = {
  async 'refusals become HostRefusal errors'() {
    const bridge = fakeBridge({ refused: { reject: 'Command refused not allowed by ACL' }, failed: { reject: new TypeError('boom') },
      coded: { reject: { code: 'busy' } } });
    installDom({ url: 'quillora://localhost/index.html', ipc: bridge });
    const { invoke } = await appModule('bridge.js');
    await assert.rejects(invoke('refused'), (error) => error instanceof Error && error.name === 'HostRefusal'
      && error.message === 'Command refused not allowed by ACL' && error.reason === 'Command refused not allowed by ACL');
    await assert.rejects(invoke('failed'), (error) => error instanceof TypeError && error.message === 'boom');
    await assert.rejects(invoke('coded'), (error) => error.name === 'HostRefusal' && error.reason.code === 'busy');
    assert.deepEqual(await invoke('other', { a: 1 }), null);
    assert.deepEqual(bridge.calls.at(-1).args, { a: 1 });
  },

  async 'error codes become sentences that say what to do'() {
    installDom({ url: 'quillora://localhost/index.html', ipc: fakeBridge() });
    const { explain } = await appModule('messages.js');
    const { speechFailure } = await appModule('speech.js');
    const cases = [
      ['local-model-no-response', /did not answer.*running/],
      ['local-model-http:503', /HTTP status 503/],
      ['local-model-document-too-large:1048576', /at most 1048576 bytes/],
      ['[custom agent: acp-custom-program]', /^custom agent: The custom agent must be the full path/],
      ['acp-error:model overloaded', /reported an error.*\(model overloaded\)/],
      ['acp-line-too-long', /larger than 32 MB.*session was ended/],
      ['acp-too-large', /request is too long.*at most 256 KB/],
      ['audience-display-gone', /Choose another display/],
      ['input-too-large', /smaller parts/],
    ];
    for (const [code, sentence] of cases) assert.match(explain(code), sentence, code);
    assert.equal(explain('fatal: not a git repository'), 'fatal: not a git repository', 'other texts are kept');
    assert.match(speechFailure({ reason: { code: 'save' } }), /Choose a folder you can write to/);
    assert.equal(speechFailure({ reason: { message: 'voice missing' } }), 'voice missing');
  },

  async 'file errors become sentences naming the file or folder'() {
    installDom({ url: 'quillora://localhost/index.html', ipc: fakeBridge() });
    const { explainFileError } = await appModule('messages.js');
    const cases = [
      // [text, doing, sentence, what must not show]
      ["EROFS: read-only file system, open '/media/ro/.deck.vexa.8177.part'\n", 'save',
        /^The folder \/media\/ro is read-only/, /EROFS|\.part/],
      ["ENOENT: no such file or directory, open '/talks/deck.vexa'", 'read',
        /^The deck's file \/talks\/deck\.vexa is not there any more/, /ENOENT/],
      ["ENOENT: no such file or directory, open '/gone/.deck.vexa.12.part'", 'save',
        /^The folder \/gone is not there any more/, /ENOENT|\.part/],
      ["EACCES: permission denied, rename '/t/.a.vexa.3.part' -> '/t/a.vexa'", 'save',
        /^You do not have permission to write in the folder \/t\.$/, /EACCES/],
      ["EACCES: permission denied, open '/t/a.vexa'", 'read', /^You do not have permission to read \/t\/a\.vexa/, /EACCES/],
      ["ENOSPC: no space left on device, write '/big/.a.vexa.9.part'", 'save', /^The disk that holds \/big is full/, /\.part/],
      ["EIO: i/o error, write '/d/.a.vexa.9.part'", 'save', /^The deck could not be saved in the folder \/d \(EIO\)/, /\.part/],
      // A full disk found by the write itself names no file.
      ['ENOSPC: no space left on device, write', 'save', /^The disk that holds \/big is full\.$/, /ENOSPC/, '/big/a.vexa'],
      ['ENOSPC: no space left on device, write', 'save', /^The disk that holds the deck is full\.$/, /ENOSPC/],
    ];
    for (const [text, doing, sentence, hidden, deck] of cases) {
      const said = explainFileError(text, doing, deck);
      assert.match(said, sentence, text);
      assert.doesNotMatch(said, hidden, text);
    }
    assert.equal(explainFileError('Wrong or missing session key\n', 'read'), 'Wrong or missing session key', 'other texts are kept');
    const { sentence } = await appModule('messages.js');
    assert.equal(`${sentence('ENOSPC: no space left on device, write')} Your edits are still here.`,
      'ENOSPC: no space left on device, write. Your edits are still here.', 'a text that is not a sentence ends as one');
    assert.equal(sentence('The disk is full.'), 'The disk is full.');
  },
};
