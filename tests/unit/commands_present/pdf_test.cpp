/*
 * Exercises the export of a PDF from a window: `choose_pdf` shows a save dialog and answers a
 * ticket, `write_pdf` spends that ticket on the bytes it is sent, and `forget_pdf` drops it
 * unused. The link between the steps is `desktop().pdf_targets`, which maps a ticket to the owning
 * window's label and the chosen path. Most tests go through the real dispatcher with two open
 * windows, so ownership can be checked. `PdfWriteFailure` calls `write_pdf` itself on a worker, to
 * pass its own diagnostics sink and read the log afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "base/files.h"
#include "commands_present/pdf.h"
#include "diagnostics/diagnostics.h"
#include "present/atomic.h"
#include "session/session.h"
#include "present_app.h"

namespace quillora::commands_present::testing {
namespace {

namespace fs = std::filesystem;
using framework::Bytes;
using framework::Headers;

// A file that cannot be opened reads as an empty string, so callers cannot tell it from an empty
// file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Holds bytes above 0x7F, so a text conversion anywhere on the way to the disk would show up in
// the comparison.
const std::string kPdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";

class PdfTest : public PresentApp {
 protected:
  PdfTest() : folder_(*base::TempDir::create("pdf-test-")) {
    open("main");
    open("document-1");
  }

  // Chooses `name` in the save dialog for `label`; the ticket.
  std::string choose(const std::string& label, const fs::path& path) {
    // Queued before the call, since the dialog takes its answer while `call` is still pumping.
    harness_.backend().queue_path_answer(path);
    IpcAnswer answer = call(label, "choose_pdf", {{"name", "Deck"}});
    EXPECT_TRUE(answer.ok && answer.value.is_string()) << answer.value.dump();
    // On failure the test goes on with an empty ticket instead of throwing from `get`.
    return answer.value.is_string() ? answer.value.get<std::string>() : std::string();
  }

  // The body may be raw bytes or JSON; the ticket travels beside it in a header in both cases.
  IpcAnswer write(const std::string& label, const std::string& ticket, framework::Payload body) {
    PendingCall pending = harness_.invoke(label, "write_pdf", std::move(body), Headers{{"x-vexa-ticket", ticket}});
    EXPECT_TRUE(wait([&] { return pending.settled(); }));
    return pending.answer();
  }

  static IpcAnswer rejected(std::string_view text) { return IpcAnswer{false, nlohmann::ordered_json(text)}; }
  static IpcAnswer resolved_null() { return IpcAnswer{true, nullptr}; }

  fs::path target(const std::string& name = "out.pdf") const { return folder_.path() / name; }

  base::TempDir folder_;
};

TEST_F(PdfTest, ChooseShowsTheSaveDialogAndIssuesATicket) {
  const std::string ticket = choose("main", target());
  // A ticket is a number, a dash and the process id, for example "3-4242" in process 4242.
  EXPECT_TRUE(std::regex_match(ticket, std::regex(R"(\d+-)" + std::to_string(::getpid()))));
  auto shown = harness_.backend().dialogs_shown();
  ASSERT_EQ(shown.size(), 1U);
  ASSERT_TRUE(shown[0].file);
  EXPECT_EQ(shown[0].kind, framework::headless::ShownDialog::Kind::SaveFile);
  EXPECT_EQ(shown[0].file->file_name, std::optional<std::string>("Deck.pdf"));
  ASSERT_EQ(shown[0].file->filters.size(), 1U);
  EXPECT_EQ(shown[0].file->filters[0].name, "PDF");
  EXPECT_EQ(shown[0].file->filters[0].extensions, std::vector<std::string>{"pdf"});
  EXPECT_EQ(shown[0].file->parent, std::optional<std::string>("main"));
  EXPECT_EQ(shown[0].file->title, std::nullopt);
  EXPECT_EQ(shown[0].file->directory, std::nullopt) << "no document in the window";

  // Choosing the same path again issues a new ticket and leaves the first one valid, as the lookup
  // below shows.
  const std::string next = choose("main", target());
  EXPECT_NE(next, ticket);
  auto stored = desktop().pdf_targets.snapshot();
  ASSERT_TRUE(stored.contains(ticket));
  EXPECT_EQ(stored.at(ticket).label, "main");
  EXPECT_EQ(stored.at(ticket).path, target());
}

TEST_F(PdfTest, DialogStartsInTheFolderOfTheWindowsDocument) {
  // The suggested folder is the parent of the session's document: "/decks/talks/intro.vexa" gives
  // "/decks/talks".
  desktop().sessions.insert("document-1", session::Session("/decks/talks/intro.vexa", kDeckPage, base::Child(),
                                                           base::UniqueFd()));
  // No path stands for a cancelled dialog; the backend still records how the dialog was set up.
  harness_.backend().queue_path_answer(std::nullopt);
  EXPECT_EQ(call("document-1", "choose_pdf", {{"name", "intro"}}), resolved_null());
  auto shown = harness_.backend().dialogs_shown();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].file->directory, std::optional<fs::path>("/decks/talks"));
  EXPECT_EQ(shown[0].file->file_name, std::optional<std::string>("intro.pdf"));
  EXPECT_EQ(shown[0].file->parent, std::optional<std::string>("document-1"));
}

TEST_F(PdfTest, CancelledDialogAnswersNullAndStoresNothing) {
  harness_.backend().queue_path_answer(std::nullopt);
  EXPECT_EQ(call("main", "choose_pdf", {{"name", "Deck"}}), resolved_null());
  EXPECT_TRUE(desktop().pdf_targets.snapshot().empty());
}

TEST_F(PdfTest, WritesRealPdfBytesCompletely) {
  const std::string ticket = choose("main", target());
  EXPECT_EQ(write("main", ticket, bytes(kPdf)), resolved_null());
  EXPECT_EQ(read_file(target()), kPdf);
  // Counts the folder's entries; a temporary file left behind would make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 1) << "only the PDF is left";
}

TEST_F(PdfTest, JsonByteArrayIsWrittenAsThoseBytes) {
  const std::string ticket = choose("main", target());
  // These five numbers spell "%PDF-", the whole prefix the check wants, so this is also the
  // shortest body accepted.
  EXPECT_EQ(write("main", ticket, nlohmann::json::parse("[37, 80, 68, 70, 45]")), resolved_null());
  EXPECT_EQ(read_file(target()), "%PDF-");
}

TEST_F(PdfTest, ATicketIsUsedOnce) {
  const std::string ticket = choose("main", target());
  EXPECT_EQ(write("main", ticket, bytes(kPdf)), resolved_null());
  // The second body differs from the first, so an overwrite would be visible in the file.
  EXPECT_EQ(write("main", ticket, bytes("%PDF-2")), rejected("no-pdf-file-chosen"));
  EXPECT_EQ(read_file(target()), kPdf);
}

TEST_F(PdfTest, AnotherWindowsTicketFailsAndStaysUsableByItsOwner) {
  const std::string ticket = choose("main", target());
  // The label has to be compared before the ticket is removed; otherwise a wrong window's attempt
  // would use up the owner's ticket.
  EXPECT_EQ(write("document-1", ticket, bytes(kPdf)), rejected("no-pdf-file-chosen"));
  EXPECT_FALSE(fs::exists(target()));
  call("document-1", "forget_pdf", {{"ticket", ticket}});
  EXPECT_EQ(write("main", ticket, bytes(kPdf)), resolved_null());
  EXPECT_EQ(read_file(target()), kPdf);
}

// `name` becomes part of the test's name, so it may hold only letters, digits and underscores.
struct BodyCase {
  const char* name;
  framework::Payload body;
};

class NotAPdf : public PdfTest, public ::testing::WithParamInterface<BodyCase> {};

// The ticket is taken before the body is judged, which is why a proper PDF sent afterwards finds
// no file chosen.
TEST_P(NotAPdf, RejectsWritesNothingAndUsesTheTicketUp) {
  const std::string ticket = choose("main", target());
  EXPECT_EQ(write("main", ticket, GetParam().body), rejected("not-a-pdf"));
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_EQ(write("main", ticket, bytes(kPdf)), rejected("no-pdf-file-chosen"));
}

// The three numeric JSON cases begin with the right prefix values, so only one element is wrong in
// each: 256 is above a byte's range, -1 below it, and 45.0 parses as a floating-point number
// rather than an integer.
INSTANTIATE_TEST_SUITE_P(Table, NotAPdf,
                         ::testing::Values(BodyCase{"MagicWithoutDash", bytes("%PDF")},
                                           BodyCase{"WrongFifthByte", bytes("%PDF1.7 ...")}, BodyCase{"Empty", Bytes{}},
                                           BodyCase{"JsonByteTooLarge", nlohmann::json::parse("[37, 80, 68, 70, 45, 256]")},
                                           BodyCase{"JsonNegative", nlohmann::json::parse("[37, 80, 68, 70, 45, -1]")},
                                           BodyCase{"JsonFraction", nlohmann::json::parse("[37, 80, 68, 70, 45.0]")},
                                           BodyCase{"JsonText", nlohmann::json::parse("[\"%PDF-\"]")},
                                           BodyCase{"JsonObject", nlohmann::json::parse(R"({"bytes": [37]})")}),
                         [](const auto& info) { return info.param.name; });

// Finding and removing the entry must be one step. If they were separate, two of the eight threads
// could both find the ticket before either removed it, and the count would exceed 1.
TEST_F(PdfTest, ConcurrentTakesOfOneTicketGetTheTargetOnce) {
  const std::string ticket = choose("main", target());
  std::atomic<int> taken = 0;
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&] {
      if (take_target(desktop(), "main", ticket)) ++taken;
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(taken.load(), 1);
}

TEST_F(PdfTest, UnreadableTicketHeaderIsNoFileChosen) {
  const std::string ticket = choose("main", target());
  PendingCall without = harness_.invoke("main", "write_pdf", bytes(kPdf));
  ASSERT_TRUE(wait([&] { return without.settled(); }));
  EXPECT_EQ(without.answer(), rejected("no-pdf-file-chosen"));
  // The extra bytes are outside ASCII, so the header does not yield a ticket. Like the missing
  // header above, this leaves the stored entry untouched, and the last write succeeds.
  EXPECT_EQ(write("main", ticket + "\xc3\xa9", bytes(kPdf)), rejected("no-pdf-file-chosen"));
  EXPECT_EQ(write("main", ticket, bytes(kPdf)), resolved_null()) << "the ticket is still there";
}

TEST_F(PdfTest, ForgetDropsOnlyTheCallersTicket) {
  // An unknown ticket also resolves to null, so the caller does not learn whether anything was
  // dropped.
  EXPECT_EQ(call("main", "forget_pdf", {{"ticket", "7-1"}}), resolved_null());
  const std::string ticket = choose("main", target());
  EXPECT_EQ(call("main", "forget_pdf", {{"ticket", ticket}}), resolved_null());
  EXPECT_EQ(write("main", ticket, bytes(kPdf)), rejected("no-pdf-file-chosen"));
}

TEST_F(PdfTest, ClosedWindowsTargetsAreGone) {
  const std::string mine = choose("main", target());
  const std::string theirs = choose("document-1", target("other.pdf"));
  ASSERT_TRUE(app().window("document-1")->destroy());
  // Delivers the `Destroyed` event, on which the base fixture's window handler erases the targets
  // carrying that label. Entries of other windows stay.
  harness_.pump();
  auto stored = desktop().pdf_targets.snapshot();
  EXPECT_TRUE(stored.contains(mine));
  EXPECT_FALSE(stored.contains(theirs));
}

// Writing through the sink directly: the record a failure leaves.
class PdfWriteFailure : public PdfTest {
 protected:
  PdfWriteFailure()
      : logs_(*base::TempDir::create("pdf-logs-")),
        sink_(diagnostics::record::BuildInfo::make("abc", "0.1.0", "2026-12-02", "12"),
              diagnostics::log::RotatingLog(logs_.path())) {}

  // Runs the write for "main" on a worker, as the command's task does.
  std::expected<void, std::string> write_direct(const std::string& ticket) {
    // Written by the worker and returned only after `join`, so the two threads do not touch it at
    // the same time.
    std::expected<void, std::string> result;
    std::atomic<bool> done = false;
    std::thread worker([&] {
      result = write_pdf(*app().window("main"), bytes(kPdf), Headers{{"x-vexa-ticket", ticket}}, &sink_);
      done = true;
    });
    // An expectation rather than an assertion, so that `join` is reached even after a timeout.
    EXPECT_TRUE(wait([&] { return done.load(); }));
    worker.join();
    return result;
  }

  // Gives "" when no log file exists yet, which is what the test for missing records compares
  // with.
  std::string log() const { return read_file(logs_.path() / "diagnostics.jsonl"); }

  // Expects the error as "<destination>: <system message>", no temporary file, and exactly one log
  // line. The log folder is new for each test, so that line can only come from this write. The
  // ticket is spent by the call.
  void expect_failure_left_no_trace(const fs::path& destination, const std::string& ticket) {
    auto result = write_direct(ticket);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(destination.string() + ": ")) << result.error();
    // The 2 covers the colon and the space, so at least one character of the message has to
    // follow.
    EXPECT_GT(result.error().size(), destination.string().size() + 2) << "the system's message follows";
    // The temporary name is derived from both the destination and the ticket, so the same pair
    // finds it again.
    EXPECT_FALSE(fs::exists(present::temp_path(destination, ticket)));
    const std::string text = log();
    EXPECT_NE(text.find(R"("type":"ipc-failure")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("command":"write_pdf")"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }

  // Must stay above `sink_`, whose constructor argument is built from this folder's path.
  base::TempDir logs_;
  diagnostics::Diagnostics sink_;
};

TEST_F(PdfWriteFailure, FolderThatIsAFileAnswersThePathAndTheSystemsMessage) {
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // it is used as a folder.
  std::ofstream(target("plain")) << "x";
  const fs::path destination = target("plain") / "out.pdf";
  const std::string ticket = choose("main", destination);
  expect_failure_left_no_trace(destination, ticket);
  // A write that failed on disk has used up its ticket too; trying again needs a new choice.
  EXPECT_EQ(write_direct(ticket), std::unexpected(std::string("no-pdf-file-chosen")));
}

TEST_F(PdfWriteFailure, ReadOnlyFolderLeavesNoTemporaryFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  const fs::path locked = target("locked");
  fs::create_directory(locked);
  const fs::path destination = locked / "out.pdf";
  const std::string ticket = choose("main", destination);
  ::chmod(locked.c_str(), 0555);
  // A failed assertion inside the helper returns from the helper only, so the folder's mode is
  // still restored afterwards.
  expect_failure_left_no_trace(destination, ticket);
  ::chmod(locked.c_str(), 0755);
  EXPECT_FALSE(fs::exists(destination));
}

// The temporary file is written, then the rename fails: a non-empty folder
// sits at the destination. Holds for every user, the superuser included.
TEST_F(PdfWriteFailure, RenameOverANonEmptyFolderLeavesNoTemporaryFile) {
  const fs::path destination = target("taken.pdf");
  fs::create_directory(destination);
  std::ofstream(destination / "inside.txt") << "kept";
  const std::string ticket = choose("main", destination);
  expect_failure_left_no_trace(destination, ticket);
  EXPECT_TRUE(fs::is_directory(destination));
  EXPECT_EQ(read_file(destination / "inside.txt"), "kept");
  // Searches by suffix rather than through `temp_path`, so a leftover under another name ending in
  // ".part" is caught as well.
  for (const auto& entry : fs::directory_iterator(destination.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
  }
}

TEST_F(PdfWriteFailure, RejectionsBeforeTheWriteLeaveNoRecord) {
  const std::string ticket = choose("main", target());
  // Issued tickets end in this process's id, which is not 0, so "0-0" cannot match the one just
  // stored.
  EXPECT_EQ(write_direct("0-0"), std::unexpected(std::string("no-pdf-file-chosen")));
  EXPECT_EQ(log(), "");
  (void)ticket;
}

}  // namespace
}  // namespace quillora::commands_present::testing
