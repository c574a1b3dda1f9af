// The page's only way to the native side: the bridge object the desktop
// application injects. Without it the page runs as the plain web application.

export function bridge() {
  const candidate = window.__desktopIpc;
  return candidate && typeof candidate.invoke === 'function' ? candidate : null;
}

export function insideDesktop() {
  return bridge() !== null;
}

// A refusal of the native side is a plain value (usually its error text);
// callers get an Error named "HostRefusal" carrying it as message and reason.
export function hostRefusal(reason) {
  if (reason instanceof Error) return reason;
  const text = typeof reason === 'string' ? reason : JSON.stringify(reason);
  const error = new Error(text);
  error.name = 'HostRefusal';
  error.reason = reason;
  return error;
}

export async function invoke(command, args = {}, options = undefined) {
  const ipc = bridge();
  if (!ipc) throw hostRefusal('not inside the desktop application');
  try {
    return await ipc.invoke(command, args, options);
  } catch (reason) {
    throw hostRefusal(reason);
  }
}

// For calls whose failure changes nothing for the user (ready signal, menu
// settings): the outcome is dropped.
export function invokeQuietly(command, args = {}) {
  invoke(command, args).catch(() => undefined);
}

// Runs `action` two animation frames after now, once the view just mounted
// has been laid out and painted.
export function afterTwoFrames(action) {
  requestAnimationFrame(() => requestAnimationFrame(action));
}
