// Replacing a file in one step, the one way every writer of this tool does
// it beside a user's file: a hidden sibling with a name nobody can foresee
// (a marker of ours, the process id and 64 random bits, the shape the
// desktop application also sweeps after a crash), created new without
// following a link, with the mode of the file it replaces, flushed, renamed
// over the file, and the folder flushed so the new name survives a power
// loss. Whatever goes wrong, the sibling is removed and the file is left as
// it was.
//
// A file that is a symbolic link stays one: the file it leads to is
// replaced, as the desktop application's own writes do.
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const { O_WRONLY, O_CREAT, O_EXCL, O_NOFOLLOW, O_NONBLOCK, O_RDONLY, O_DIRECTORY } = fs.constants;

// The kernel's own limit for one lookup.
const kMostLinks = 40;
// Something at the name that cannot be vouched for.
const kUnknown = Object.freeze({ mode: 0o600, bytes: undefined });

// The name of a sibling of `file` that no one else can have planted.
export function stagingName(file) {
  return `.${path.basename(file)}-quillora-${process.pid}-${randomBytes(8).toString('hex')}.part`;
}

// Where a write to `file` lands: `file` itself, or the file at the end of
// its chain of symbolic links (which need not exist yet).
export function writeTarget(file) {
  let current = file;
  for (let hop = 0; hop < kMostLinks; hop += 1) {
    let stat;
    try {
      stat = fs.lstatSync(current);
    } catch {
      return current;
    }
    if (!stat.isSymbolicLink()) return current;
    const next = fs.readlinkSync(current);
    current = path.isAbsolute(next) ? next : path.join(path.dirname(current), next);
  }
  throw Object.assign(new Error(`${file}: too many levels of symbolic links`), { code: 'ELOOP' });
}

// What `target` holds now, read through one descriptor that no link leads
// to: its permission bits and, when `withBytes`, its bytes. Something at
// the name that is not a regular file this process may read lends no
// readers (0600) and no bytes; a file of another user's lends no readers
// either (whoever may write the folder could have put any file of theirs
// there, readable by all). null when nothing is there.
function current(target, withBytes) {
  let fd;
  try {
    fd = fs.openSync(target, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  } catch (error) {
    if (error.code === 'ENOENT' || error.code === 'ENOTDIR') return null;
    // A link put at the name since it was resolved, or a file this user
    // may not read.
    if (error.code === 'ELOOP' || error.code === 'EACCES') return kUnknown;
    throw error;
  }
  try {
    const stat = fs.fstatSync(fd);
    if (!stat.isFile()) return kUnknown;
    const mode = stat.uid === process.geteuid() ? stat.mode & 0o777 : kUnknown.mode;
    return { mode, bytes: withBytes ? fs.readFileSync(fd) : undefined };
  } finally {
    fs.closeSync(fd);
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

// Replaces `file` with `data`. `check`, when given, sees the bytes the file
// holds now (null when there is none; undefined when they cannot be read)
// and throws to refuse the write; the new file keeps the mode of exactly
// what was checked. After the rename the name must lead to the file
// written: when someone else put another file there in between, the write
// throws (the caller must not say it was saved).
export function writeReplacing(file, data, check) {
  const target = writeTarget(file);
  const folder = path.dirname(target);
  const before = current(target, check !== undefined);
  if (check) check(before === null ? null : before.bytes);
  const mode = before?.mode ?? null;
  const staging = path.join(folder, stagingName(target));
  // 'wx' with no link followed: a file or a link planted at the name makes
  // the write fail instead of being written through.
  const fd = fs.openSync(staging, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode ?? 0o666);
  let renamed = false;
  let reached;
  try {
    if (mode !== null) fs.fchmodSync(fd, mode);
    const bytes = Buffer.isBuffer(data) ? data : Buffer.from(data);
    for (let done = 0; done < bytes.length; ) done += fs.writeSync(fd, bytes, done, bytes.length - done);
    fs.fsyncSync(fd);
    fs.renameSync(staging, target);
    renamed = true;
    // Still open, so the file keeps its identity on every file system
    // (FAT numbers a file anew once no one holds it).
    const written = fs.fstatSync(fd);
    let there = null;
    try {
      there = fs.lstatSync(target);
    } catch {
      // Gone again: not the file written either.
    }
    reached = there !== null && there.ino === written.ino && there.dev === written.dev;
  } finally {
    fs.closeSync(fd);
    if (!renamed) fs.rmSync(staging, { force: true });
  }
  flushFolder(folder);
  if (!reached) {
    throw Object.assign(new Error(`${file} was replaced by another program during the save; the save did not reach it.`),
      { code: 'ERACED' });
  }
}
