/*
 * Turns a suggested name into a PDF file name and checks the result row by row. The last path
 * component is taken, with either slash as separator, then control characters, colons and leading
 * dots are dropped, and one ".pdf" or ".PDF" ending is replaced by ".pdf". When nothing is left,
 * the name is "deck".
 */
#include <gtest/gtest.h>

#include "present/file_names.h"

namespace quillora::present {
namespace {

struct Case {
  const char* name;
  std::string suggested;
  std::string expected;
};

class PdfFileName : public ::testing::TestWithParam<Case> {};

TEST_P(PdfFileName, Answers) { EXPECT_EQ(pdf_file_name(GetParam().suggested), GetParam().expected); }

// Literals are split after some hex escapes because the next letter is itself a hex digit and
// would be read into the escape, as in "\x7f" "c". In "  talk .pdf " white space goes both outside
// the ending and before it.
INSTANTIATE_TEST_SUITE_P(
    Table, PdfFileName,
    ::testing::Values(Case{"Empty", "", "deck.pdf"}, Case{"EndsInSlash", "slides/", "deck.pdf"},
                      Case{"ThreeDots", "...", "deck.pdf"}, Case{"LastComponent", "slides/My Deck", "My Deck.pdf"},
                      Case{"BackslashComponent", "C:\\talks\\Intro", "Intro.pdf"},
                      Case{"UpperEnding", "report.PDF", "report.pdf"}, Case{"LowerEnding", "report.pdf", "report.pdf"},
                      Case{"MixedEndingStays", "x.Pdf", "x.Pdf.pdf"}, Case{"ColonDropped", "a:b", "ab.pdf"},
                      // The leading dot goes first, so ".pdf" is not an ending any more.
                      Case{"DotPdf", ".pdf", "pdf.pdf"}, Case{"HiddenName", "..hidden", "hidden.pdf"},
                      Case{"ControlsDropped", "a\tb\x7f" "c\xc2\x85" "d\xc2\x9f" "e", "abcde.pdf"},
                      Case{"TrimmedAroundTheEnding", "  talk .pdf ", "talk.pdf"},
                      Case{"UnicodeSpaceTrimmed", "\xe3\x80\x80" "Deck\xc2\xa0", "Deck.pdf"},
                      Case{"OnlyTheEnding", "  .PDF", "PDF.pdf"}, Case{"NonAsciiKept", "Präsentation", "Präsentation.pdf"},
                      Case{"EndingOnlyOnce", "a.pdf.pdf", "a.pdf.pdf"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillora::present
