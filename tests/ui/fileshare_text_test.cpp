// The shared folder's stored and shown forms, and numbers typed into the
// share's settings.
#include "ui/fileshare/folder_text.hpp"
#include "ui/fileshare/typed_number.hpp"

#include <QDir>

#include <gtest/gtest.h>

namespace tunvex {
namespace {

// Backslashes become slashes and exactly one final slash is kept, so "D:\share" and "D:\share\"
// both store as "D:/share/"; "/" stays "/" and the empty text stays empty instead of gaining a
// slash.
TEST(FolderText, StoredWithSlashesAndOneFinalSlash)
{
    const struct {
        const char* typed;
        const char* stored;
    } cases[] = {
        {R"(D:\share)", "D:/share/"},
        {R"(D:\share\)", "D:/share/"},
        {"/srv/share", "/srv/share/"},
        {"/srv/share/", "/srv/share/"},
        {R"(/srv\mixed/x\)", "/srv/mixed/x/"},
        {"/", "/"},
        {"", ""},
        {"/srv/共享 文件", "/srv/共享 文件/"},
    };
    // The typed text is streamed after a failed check so the failing row can be named.
    for (const auto& c : cases)
        EXPECT_EQ(stored_folder_text(c.typed), c.stored) << c.typed;
}

TEST(FolderText, ShownInTheSystemsSeparatorsAndStoredBackUnchanged)
{
    // The stored forms include a non-ASCII folder and the empty text, so both survive the round
    // trip.
    for (const char* stored : {"D:/share/", "/srv/共享 文件/", ""}) {
        const QString shown = shown_folder_text(stored);
        EXPECT_EQ(shown, QDir::toNativeSeparators(QString::fromUtf8(stored)));
        // toStdString yields UTF-8, which is what lets the Chinese folder name come back byte for
        // byte when stored again.
        EXPECT_EQ(stored_folder_text(shown.toStdString()), stored);
    }
}

// Blanks and one sign may come first, then digits up to the first non-digit; "8601abc" gives 8601,
// while "- 5" and "x12" give nothing because no digit follows.
TEST(TypedNumber, LeadingDecimalWithBlanksAndSign)
{
    const struct {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"8600", 8600},
        {"  8600", 8600},
        {"\t+12", 12},
        {"-5", -5},
        {"8601abc", 8601},
        {"65536", 65536},
        {"0", 0},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"+", std::nullopt},
        {"- 5", std::nullopt},
        {"x12", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(leading_integer(c.text), c.value) << '"' << c.text << '"';
    // Past any setting's range, and never wrapped round into it.
    EXPECT_GT(*leading_integer("99999999999999999999999999"), std::int64_t{1} << 31);
    EXPECT_LT(*leading_integer("-99999999999999999999999999"), -(std::int64_t{1} << 31));
}

}  // namespace
}  // namespace tunvex
