// The session host's replace, raced by a second user who may write the
// deck's folder: after the rename the deck's name leads to the other
// user's file, and the write must fail instead of saying it saved.
// Run by standin_host_test.cpp with the tool's checkout and a scratch folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

const [checkout, scratch] = process.argv.slice(2);
const { writeReplacing } = await import(path.join(checkout, 'dist-cli', 'replace.mjs'));

const deck = path.join(scratch, 'talk.vexa');
fs.writeFileSync(deck, 'theirs\n', { mode: 0o600 });

// The second user's file takes the name right after the host's rename.
const rename = fs.renameSync;
fs.renameSync = (from, to) => {
  rename(from, to);
  const other = path.join(scratch, 'other');
  fs.writeFileSync(other, 'the other user\'s\n');
  rename(other, to);
};
assert.throws(() => writeReplacing(deck, 'mine\n'), (error) => error.code === 'ERACED' &&
  error.message === `${deck} was replaced by another program during the save; the save did not reach it.`);
fs.renameSync = rename;
assert.equal(fs.readFileSync(deck, 'utf8'), 'the other user\'s\n');
assert.deepEqual(fs.readdirSync(scratch).sort(), ['talk.vexa']);

// Unraced, the same write goes through.
writeReplacing(deck, 'mine\n');
assert.equal(fs.readFileSync(deck, 'utf8'), 'mine\n');
