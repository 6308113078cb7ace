/*
 * Table-driven checks of the entry-name helpers. decodeEntryName picks a reading from the UTF-8
 * flag, an optional Unicode path field and the raw bytes, falling back through CP932 to CP437.
 * isValidUtf8 rejects overlong, surrogate, truncated and out-of-range sequences. confineEntryPath
 * splits a decoded name into components and refuses names that climb out, are absolute or carry a
 * drive. normalizeListedName cleans names for listing and returns empty for the ones it refuses.
 * Each row runs under SCOPED_TRACE, so a failure names its case.
 */
#include <gtest/gtest.h>

#include "entry_name.h"
#include "file_collector.h"
#include "path_confine.h"
#include "raw_zip_builder.h"

using namespace zip32;

namespace {
// "ソース\データ.txt" in CP932: ソ is 0x83 0x5C, whose second byte is a backslash.
const std::string kCp932Sorce = "\x83\x5C\x81\x5B\x83\x58";
const std::string kCp932Data = "\x83\x66\x81\x5B\x83\x5E";
}  // namespace

TEST(ZipEntryName, Decoding) {
    const std::string cp932Name = kCp932Sorce + "\\" + kCp932Data + ".txt";
    struct Case {
        const char* what;
        std::string raw;
        bool flagged;
        std::optional<std::string> field;
        std::optional<std::string> expected;
    };
    // The first four bytes of what unicodePathField builds are dropped before decoding, so every
    // row that uses a field passes the same trimmed form.
    const std::string fieldFor = test::unicodePathField(cp932Name, "ユニコード.txt").substr(4);
    // This field is built with the extra true argument, and the row using it expects the CP932
    // reading, so the decoder must pass this field over.
    const std::string staleField = test::unicodePathField(cp932Name, "古い.txt", true).substr(4);
    const Case cases[] = {
        {"ascii", "dir/a.txt", false, {}, "dir/a.txt"},
        {"flagged utf-8", "日本/語.txt", true, {}, "日本/語.txt"},
        {"flagged but not utf-8: read as cp932", cp932Name, true, {}, "ソース\\データ.txt"},
        {"unflagged utf-8", "日本.txt", false, {}, "日本.txt"},
        {"cp932, ソ keeps its second byte", cp932Name, false, {}, "ソース\\データ.txt"},
        {"unicode path field wins", cp932Name, false, fieldFor, "ユニコード.txt"},
        {"stale unicode path field ignored", cp932Name, false, staleField, "ソース\\データ.txt"},
        {"flag wins over field", "flag.txt", true, fieldFor, "flag.txt"},
        // The last reading cannot fail: CP437, the format's default.
        {"cp437 from a DOS zipper", "Caf\x82.txt", false, {}, "Café.txt"},
        {"cp437 box drawing and nbsp", "\x80\xFF\xB0\xE1", false, {}, "Ç\u00A0░ß"},
        {"cp866 comes out readable", "\x8F\xE0\xA8\xA2\xA5\xE2.txt", false, {}, "Åα¿óÑΓ.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The view points into the row's own string, which outlives the call because cases lives
        // for the whole loop.
        std::optional<std::string_view> field;
        if (c.field)
            field = *c.field;
        EXPECT_EQ(decodeEntryName(c.raw, c.flagged, field), c.expected);
    }
}

TEST(ZipEntryName, Utf8Validation) {
    EXPECT_TRUE(isValidUtf8("plain ascii"));
    EXPECT_TRUE(isValidUtf8("ソース 𠮷"));
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));          // overlong '/'
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(isValidUtf8("\xE3\x81"));          // cut short
    EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
}

TEST(ZipEntryName, Confinement) {
    using Parts = std::vector<std::string>;
    struct Case {
        const char* name;
        Parts components;  // empty: refused
        bool isDirectory;
    };
    const Case cases[] = {
        {"a.txt", {"a.txt"}, false},
        {"dir/sub/", {"dir", "sub"}, true},
        {"ソース\\データ.txt", {"ソース", "データ.txt"}, false},
        {"./a//b/./c", {"a", "b", "c"}, false},
        {"a..b/..c", {"a..b", "..c"}, false},
        {"../evil", {}, false},
        {"a/../../evil", {}, false},
        {"a\\..\\evil", {}, false},
        {"..", {}, false},
        {"/etc/passwd", {}, false},
        {"\\\\server\\share", {}, false},
        {"C:\\Windows\\x", {}, false},
        {"c:x", {}, false},
        {".", {}, false},
        {"", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConfinedPath path = confineEntryPath(c.name);
        EXPECT_EQ(path.components, c.components);
        // A refused name must carry an error and an accepted one none; "./" is the exception to
        // this pairing and is checked separately below.
        EXPECT_EQ(path.error.empty(), !c.components.empty());
        if (!c.components.empty()) {
            EXPECT_EQ(path.isDirectory, c.isDirectory);
        }
    }
    // "./" is the destination folder itself: accepted, nothing to create.
    const ConfinedPath self = confineEntryPath("./");
    EXPECT_TRUE(self.error.empty());
    EXPECT_TRUE(self.isDirectory);
    EXPECT_TRUE(self.components.empty());
}

TEST(ZipEntryName, ListedNames) {
    EXPECT_EQ(normalizeListedName("a b.txt"), "a b.txt");
    EXPECT_EQ(normalizeListedName("./dir//x/"), "dir/x");
    // Unlike confineEntryPath, listing keeps a backslash as part of the name instead of splitting
    // on it.
    EXPECT_EQ(normalizeListedName("back\\slash"), "back\\slash");
    EXPECT_EQ(normalizeListedName("../x"), "");
    EXPECT_EQ(normalizeListedName("/abs"), "");
    EXPECT_EQ(normalizeListedName("."), "");
    // A lead byte followed by a backslash byte is refused here, so listing yields an empty name.
    EXPECT_EQ(normalizeListedName("\x83\x5C"), "");
}
