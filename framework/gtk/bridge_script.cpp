/*
 * Builds the script that gives a page its `window.__desktopIpc` object. Calls leave by two paths:
 * JSON arguments are posted to the `desktopIpc` message handler, while byte buffers go as the body
 * of a POST to an `ipc:` address. Both answers end in `settle`, which returns the envelope's value
 * or throws it, so the page sees a resolved or rejected promise. In the other direction `channel`
 * stores a listener under a new id, and the backend evaluates `__deliver` with that id to hand it
 * messages in order until `unchannel` removes it.
 */
#include "framework/gtk/bridge_script.h"

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace quillora::framework::gtk {

// `kHead` is a function expression in parentheses; the return line appends the call, so secret
// "ab12" ends the script with `("ab12");`. The secret must hold no newline, as the first one
// separates it from the posted JSON. Running the script again in the same page changes nothing,
// because it returns once `__desktopIpc` exists. A seed of 41 makes the first channel id
// "ipc-channel:42". If the second of three messages is answered with a promise, `deliver` returns
// a promise at once and resumes at index 2 when that one settles, looking the listener up again in
// case it was removed meanwhile.
std::string bridge_script(std::string_view secret) {
  // Keep in step with ipc_wire.h: the handler name "desktopIpc", the
  // envelope {ok, value}, the mark of a late answer "ipc-late-answer\n",
  // the posted "<secret>\n{command, payload, headers}",
  // the "ipc://localhost/<command>" address of raw bodies and their secret
  // header. The secret lives only in this closure: no page script, and no
  // frame of another origin, can read it.
  static constexpr std::string_view kHead = R"JS((function (secret) {
  'use strict';
  if (window.__desktopIpc) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.desktopIpc;
  if (!handler) return;
  // Captured now, so a page that later replaces these cannot redirect calls.
  var post = handler.postMessage.bind(handler);
  var fetchRaw = window.fetch.bind(window);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var Waiting = Promise;

  // A call the application ended without an answer (it quit, or the
  // window went away) settles with no envelope at all: the page hears a
  // sentence, not a parse error.
  var unanswered = 'No answer came: the application quit or the window went away';
  function settle(text) {
    var envelope = null;
    try {
      if (typeof text === 'string') envelope = parse(text);
    } catch (error) {
      envelope = null;
    }
    if (envelope === null || typeof envelope !== 'object' || typeof envelope.ok !== 'boolean') throw unanswered;
    if (envelope.ok) return envelope.value;
    throw envelope.value;
  }

  // An answer long after the page's last call comes as an error's text.
  var lateMark = 'ipc-late-answer\n';
  function settleLate(error) {
    var text = error && error.message;
    if (typeof text === 'string' && text.indexOf(lateMark) === 0) return settle(text.slice(lateMark.length));
    throw error;
  }

  function headerObject(headers) {
    var out = {};
    if (!headers) return out;
    if (typeof Headers !== 'undefined' && headers instanceof Headers) {
      headers.forEach(function (value, name) { out[name] = String(value); });
    } else if (Array.isArray(headers)) {
      headers.forEach(function (pair) { out[String(pair[0])] = String(pair[1]); });
    } else {
      Object.keys(headers).forEach(function (name) { out[name] = String(headers[name]); });
    }
    return out;
  }

  function withSecret(headers) {
    Object.keys(headers).forEach(function (name) {
      if (name.toLowerCase() === 'x-ipc-secret') delete headers[name];
    });
    headers['x-ipc-secret'] = secret;
    return headers;
  }

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  function invoke(command, args, options) {
    var headers;
    try {
      headers = headerObject(options && options.headers);
    } catch (error) {
      return Promise.reject(String(error));
    }
    if (isBytes(args)) {
      return fetchRaw('ipc://localhost/' + encodeURIComponent(String(command)), {
        method: 'POST',
        body: args,
        headers: withSecret(headers)
      }).then(function (response) { return response.text(); }).then(settle);
    }
    var message;
    try {
      message = stringify({
        command: String(command),
        payload: args === undefined ? {} : args,
        headers: headers
      });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post(secret + '\n' + message).then(settle, settleLate);
  }

  // Ids start at a random number so that a message still on its way to a
  // page that was replaced never lands in a channel of the new page.
  var seed = new Uint32Array(1);
  window.crypto.getRandomValues(seed);
  var nextChannel = seed[0] + 1;
  var channels = new Map();

  function channel(onMessage) {
    var id = 'ipc-channel:' + String(nextChannel++);
    channels.set(id, onMessage);
    return id;
  }

  function unchannel(id) {
    var removed = channels.delete(id);
    if (removed) post(secret + '\n' + stringify({ unchannel: id })).catch(function () {});
    return removed;
  }

  function rethrowLater(error) {
    setTimeout(function () { throw error; }, 0);
  }

  // Messages of one evaluation, in order; a listener that removes its
  // channel part-way gets none of the rest. Answers whether the channel is
  // still there, or, once a listener answers a message with a promise (it
  // takes the message in at its own pace), a promise of that: the messages
  // after it wait until it settles, and the backend's next delivery waits
  // for the whole of this one.
  function deliver(id, messages, from) {
    for (var i = from || 0; i < messages.length; i++) {
      var onMessage = channels.get(id);
      if (!onMessage) return false;
      var taken;
      try {
        taken = onMessage(messages[i]);
      } catch (error) {
        rethrowLater(error);
        continue;
      }
      if (taken !== null && (typeof taken === 'object' || typeof taken === 'function')) {
        var then;
        try {
          then = taken.then;
        } catch (error) {
          rethrowLater(error);
          continue;
        }
        if (typeof then === 'function') return settledThen(taken, then, id, messages, i + 1);
      }
    }
    return channels.has(id);
  }

  function settledThen(taken, then, id, messages, next) {
    return new Waiting(function (resolve) {
      // Once, whatever a home-made thenable calls back.
      var done = false;
      var goOn = function () {
        if (done) return;
        done = true;
        resolve(deliver(id, messages, next));
      };
      // A rejection is the listener's error: reported, and the channel
      // goes on.
      try {
        then.call(taken, goOn, function (error) { rethrowLater(error); goOn(); });
      } catch (error) {
        rethrowLater(error);
        goOn();
      }
    });
  }

  // A byte array written compactly by the backend: one character per byte.
  function bytes(text) {
    var out = new Array(text.length);
    for (var i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
    return out;
  }

  Object.defineProperty(window, '__desktopIpc', {
    value: Object.freeze({
      invoke: invoke,
      channel: channel,
      unchannel: unchannel,
      __deliver: deliver,
      __bytes: bytes
    }),
    writable: false,
    enumerable: false,
    configurable: false
  });
}))JS";
  // The secret is hex, so the JSON string is a plain quoted word.
  return std::string(kHead) + "(" + base::dump_lossy(nlohmann::json(std::string(secret))) + ");\n";
}

}  // namespace quillora::framework::gtk
