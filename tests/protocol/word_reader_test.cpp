/*
 * Checks the word reader on mixed input. Spaces, tabs and CR/LF all separate words, and each typed
 * read takes one word. A failed read leaves every later read failed, and numbers out of range
 * fail. leading_int keeps only the leading digits.
 */
#include "protocol/word_reader.hpp"

#include <gtest/gtest.h>

using namespace tunvex::protocol;

TEST(WordReader, BlanksOfAnyKindSeparateAndFailuresStick)
{
    WordReader in(" 12\t-3\r\nword 18446744073709551615 x 5");
    EXPECT_EQ(in.int32(), 12);
    EXPECT_EQ(in.int64(), -3);
    EXPECT_EQ(in.word(), "word");
    EXPECT_EQ(in.uint64(), 18446744073709551615ull);
    EXPECT_FALSE(in.int32());  // "x"
    EXPECT_FALSE(in.int32());  // stays failed
    EXPECT_TRUE(in.failed());
}

TEST(WordReader, OutOfRangeNumbersFail)
{
    EXPECT_FALSE(WordReader("2147483648").int32());
    // INT32_MIN is accepted while 2147483648, one above INT32_MAX, fails.
    EXPECT_EQ(WordReader("-2147483648").int32(), INT32_MIN);
    EXPECT_FALSE(WordReader("").word());
}

TEST(LeadingInt, StopsAtTheFirstOtherCharacter)
{
    struct Case { const char* text; int value; };
    for (auto c : {Case{"3389", 3389}, Case{" 22", 22}, Case{"+7x", 7}, Case{"-5", -5}, Case{"", 0}, Case{"abc", 0}, Case{"12 34", 12}})
        EXPECT_EQ(leading_int(c.text), c.value) << c.text;
}
