// Replacing a file in one step, the one way every writer of this tool does
// it beside a user's file: a hidden sibling with a name nobody can foresee
// (a marker of ours, the process id and 64 random bits, the shape the
// desktop application also sweeps after a crash), created new without
// following a link, with the mode of the file it replaces, flushed, renamed
// over the file, and the folder flushed so the new name survives a power
// loss. Whatever goes wrong, the sibling is removed and the file is left as
// it was.
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const { O_WRONLY, O_CREAT, O_EXCL, O_NOFOLLOW, O_RDONLY, O_DIRECTORY } = fs.constants;

// The name of a sibling of `file` that no one else can have planted.
export function stagingName(file) {
  return `.${path.basename(file)}-quillora-${process.pid}-${randomBytes(8).toString('hex')}.part`;
}

// The permission bits the new file keeps: the replaced file's when it is a
// regular file, else none (the usual default applies).
function keptMode(file) {
  try {
    const stat = fs.lstatSync(file);
    return stat.isFile() ? stat.mode & 0o777 : null;
  } catch {
    return null;
  }
}

function flushFolder(folder) {
  let fd;
  try {
    fd = fs.openSync(folder, O_RDONLY | O_DIRECTORY);
    fs.fsyncSync(fd);
  } catch (error) {
    // Some file systems cannot flush a folder; the rename itself is done.
    if (error.code !== 'EINVAL') throw error;
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

export function writeReplacing(file, data) {
  const folder = path.dirname(file);
  const staging = path.join(folder, stagingName(file));
  const mode = keptMode(file);
  // 'wx' with no link followed: a file or a link planted at the name makes
  // the write fail instead of being written through.
  const fd = fs.openSync(staging, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode ?? 0o666);
  let renamed = false;
  try {
    try {
      if (mode !== null) fs.fchmodSync(fd, mode);
      const bytes = Buffer.isBuffer(data) ? data : Buffer.from(data);
      for (let done = 0; done < bytes.length; ) done += fs.writeSync(fd, bytes, done, bytes.length - done);
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    fs.renameSync(staging, file);
    renamed = true;
  } finally {
    if (!renamed) fs.rmSync(staging, { force: true });
  }
  flushFolder(folder);
}
