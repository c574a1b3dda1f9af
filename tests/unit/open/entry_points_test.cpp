/*
 * Checks the steps that turn what the system hands over into something to open: a path is
 * classified by its extension, a URL is resolved to a local path or an error text, and the command
 * line is reduced to its file arguments. The first two run as tables of cases, the last on literal
 * argument lists. The functions are called directly on strings and paths, so no application is
 * started and the files named need not exist.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "open/file_kind.h"
#include "open/open.h"

namespace quillora::open {
namespace {

using ::testing::ElementsAre;

struct KindCase {
  std::string path;
  OpenFileKind kind;
};

class OpenFileKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(OpenFileKinds, ClassifiesByLastExtension) {
  EXPECT_EQ(classify_open_path(GetParam().path), GetParam().kind) << GetParam().path;
}

// Case is ignored, and only the last extension counts: "deck.vexa.md" is Markdown. A name that is
// just ".vexa" has no extension, as the leading dot belongs to the name. The last case puts a byte
// that is not UTF-8 into the extension, which must give `Unsupported` rather than fail.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenFileKinds,
    ::testing::Values(KindCase{"/d/Talk.VEXA", OpenFileKind::Document}, KindCase{"/d/a.quillor", OpenFileKind::Package},
                      KindCase{"/d/notes.MD", OpenFileKind::Markdown}, KindCase{"/d/n.markdown", OpenFileKind::Markdown},
                      KindCase{"/d/n.qmd", OpenFileKind::Markdown}, KindCase{"/d/b.tex", OpenFileKind::Beamer},
                      KindCase{"/d/slides.Html", OpenFileKind::HtmlSlides}, KindCase{"/d/s.htm", OpenFileKind::HtmlSlides},
                      KindCase{"/d/p.pptx", OpenFileKind::Presentation}, KindCase{"/d/p.odp", OpenFileKind::Presentation},
                      KindCase{"/d/p.PDF", OpenFileKind::Pdf}, KindCase{"/d/deck.vexa.md", OpenFileKind::Markdown},
                      KindCase{"/d/.vexa", OpenFileKind::Unsupported}, KindCase{"/d/notes.txt", OpenFileKind::Unsupported},
                      KindCase{"/d/noext", OpenFileKind::Unsupported}, KindCase{"/d/x.", OpenFileKind::Unsupported},
                      KindCase{"/d/x.v\xffxa", OpenFileKind::Unsupported}));

// A plain test, listed under "OpenFileKinds", while the table's cases run under
// "Table/OpenFileKinds"; a filter on the bare name misses those.
TEST(OpenFileKinds, Nouns) {
  EXPECT_EQ(noun(OpenFileKind::Document), "Vexa document");
  EXPECT_EQ(noun(OpenFileKind::Package), "Vexa document");
  EXPECT_EQ(noun(OpenFileKind::Beamer), "LaTeX Beamer file");
  EXPECT_EQ(noun(OpenFileKind::Unsupported), "file");
}

struct UrlCase {
  std::string url;
  std::string expected;  // a path, or the error text
  bool ok;
};

class OpenedUrls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(OpenedUrls, OnlyLocalFileUrls) {
  auto resolved = resolve_opened_url(GetParam().url);
  // Stops on a mismatch, so the text compared next is known to be a path or an error as the case
  // says.
  ASSERT_EQ(resolved.has_value(), GetParam().ok);
  EXPECT_EQ(resolved ? resolved->string() : resolved.error(), GetParam().expected);
}

// An empty host and "localhost" both mean this machine; another host is refused. "%20" is decoded
// to a space, but "%00" is refused, since a path cannot hold a NUL. The error texts quote the URL
// as it came, still encoded.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenedUrls,
    ::testing::Values(UrlCase{"file:///Users/a/talk.vexa", "/Users/a/talk.vexa", true},
                      UrlCase{"file:///d/My%20Deck.vexa", "/d/My Deck.vexa", true},
                      UrlCase{"file://localhost/d/x.vexa", "/d/x.vexa", true},
                      UrlCase{"https://example.com/x.vexa",
                              "Unsupported URL scheme for opening in Quillora: https://example.com/x.vexa", false},
                      UrlCase{"file://server/share/x.vexa",
                              "Could not resolve file path from URL: file://server/share/x.vexa", false},
                      UrlCase{"file:///d/a%00b.vexa", "Could not resolve file path from URL: file:///d/a%00b.vexa",
                              false}));

// The first argument is dropped by position, though it looks like a path. The rest keep their
// order, and "b.vexa" stays relative.
TEST(StartupFileArgs, SkipsProgramFlagsAndEmptyArguments) {
  EXPECT_THAT(startup_file_args({"/usr/bin/quillora", "-x", "", "/d/a.vexa", "b.vexa", "--flag"}),
              ElementsAre(std::filesystem::path("/d/a.vexa"), std::filesystem::path("b.vexa")));
  EXPECT_TRUE(startup_file_args({"/usr/bin/quillora"}).empty());
}

}  // namespace
}  // namespace quillora::open
