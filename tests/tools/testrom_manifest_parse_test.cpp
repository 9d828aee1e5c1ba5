// The manifest reader: tab-only splitting, the header line and malformed rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/manifest.h"

namespace {

TEST(ManifestParse, SplitsOnTabsOnlyAndKeepsSpacesAndCommas) {
    // Four lines give two entries: the header and the blank line are skipped. The first row ends
    // in CRLF and the others in LF, so both line ends are covered within one text.
    const std::string text =
        "path\tsource_repo\thow_to_judge\tmax_frames\texpected\n"
        "a/07-jr,jp,call,ret,rst.gb\to/r\tserial-text:Passed\t1800\tpass\r\n"
        "\n"
        "b/03-op sp,hl.gb\to/r\tscreenshot:x y.png\t300\tknown-fail: needs the picture, later\n";
    std::vector<ManifestEntry> entries;
    std::string error;
    ASSERT_TRUE(parse_manifest(text, &entries, &error)) << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, "a/07-jr,jp,call,ret,rst.gb");
    EXPECT_EQ(entries[0].how_to_judge, "serial-text:Passed");
    EXPECT_EQ(entries[0].max_frames, 1800);
    EXPECT_EQ(entries[0].expected, "pass");  // the CR of a CRLF line is dropped
    EXPECT_EQ(entries[1].path, "b/03-op sp,hl.gb");
    // The space inside the picture name must survive, because the rest of this field is used as a
    // file name.
    EXPECT_EQ(entries[1].how_to_judge, "screenshot:x y.png");
    EXPECT_EQ(entries[1].expected, "known-fail: needs the picture, later");
}

TEST(ManifestParse, RejectsMalformedRowsNamingTheLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    for (const Case& c :
         {Case{"a\tb\tc\t10\n", "line 1: expected 5 tab-separated fields, got 4"},
          Case{"path\tx\ty\tz\tw\na b c 10 pass\n", "line 2: expected 5"},
          Case{"a\tb\tc\tten\tpass\n", "line 1: bad max_frames 'ten'"},
          Case{"a\tb\tc\t0\tpass\n", "line 1: bad max_frames '0'"},
          Case{"a\tb\tc\t10\tpass\textra\n", "line 1: expected 5 tab-separated fields, got 6"}}) {
        std::vector<ManifestEntry> entries;
        std::string error;
        EXPECT_FALSE(parse_manifest(c.text, &entries, &error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(ManifestParse, MissingFileIsAnError) {
    std::vector<ManifestEntry> entries;
    std::string error;
    // A file that cannot be opened must return false with a reason, so that callers can tell it
    // from a manifest without rows.
    EXPECT_FALSE(read_manifest(::testing::TempDir() + "no_such_manifest.tsv", &entries, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
