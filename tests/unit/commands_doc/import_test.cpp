#include "open/import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/tools.h"
#include "open/open.h"
#include "support/temp_home.h"
#include "unit/open/open_fixture.h"

namespace quillora::open::import {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// --- names ------------------------------------------------------------------

class SuggestedNames : public ::testing::Test {
 protected:
  void take(const std::string& name) const { temp_.write_file("d/" + name, ""); }
  // The source itself is never created: the suggestion depends on its name and on what else lies
  // in the folder.
  std::string suggest(const std::string& source, std::string_view extension = "vexa") const {
    return suggest_import_name(temp_.path("d") / source, extension);
  }
  test::TempHome temp_;
};

TEST_F(SuggestedNames, FirstFreeNameBesideTheSource) {
  temp_.make_dir("d");
  EXPECT_EQ(suggest("talk.md"), "talk.vexa");
  take("talk.vexa");
  EXPECT_EQ(suggest("talk.md"), "talk-imported.vexa");
  take("talk-imported.vexa");
  EXPECT_EQ(suggest("talk.md"), "talk-imported-2.vexa");
  // Takes the numbers 2 to 98 and leaves 99 as the last free one. With the plain name, "-imported"
  // and "-2" to "-99" there are 1 + 1 + 98 = 100 candidates.
  for (int i = 2; i < 99; ++i) take("talk-imported-" + std::to_string(i) + ".vexa");
  EXPECT_EQ(suggest("talk.md"), "talk-imported-99.vexa");
  take("talk-imported-99.vexa");
  EXPECT_EQ(suggest("talk.md"), "talk-imported.vexa") << "all 100 taken: back to the first numbered form";
  // Names are tried with their extension, so the taken .vexa files do not stand in the way of
  // talk.quillor.
  EXPECT_EQ(suggest("talk.pdf", "quillor"), "talk.quillor");
}

TEST_F(SuggestedNames, DanglingLinksCountAsTaken) {
  temp_.make_dir("d");
  // The link's target does not exist, and a check that follows links would call the name free. The
  // link itself still occupies it.
  fs::create_symlink(temp_.path("nowhere"), temp_.path("d/talk.vexa"));
  EXPECT_EQ(suggest("talk.md"), "talk-imported.vexa");
}

TEST(SuggestedNamesWithoutFolder, StemAloneAndImportedForUnusableStems) {
  EXPECT_EQ(suggest_import_name("talk.md", "vexa"), "talk.vexa");
  // The byte 0xff cannot occur in UTF-8, so the stem is unusable and "imported" takes its place.
  EXPECT_EQ(suggest_import_name("\xff.md", "vexa"), "imported.vexa");
  EXPECT_EQ(suggest_import_name(".md", "quillor"), ".md.quillor") << "a leading dot is a name, not an extension";
}

// --- the importer -----------------------------------------------------------

struct ConvertCase {
  std::string name;
  std::string mode;  // the stand-in importer's first source line
  bool ok;
  std::string expected;  // deck text or error
};

class Conversion : public ::testing::TestWithParam<ConvertCase> {
 protected:
  test::TempHome temp_;
  session::Launcher launcher_{"/bin/sh", "/host.mjs", fs::path(QUILLORA_STANDINS_DIR) / "importer/quillora"};
};

TEST_P(Conversion, OutputOrTheImportersMessage) {
  const fs::path source = temp_.write_file("talk.md", GetParam().mode + "\n");
  auto converted = convert_source_with_cli(launcher_, source);
  // The message shows whichever side is present, so an unexpected outcome prints its deck text or
  // its error.
  ASSERT_EQ(converted.has_value(), GetParam().ok) << (converted ? *converted : converted.error());
  EXPECT_EQ(converted ? *converted : converted.error(), GetParam().expected);
}

// The rows follow the choice of message: trimmed standard error first, standard output if that is
// blank, and a general sentence naming the kind of file if both are silent. Deck text is not
// trimmed. Index 3 in the last row means that three valid bytes come before the bad one.
INSTANTIATE_TEST_SUITE_P(
    Table, Conversion,
    ::testing::Values(ConvertCase{"DeckTextKeepsItsLineFeed", "deck", true, "+++\n[title: Converted]\n"},
                      ConvertCase{"StandardErrorTrimmed", "stderr", false, "The slides could not be read."},
                      ConvertCase{"BlankErrorFallsBackToOutput", "stdout", false, "Only on standard output."},
                      ConvertCase{"SilentFailureNamesTheKind", "silent", false, "Could not convert Markdown file to Vexa."},
                      ConvertCase{"InvalidUtf8", "latin1", false,
                                  "Imported output was not UTF-8: invalid utf-8 sequence of 1 bytes from index 3"}),
    [](const auto& info) { return info.param.name; });

TEST(ConversionLaunch, AnImporterThatCannotStartIsNamedByKind) {
  session::Launcher missing{"/nonexistent/node", "/host.mjs", "/tool/bin/quillora"};
  // The source does not exist either. Its kind is taken from the extension alone, here .tex for
  // LaTeX Beamer.
  auto converted = convert_source_with_cli(missing, "/d/slides.tex");
  ASSERT_FALSE(converted.has_value());
  EXPECT_EQ(converted.error(), "Could not run the importer for this LaTeX Beamer file: No such file or directory");
}

// --- both roads through the opener ------------------------------------------

class ImportRoads : public testing_support::OpenScenario {
 protected:
  fs::path source(const std::string& name, const std::string& mode) const {
    return temp_.write_file("decks/" + name, mode + "\n");
  }
  std::vector<std::string> args_of(const fs::path& source) const {
    std::ifstream in(source.string() + ".args");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Creates the folder as well as naming it, which matters because fs::is_empty throws for a path
  // that does not exist.
  fs::path scratch_root() const { return temp_.make_dir("tmp"); }
};

TEST_F(ImportRoads, AConvertedDeckIsWrittenWhereChosenAndOpened) {
  set_up_desktop();
  const fs::path md = source("talk.md", "deck");
  // Like the other save dialogs, a choice without an extension gets one: "chosen" becomes
  // chosen.vexa.
  backend().queue_path_answer(temp_.path("decks/chosen"));
  ASSERT_TRUE(off_main([&] { open_path(app(), "main", md); }));

  const fs::path written = temp_.path("decks/chosen.vexa");
  EXPECT_EQ(temp_.read_file(written), "+++\n[title: Converted]\n");
  EXPECT_EQ(shown_in("main"), fs::canonical(written));
  ASSERT_EQ(save_dialogs().size(), 1u);
  EXPECT_EQ(save_dialogs()[0].file_name, "talk.vexa");
  EXPECT_EQ(save_dialogs()[0].directory, fs::canonical(md).parent_path());
  // Just the command and the source, with no output path: the deck text comes back on standard
  // output and the application writes it.
  EXPECT_THAT(args_of(md), ElementsAre("import", fs::canonical(md).string()));
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(ImportRoads, ConversionFailuresAreReportedAndWriteNothing) {
  set_up_desktop();
  const fs::path md = source("talk.md", "stderr");
  // A destination is queued so that the run gets as far as the importer. Without one this would be
  // the cancelled case, which reports nothing.
  backend().queue_path_answer(temp_.path("decks/chosen.vexa"));
  ASSERT_TRUE(off_main([&] { open_path(app(), "main", md); }));
  EXPECT_THAT(messages(), ElementsAre("The slides could not be read."));
  EXPECT_FALSE(fs::exists(temp_.path("decks/chosen.vexa")));
}

TEST_F(ImportRoads, CancellingTheSaveDialogRunsNothing) {
  set_up_desktop();
  const fs::path md = source("talk.md", "deck");
  // No answer is queued, so the dialog counts as cancelled.
  ASSERT_TRUE(off_main([&] { open_path(app(), "main", md); }));
  // The missing .args file shows that the importer was not started at all.
  EXPECT_FALSE(fs::exists(md.string() + ".args"));
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(ImportRoads, APackageIsImportedThroughAScratchFolderThatIsAlwaysRemoved) {
  set_up_desktop();
  const fs::path pdf = source("talk.pdf", "package");
  backend().queue_path_answer(temp_.path("decks/deck"));
  std::expected<void, std::string> imported;
  // The result is carried out of the lambda and checked afterwards, because an ASSERT inside would
  // only leave the lambda.
  ASSERT_TRUE(off_main([&] { imported = import_package_path(app(), "main", pdf, scratch_root()); }));
  ASSERT_TRUE(imported.has_value()) << imported.error();

  const fs::path written = temp_.path("decks/deck.quillor");
  // The importer's bytes arrive unchanged at the chosen place, although it wrote them into the
  // scratch folder.
  EXPECT_EQ(temp_.read_file(written), "PK package bytes");
  EXPECT_EQ(shown_in("main"), fs::canonical(written));
  ASSERT_EQ(save_dialogs().size(), 1u);
  EXPECT_EQ(save_dialogs()[0].file_name, "talk.quillor");
  ASSERT_EQ(save_dialogs()[0].filters.size(), 1u);
  EXPECT_EQ(save_dialogs()[0].filters[0].name, "Vexa document package");

  auto args = args_of(pdf);
  // Unlike a deck, a package is not read from standard output: "-o" and a scratch path follow the
  // command and the source.
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[2], "-o");
  // The scratch folder carries the process id and a further number, while the file in it keeps the
  // source's stem: talk.pdf gives talk.quillor.
  EXPECT_THAT(args[3], ::testing::MatchesRegex(".*/tmp/quillora-import-" + std::to_string(::getpid()) +
                                               "-[0-9]+/talk\\.quillor"));
  EXPECT_TRUE(fs::is_empty(scratch_root()));
}

struct PackageFailure {
  std::string name;
  std::string mode;
  std::string message;
};

// Adds the table's rows to the opener fixture; each row is one point at which a package import can
// break off.
class PackageFailures : public ImportRoads, public ::testing::WithParamInterface<PackageFailure> {};

TEST_P(PackageFailures, LeaveNoScratchFolderAndNoPackage) {
  set_up_desktop();
  const fs::path pptx = source("talk.pptx", GetParam().mode);
  backend().queue_path_answer(temp_.path("decks/Deck.QUILLOR"));
  std::expected<void, std::string> imported;
  ASSERT_TRUE(off_main([&] { imported = import_package_path(app(), "main", pptx, scratch_root()); }));
  ASSERT_FALSE(imported.has_value());
  EXPECT_EQ(imported.error(), GetParam().message);
  EXPECT_FALSE(fs::exists(temp_.path("decks/Deck.QUILLOR")));
  // The scratch folder has to go on each way out, not only after a successful import.
  EXPECT_TRUE(fs::is_empty(scratch_root()));
}

// In the last row the importer reports no failure but leaves no file, so the error comes from
// looking for the package afterwards.
INSTANTIATE_TEST_SUITE_P(
    Table, PackageFailures,
    ::testing::Values(PackageFailure{"ImporterFails", "stderr", "The slides could not be read."},
                      PackageFailure{"SilentFailure", "silent", "Could not convert presentation to Vexa."},
                      PackageFailure{"NothingWritten", "no-package",
                                     "Imported package was not written: No such file or directory"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ImportRoads, AChosenPackageNameKeepsItsOwnCase) {
  set_up_desktop();
  const fs::path pdf = source("talk.pdf", "package");
  backend().queue_path_answer(temp_.path("decks/Deck.QUILLOR"));
  // Runs without a calling window, and the result is dropped because the file on disk is what
  // counts here.
  ASSERT_TRUE(off_main([&] { (void)import_package_path(app(), std::nullopt, pdf, scratch_root()); }));
  EXPECT_TRUE(fs::exists(temp_.path("decks/Deck.QUILLOR")));
}

TEST_F(ImportRoads, WithoutALauncherItsTextIsTheError) {
  // The desktop is given an error in place of a launcher. Its text has to reach the user
  // unchanged, with nothing put around it.
  set_up_desktop(std::unexpected(std::string("No Node runtime was found.")));
  const fs::path md = source("talk.md", "deck");
  backend().queue_path_answer(temp_.path("decks/chosen.vexa"));
  ASSERT_TRUE(off_main([&] { open_path(app(), std::nullopt, md); }));
  EXPECT_THAT(messages(), ElementsAre("No Node runtime was found."));
}

}  // namespace
}  // namespace quillora::open::import

namespace quillora::open::import {
namespace {

// The stand-in tool's importer, run by the real Node.
class StandInImporter : public ::testing::Test {
 protected:
  void SetUp() override {
    // Looks on the PATH of the test process, since the temporary home has no Node of its own to
    // offer.
    auto node = base::find_program("node", base::Context::from_process().environment);
    // A skip in SetUp also keeps the test body from running, so launcher_ is never used unset.
    if (!node) GTEST_SKIP() << "no node on PATH";
    launcher_ = session::Launcher{*node, "/unused/host.mjs", fs::path(QUILLORA_SOURCE_DIR) / "standin/cli/bin/quillora"};
  }
  test::TempHome temp_;
  session::Launcher launcher_;
};

TEST_F(StandInImporter, TurnsMarkdownHeadingsIntoPages) {
  // Headings of both levels start a page, and the blank line between them leaves no trace: two
  // headings give two pages with one text each.
  const fs::path md = temp_.write_file("talk.md", "# One\nhello\n\n## Two\nworld\n");
  auto converted = convert_source_with_cli(launcher_, md);
  ASSERT_TRUE(converted.has_value()) << converted.error();
  EXPECT_EQ(*converted, "+++\n[title: One]\n[text: hello]\n+++\n[title: Two]\n[text: world]\n");
}

TEST_F(StandInImporter, FailsWithItsMessageForAMissingSource) {
  auto converted = convert_source_with_cli(launcher_, temp_.path("gone.md"));
  ASSERT_FALSE(converted.has_value());
  // The message names the file without its folder. What follows the colon is the reason and is
  // left open.
  EXPECT_THAT(converted.error(), ::testing::StartsWith("Could not import gone.md: "));
}

}  // namespace
}  // namespace quillora::open::import
