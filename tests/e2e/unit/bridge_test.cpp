// The page bridge running in a bare JavaScriptCore context (no display, no
// web view): a stand-in message handler and fetch record what the bridge
// sends, and the backend's own wire functions read and answer it.

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "base/json_text.h"
#include "framework/core/ipc.h"
#include "framework/core/page_value.h"
#include "framework/gtk/bridge_script.h"
#include "framework/gtk/channel_script.h"
#include "framework/gtk/gobject_ptr.h"
#include "framework/gtk/ipc_wire.h"

// JavaScriptCore keeps parts of its VM for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk\nleak:libfontconfig\n"; }

namespace quillora::framework::gtk {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// What a page has before the bridge arrives, reduced to what it uses.
constexpr const char* kPrelude = R"JS(
  var window = globalThis;
  var posted = [];
  var replies = [];
  var errors = [];
  window.webkit = { messageHandlers: { desktopIpc: { postMessage: function (message) {
    posted.push(message);
    return new Promise(function (resolve, reject) {
      replies.push(resolve);
      // What WebKit does with an error message: rejects with an Error.
      errors.push(function (message) { reject(new Error(message)); });
    });
  } } } };
  window.crypto = { getRandomValues: function (array) { array[0] = 41; return array; } };
  var fetched = [];
  var fetchReply = '';
  window.fetch = function (url, init) {
    fetched.push({ url: url, init: init });
    return Promise.resolve({ text: function () { return Promise.resolve(fetchReply); } });
  };
  var thrownLater = [];
  window.setTimeout = function (fn) { try { fn(); } catch (error) { thrownLater.push(String(error)); } };
  var out = {};
  function settleInto(name, promise) {
    promise.then(function (value) { out[name] = { resolved: value }; },
                 function (error) { out[name] = { rejected: error, isString: typeof error === 'string' }; });
  }
)JS";

constexpr const char* kSecret = "5ec2e7";

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // One virtual machine for the whole run, never torn down: contexts come
    // and go, the VM stays as it would in a web process.
    static JSCVirtualMachine* const kMachine = jsc_virtual_machine_new();
    context_ = GObjectPtr<JSCContext>::adopt(jsc_context_new_with_virtual_machine(kMachine));
    run(kPrelude);
    run(bridge_script(kSecret));
  }

  // Evaluates `script` (pending promise callbacks run before it returns) and
  // gives its value as JSON; an exception fails the test.
  json run(const std::string& script) {
    GObjectPtr<JSCValue> value =
        GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context_.get(), script.c_str(), gssize(script.size())));
    if (JSCException* exception = jsc_context_get_exception(context_.get())) {
      ADD_FAILURE() << "script threw: " << jsc_exception_get_message(exception) << "\n" << script;
      jsc_context_clear_exception(context_.get());
      return nullptr;
    }
    if (!value || jsc_value_is_undefined(value.get())) return nullptr;
    GCharPtr text(jsc_value_to_json(value.get(), 0));
    return text ? json::parse(text.get()) : json(nullptr);
  }

  // Settles the n-th posted call with the envelope the backend writes.
  void answer(int index, const IpcAnswer& answer) {
    run("replies[" + std::to_string(index) + "](" + json(answer_envelope(answer)).dump() + ")");
  }

  // The n-th posted message, read as the backend reads it: sealed with the
  // view's secret.
  PostedMessage posted(int index) {
    const std::string text = run("posted[" + std::to_string(index) + "]").get<std::string>();
    auto unsealed = unseal_posted(text, kSecret);
    EXPECT_TRUE(unsealed) << text;
    if (!unsealed) return PostedMessage{};
    auto message = parse_posted_message(*unsealed);
    EXPECT_TRUE(message) << (message ? "" : message.error());
    return message ? *message : PostedMessage{};
  }

  GObjectPtr<JSCContext> context_;
};

TEST_F(Bridge, JsonCallIsPostedAndSettledWithTheAnswersOwnValue) {
  run("settleInto('a', __desktopIpc.invoke('terminal_resize', { id: 7, window: 'x' }, { headers: { 'X-Trace': 1 } }))");
  run("settleInto('b', __desktopIpc.invoke('acp_agents'))");
  run("settleInto('c', __desktopIpc.invoke('speech_test', {}))");
  ASSERT_EQ(run("posted.length"), 3);

  const auto first = std::get<PostedCall>(posted(0));
  EXPECT_EQ(first.command, "terminal_resize");
  EXPECT_EQ(first.payload, (json{{"id", 7}, {"window", "x"}}));
  EXPECT_EQ(first.headers.get("x-trace"), "1");
  // No arguments at all reads as an empty object, like the page wrote {}.
  EXPECT_EQ(std::get<PostedCall>(posted(1)).payload, json::object());

  ordered_json record = ordered_json::object();
  record["zeta"] = 1;
  record["alpha"] = 2;
  answer(0, IpcAnswer{true, record});
  answer(1, IpcAnswer{false, "agent gone"});
  answer(2, IpcAnswer{false, ordered_json{{"code", "busy"}}});

  // Member order of a record survives the trip.
  EXPECT_EQ(run("JSON.stringify(out.a.resolved)"), R"({"zeta":1,"alpha":2})");
  // A rejection is the value itself: a text stays a text, an object an object.
  EXPECT_EQ(run("out.b"), (json{{"rejected", "agent gone"}, {"isString", true}}));
  EXPECT_EQ(run("out.c"), (json{{"rejected", {{"code", "busy"}}}, {"isString", false}}));
}

// A call the application ended without an answer (it quit, or the window
// went away) settles with no envelope: WebKit settles the reply with
// nothing, a raw call gets an empty body. The page hears a sentence.
TEST_F(Bridge, AnUnansweredCallRejectsWithASentenceNotAParseError) {
  for (const char* name : {"undefined", "null", "empty"}) {
    run(std::string("settleInto('") + name + "', __desktopIpc.invoke('acp_agents'))");
  }
  run("replies[0](undefined)");
  run("replies[1](null)");
  run("replies[2]('')");
  run("fetchReply = ''");
  run("settleInto('raw', __desktopIpc.invoke('upload', new Uint8Array([1, 2])))");
  const json sentence{{"rejected", "No answer came: the application quit or the window went away"}, {"isString", true}};
  for (const char* name : {"undefined", "null", "empty", "raw"}) {
    EXPECT_EQ(run(std::string("out.") + name), sentence) << name;
  }
}

// An answer long after the page's last call comes as the text of an error
// with the late-answer mark; it settles the call as the same answer given in
// time would. Any other error (WebKit's own) still rejects as it came.
TEST_F(Bridge, ALateAnswerComesAsAMarkedErrorAndSettlesAsAnyOther) {
  for (const char* name : {"late", "refused", "engine"}) {
    run(std::string("settleInto('") + name + "', __desktopIpc.invoke('forget_pdf', { ticket: '" + name + "' }))");
  }
  ASSERT_EQ(run("posted.length"), 3);
  const auto late = [&](int index, const IpcAnswer& answer) {
    const std::string text = std::string(kLateAnswerMark) + answer_envelope(answer);
    run("errors[" + std::to_string(index) + "](" + json(text).dump() + ")");
  };
  late(0, IpcAnswer{true, ordered_json{{"ticket", "late"}, {"size", 9}}});
  late(1, IpcAnswer{false, "agent gone"});
  run("errors[2]('InvalidAccessError')");

  EXPECT_EQ(run("JSON.stringify(out.late.resolved)"), R"({"ticket":"late","size":9})");
  EXPECT_EQ(run("out.refused"), (json{{"rejected", "agent gone"}, {"isString", true}}));
  EXPECT_EQ(run("out.engine.rejected instanceof Error && out.engine.rejected.message"), "InvalidAccessError");
}

TEST_F(Bridge, RawBodyIsPostedToTheIpcSchemeWithItsHeaders) {
  run("var body = new Uint8Array([0, 1, 250]);"
      "settleInto('raw', __desktopIpc.invoke('plugin:window|start_dragging', body, { headers: { 'x-vexa-ticket': 't-1' "
      "} }))");
  ASSERT_EQ(run("fetched.length"), 1);
  EXPECT_EQ(run("fetched[0].init.method"), "POST");
  EXPECT_EQ(run("fetched[0].init.headers"), (json{{"x-vexa-ticket", "t-1"}, {"x-ipc-secret", kSecret}}));
  EXPECT_EQ(run("fetched[0].init.body === body"), true);
  EXPECT_EQ(run("posted.length"), 0) << "a raw body never goes through the message handler";
  // The backend reads the command back from the address the bridge wrote.
  const std::string url = run("fetched[0].url").get<std::string>();
  EXPECT_EQ(ipc_command_from_url(url), "plugin:window|start_dragging") << url;
}

TEST_F(Bridge, RawBodyAnswerSettlesLikeAJsonOne) {
  run("fetchReply = " + json(answer_envelope(IpcAnswer{false, "no ticket"})).dump());
  run("settleInto('raw', __desktopIpc.invoke('write_pdf', new ArrayBuffer(3)))");
  EXPECT_EQ(run("out.raw"), (json{{"rejected", "no ticket"}, {"isString", true}}));
}

TEST_F(Bridge, ArgumentsThatCannotBeWrittenRejectWithoutPosting) {
  run("var cyclic = {}; cyclic.self = cyclic; settleInto('bad', __desktopIpc.invoke('x', cyclic))");
  EXPECT_EQ(run("out.bad.isString"), true);
  EXPECT_EQ(run("posted.length"), 0);
}

TEST_F(Bridge, ChannelDeliversInOrderUntilRemoved) {
  const std::string id =
      run("var got = []; var id = __desktopIpc.channel(function (m) { got.push(m); }); id").get<std::string>();
  EXPECT_TRUE(is_channel_id(id)) << id;
  EXPECT_EQ(id, "ipc-channel:42");
  const std::string second = run("__desktopIpc.channel(function () {})").get<std::string>();
  EXPECT_NE(second, id);

  std::vector<ordered_json> batch;
  for (int seq = 0; seq < 3; ++seq) batch.push_back(ordered_json{{"seq", seq}, {"text", "a\u2028b</script>"}});
  EXPECT_EQ(run(channel_delivery_script(id, batch)), true);
  EXPECT_EQ(run(channel_delivery_script(id, std::vector<ordered_json>{ordered_json{{"seq", 3}}})), true);
  EXPECT_EQ(run("got.map(function (m) { return m.seq; })"), json::array({0, 1, 2, 3}));
  EXPECT_EQ(run("got[0].text"), "a\u2028b</script>");

  // A channel the page never made, or removed, answers false: the backend
  // then reports the page's channel gone.
  EXPECT_EQ(run(channel_delivery_script("ipc-channel:9", std::vector<ordered_json>{1})), false);
  EXPECT_EQ(run("__desktopIpc.unchannel(id)"), true);
  EXPECT_EQ(run(channel_delivery_script(id, std::vector<ordered_json>{4})), false);
  EXPECT_EQ(run("got.length"), 4);
  const auto removed = posted(0);
  ASSERT_TRUE(std::holds_alternative<ChannelRemoved>(removed));
  EXPECT_EQ(std::get<ChannelRemoved>(removed).id, id);
}

TEST_F(Bridge, ListenerThatRemovesItsChannelMidBatchGetsNoneOfTheRest) {
  run("var got = []; var id = __desktopIpc.channel(function (m) { got.push(m); if (m === 2) "
      "__desktopIpc.unchannel(id); });");
  const std::string id = run("id").get<std::string>();
  EXPECT_EQ(run(channel_delivery_script(id, std::vector<ordered_json>{1, 2, 3, 4})), false);
  EXPECT_EQ(run("got"), json::array({1, 2}));
}

// A listener may answer a message with a promise: the page takes it in at
// its own pace. The messages after it wait for it, and the delivery (which
// the backend waits for before its next) settles only after the last.
TEST_F(Bridge, ListenerPromiseHoldsTheRestOfTheDelivery) {
  run("var got = []; var pending = []; var id = __desktopIpc.channel(function (m) { got.push(m); "
      "if (m % 2 === 1) return new Promise(function (resolve, reject) { pending.push({resolve: resolve, reject: "
      "reject}); }); });");
  const std::string id = run("id").get<std::string>();
  run("settleInto('first', " + channel_delivery_script(id, std::vector<ordered_json>{1, 2, 3, 4}) + ")");
  EXPECT_EQ(run("got"), json::array({1}));
  EXPECT_EQ(run("out.first"), nullptr) << "settled before the listener's promise";
  run("pending.shift().resolve()");
  EXPECT_EQ(run("got"), json::array({1, 2, 3}));
  EXPECT_EQ(run("out.first"), nullptr);
  // A rejection is the listener's error: reported, and the rest goes on.
  run("pending.shift().reject(new Error('slow'))");
  EXPECT_EQ(run("got"), json::array({1, 2, 3, 4}));
  EXPECT_EQ(run("out.first"), (json{{"resolved", true}}));
  EXPECT_EQ(run("thrownLater"), json::array({"Error: slow"}));

  // Removed while a promise holds the rest: none of it, and false.
  run("settleInto('second', " + channel_delivery_script(id, std::vector<ordered_json>{5, 6}) + ")");
  run("__desktopIpc.unchannel(id); pending.shift().resolve()");
  EXPECT_EQ(run("got"), json::array({1, 2, 3, 4, 5}));
  EXPECT_EQ(run("out.second"), (json{{"resolved", false}}));
}

// What a listener answers decides how the delivery ends: anything but a
// thenable ends it as the script returns, as before; a thenable that calls
// back twice, or throws, still hands each message over once.
TEST_F(Bridge, OnlyAThenableHoldsTheDelivery) {
  struct Case {
    const char* name;
    const char* answer;  // the listener's answer to message 1
    bool held;           // the script's value is a promise
  };
  const Case cases[] = {
      {"nothing", "undefined", false},
      {"a value", "42", false},
      {"an object without then", "({ then: 1 })", false},
      {"a settled promise", "Promise.resolve(7)", true},
      {"a thenable calling back twice", "({ then: function (ok, fail) { ok(); fail(new Error('x')); ok(); } })", true},
      {"a thenable whose then throws", "({ then: function () { throw new Error('then'); } })", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(std::string("var got = []; thrownLater = []; var id = __desktopIpc.channel(function (m) { got.push(m); "
                    "if (m === 1) return ") +
        c.answer + "; });");
    const std::string id = run("id").get<std::string>();
    run("var value = " + channel_delivery_script(id, std::vector<ordered_json>{1, 2}) +
        "; var held = typeof value === 'object'; settleInto('d', Promise.resolve(value));");
    EXPECT_EQ(run("held"), c.held);
    EXPECT_EQ(run("got"), json::array({1, 2}));
    EXPECT_EQ(run("out.d"), (json{{"resolved", true}}));
  }
}

// The backend calls the body (the body of an async function, whose
// promise WebKit waits for) with the id and the batch as its arguments:
// the same value.
TEST_F(Bridge, DeliveryBodyAnswersAsTheScript) {
  run("var got = []; var id = __desktopIpc.channel(function (m) { got.push(m); });");
  const std::string id = run("id").get<std::string>();
  const std::vector<ChannelMessage> messages = {channel_page_form(1), channel_page_form("two")};
  std::string batch;
  base::append_json_string(batch, channel_delivery_batch(messages));
  const std::string call = "(async function (id, batch) {" + std::string(channel_delivery_body()) + "})(";
  run("settleInto('body', " + call + json(id).dump() + ", " + batch + "))");
  EXPECT_EQ(run("got"), json::array({1, "two"}));
  EXPECT_EQ(run("out.body"), (json{{"resolved", true}}));
  run("settleInto('gone', " + call + "'ipc-channel:9', " + batch + "))");
  EXPECT_EQ(run("out.gone"), (json{{"resolved", false}}));
}

// Byte arrays travel in a compact form; the page must see exactly the value
// JSON would have given it: plain arrays of numbers, every byte value, and
// nothing else taken for bytes.
TEST_F(Bridge, MessagesArriveAsTheirJsonValue) {
  ordered_json every_byte = ordered_json::array();
  for (int byte = 0; byte < 256; ++byte) every_byte.push_back(byte);
  ordered_json reversed = ordered_json::array();
  for (int byte = 255; byte >= 0; --byte) reversed.push_back(byte);
  const std::vector<ordered_json> messages = {
      ordered_json{{"kind", "output"}, {"bytes", every_byte}},
      ordered_json{{"kind", "output"}, {"bytes", reversed}},
      ordered_json{{"bytes", ordered_json::array({0})}},
      ordered_json{{"not bytes", ordered_json::array({1, 256})},
                   {"negative", ordered_json::array({-1, 2})},
                   {"fractions", ordered_json::array({1.5, 2})},
                   {"mixed", ordered_json::array({1, "2", true, nullptr})},
                   {"nested", ordered_json::array({ordered_json::array({104, 105}), ordered_json::array()})}},
      ordered_json{{"__proto__", ordered_json{{"polluted", true}}}, {"text", "\"\\\u0000\u00ff\U0001F600"}},
      ordered_json::array({34, 92, 10, 13, 0, 127, 128}),
      // Bytes sent as a binary value arrive as the same plain array.
      ordered_json{{"kind", "output"}, {"bytes", ordered_json::binary(std::vector<std::uint8_t>(every_byte.begin(),
                                                                                               every_byte.end()))}},
      ordered_json{{"empty", ordered_json::binary({})}, {"nested", ordered_json::array({ordered_json::binary({104})})}},
      // Bytes found by their path: through an own "__proto__", under keys
      // that look like the path's own punctuation.
      ordered_json{{"__proto__", ordered_json{{"bytes", ordered_json::array({1, 2})}}},
                   {"a\",b]\\", ordered_json::array({3})},
                   {"0", ordered_json::array({ordered_json{{"", ordered_json::binary({4})}}})}},
      ordered_json{{"__proto__", ordered_json::array({5, 6})}},
  };
  run("var got = []; var id = __desktopIpc.channel(function (m) { got.push(m); });");
  const std::string id = run("id").get<std::string>();
  ASSERT_EQ(run(channel_delivery_script(id, messages)), true);
  ASSERT_EQ(run("got.length"), json(messages.size()));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(run("got[" + std::to_string(i) + "]"), json::parse(page_value(messages[i]).dump())) << i;
  }
  EXPECT_EQ(run("Array.isArray(got[0].bytes) && got[0].bytes.every(function (b) { return typeof b === 'number'; })"),
            true);
  EXPECT_EQ(run("Object.prototype.hasOwnProperty.call(got[4], '__proto__') && got[4].polluted === undefined"), true);
}

TEST_F(Bridge, ListenerThatThrowsDoesNotStopTheChannel) {
  run("var got = []; var id = __desktopIpc.channel(function (m) { got.push(m); if (m === 1) throw new Error('boom'); "
      "});");
  const std::string id = run("id").get<std::string>();
  EXPECT_EQ(run(channel_delivery_script(id, std::vector<ordered_json>{1, 2})), true);
  EXPECT_EQ(run(channel_delivery_script(id, std::vector<ordered_json>{3})), true);
  EXPECT_EQ(run("got"), json::array({1, 2, 3}));
  EXPECT_EQ(run("thrownLater.length"), 1);
}

TEST_F(Bridge, PageCannotReplaceOrRedirectTheBridge) {
  run("var before = __desktopIpc; window.__desktopIpc = { invoke: function () {} };");
  EXPECT_EQ(run("__desktopIpc === before"), true);
  // Injected a second time (a frame of the same page), it keeps the first.
  run(bridge_script("other"));
  EXPECT_EQ(run("__desktopIpc === before"), true);
  // Handlers replaced after the bridge arrived are not used.
  run("window.webkit.messageHandlers.desktopIpc.postMessage = function () { throw new Error('hijacked'); };"
      "settleInto('after', __desktopIpc.invoke('acp_agents', {}))");
  EXPECT_EQ(run("posted.length"), 1);
}

// Every call carries the view's secret, and a page cannot choose another:
// a header of that name given by the page is replaced, whatever its case.
TEST_F(Bridge, EveryCallCarriesTheViewsSecret) {
  run("settleInto('a', __desktopIpc.invoke('acp_agents', {}))");
  run("__desktopIpc.unchannel(__desktopIpc.channel(function () {}))");
  run("settleInto('r', __desktopIpc.invoke('write_pdf', new Uint8Array([1]), "
      "{ headers: { 'X-Ipc-Secret': 'guess', 'x-IPC-secret': 'guess' } }))");
  ASSERT_EQ(run("posted.length"), 2);
  for (int i = 0; i < 2; ++i) {
    const std::string text = run("posted[" + std::to_string(i) + "]").get<std::string>();
    EXPECT_TRUE(text.starts_with(std::string(kSecret) + "\n")) << text;
    EXPECT_FALSE(unseal_posted(text, "5ec2e8")) << "another view's secret opens nothing";
  }
  EXPECT_EQ(run("fetched[0].init.headers"), (json{{"x-ipc-secret", kSecret}}));
  // Nothing of the page's own reach shows the secret.
  EXPECT_EQ(run("JSON.stringify(Object.keys(__desktopIpc)).indexOf('5ec2e7')"), -1);
  EXPECT_EQ(run("String(__desktopIpc.invoke).indexOf('5ec2e7')"), -1);
}

}  // namespace
}  // namespace quillora::framework::gtk
