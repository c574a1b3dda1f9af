#pragma once

#include <string>
#include <string_view>

namespace quillora::framework::gtk {

// The page side of IPC, injected at document start into the top frame of
// every page: defines `window.__desktopIpc` with
//   invoke(command, args, options) -> Promise
//     args a JSON-able value (sent through the script message handler) or an
//     ArrayBuffer / typed array (POSTed to the ipc scheme as the raw body);
//     options.headers travel with either. The promise resolves with the
//     answer's value or rejects with the rejection value itself.
//   channel(onMessage) -> "ipc-channel:<digits>", unchannel(id)
// and the hidden __deliver(id, messages) the backend calls for a batch of
// channel messages, which answers whether the channel still exists (or a
// promise of that, once a listener answered with a promise), and
// __bytes(text), the reader of compactly written byte arrays (see
// channel_script.h). Every call
// carries `secret`, the web view's own (see ipc_wire.h).
std::string bridge_script(std::string_view secret);

}  // namespace quillora::framework::gtk
