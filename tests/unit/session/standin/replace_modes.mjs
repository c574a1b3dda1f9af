// The session host's replace keeps the mode of the deck it replaces only
// when the deck is the user's own: a file another user put at the deck's
// name (their own, readable by all) lends the saved edits no readers.
// Run by standin_host_test.cpp with the tool's checkout and a scratch folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

const [checkout, scratch] = process.argv.slice(2);
const { writeReplacing } = await import(path.join(checkout, 'dist-cli', 'replace.mjs'));

const deck = path.join(scratch, 'talk.vexa');
const modeOf = (file) => fs.lstatSync(file).mode & 0o777;
process.umask(0);

// The user's own deck keeps its mode.
fs.writeFileSync(deck, 'theirs\n', { mode: 0o640 });
writeReplacing(deck, 'mine\n');
assert.equal(modeOf(deck), 0o640);

// Another user's own file at the deck's name: a superuser can make one;
// anyone else sees the file's owner told otherwise.
const other = path.join(scratch, 'other');
fs.writeFileSync(other, 'the other user\'s\n', { mode: 0o644 });
const fstat = fs.fstatSync;
if (process.geteuid() === 0) {
  fs.chownSync(other, 65534, 65534);
} else {
  fs.fstatSync = (fd, ...rest) => {
    const stat = fstat(fd, ...rest);
    stat.uid = process.geteuid() + 1;
    return stat;
  };
}
fs.renameSync(other, deck);
writeReplacing(deck, 'mine\n');
fs.fstatSync = fstat;
assert.equal(fs.readFileSync(deck, 'utf8'), 'mine\n');
assert.equal(modeOf(deck), 0o600);
