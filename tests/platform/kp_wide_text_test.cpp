#include <gtest/gtest.h>

#include <string>

#include "kp_wide_text.h"

using kovela::platform::FormatWide;
using kovela::platform::Utf16ToUtf8;

namespace {

TEST(FormatWide, ConversionsAndBounds) {
    char16_t buf[64];
    EXPECT_EQ(FormatWide(buf, 64, u"%s|%d|%x|%%|%d", u"ab", -42, 0xBEEFu, INT32_MIN), 25u);
    EXPECT_EQ(std::u16string(buf), u"ab|-42|beef|%|-2147483648");

    char16_t small[5] = {u'#', u'#', u'#', u'#', u'#'};
    EXPECT_EQ(FormatWide(small, 4, u"%s", u"abcdef"), 6u);
    EXPECT_EQ(std::u16string(small), u"abc");
    EXPECT_EQ(small[4], u'#');

    char16_t untouched = u'#';
    EXPECT_EQ(FormatWide(&untouched, 0, u"xyz"), 3u);
    EXPECT_EQ(untouched, u'#');
    EXPECT_EQ(FormatWide(buf, 64, u"%s", static_cast<const char16_t *>(nullptr)), 6u);
}

TEST(Utf16ToUtf8, PairsAndUnpairedSurrogates) {
    std::string out;
    EXPECT_TRUE(Utf16ToUtf8(u"a\u00e9\u20ac\U0001F600", out));
    EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_FALSE(Utf16ToUtf8(lone, out));
    const char16_t trailing[] = {0xDC00, 0};
    EXPECT_FALSE(Utf16ToUtf8(trailing, out));
}

}  // namespace
