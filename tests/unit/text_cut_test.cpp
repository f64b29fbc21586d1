// Texts cut in the middle to fit a width: what is kept at each end, the mark, surrogate pairs.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/text_cut.h"

namespace {

// A character is one unit wide, "W" three; a surrogate pair is one character.
int measured(const std::wstring& text) {
    int width = 0;
    for (const wchar_t c : text) {
        if (c >= 0xDC00 && c <= 0xDFFF) {
            continue;
        }
        width += c == L'W' ? 3 : 1;
    }
    return width;
}

TEST(TextCutTest, KeepsTheStartAndTheEndAroundTheMark) {
    struct Case {
        const wchar_t* text;
        int limit;
        const wchar_t* shown;
    } cases[] = {
        {L"camera", 6, L"camera"},    // as wide as the limit: whole
        {L"camera", 100, L"camera"},  // narrower: whole
        {L"camera", 5, L"ca…ra"},     // four kept, two at each end
        {L"abcdefg", 4, L"ab…g"},     // three kept: the start has the odd one
        {L"abcdefg", 2, L"a…"},       // one kept, at the start
        {L"abcdefg", 1, L"…"},        // only the mark fits
        {L"abcdefg", 0, L"…"},        // nothing fits: the mark all the same
        {L"WWabWW", 8, L"W…W"},       // "WW…W" would be 10
        {L"WaWbbbbbbbbWcW", 9, L"Wa…cW"},
        {L"", 0, L""},
        // A pair is kept or dropped whole: a, camera, b, camera, c.
        {L"a\U0001F4F7b\U0001F4F7c", 4, L"a\U0001F4F7…c"},
        {L"a\U0001F4F7b\U0001F4F7c", 3, L"a…c"},
        {L"\U0001F4F7\U0001F4F7\U0001F4F7", 2, L"\U0001F4F7…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit);
        EXPECT_EQ(platform::cutInTheMiddle(c.text, c.limit, measured), c.shown);
    }
}

// The text's characters, a surrogate pair as one.
std::vector<std::wstring> charactersOf(const std::wstring& text) {
    std::vector<std::wstring> characters;
    for (const wchar_t c : text) {
        if (c >= 0xDC00 && c <= 0xDFFF && !characters.empty()) {
            characters.back() += c;
        } else {
            characters.emplace_back(1, c);
        }
    }
    return characters;
}

// `head` characters of the start and `tail` of the end with the mark between.
std::wstring cutBy(const std::vector<std::wstring>& characters, std::size_t head,
                   std::size_t tail) {
    std::wstring shown;
    for (std::size_t i = 0; i < head; ++i) {
        shown += characters[i];
    }
    shown += platform::kCutMark;
    for (std::size_t i = characters.size() - tail; i < characters.size(); ++i) {
        shown += characters[i];
    }
    return shown;
}

TEST(TextCutTest, EveryLimitGetsTheLongestCutThatFits) {
    const std::wstring text = L"Камера WW у входа \U0001F4F7 и парковки W";
    const std::vector<std::wstring> characters = charactersOf(text);
    for (int limit = 1; limit < measured(text); ++limit) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        const std::wstring shown = platform::cutInTheMiddle(text, limit, measured);
        // Some count of characters kept, the start's half rounded up.
        bool found = false;
        for (std::size_t kept = 0; kept < characters.size() && !found; ++kept) {
            if (shown != cutBy(characters, (kept + 1) / 2, kept / 2)) {
                continue;
            }
            found = true;
            EXPECT_LE(measured(shown), limit);
            EXPECT_GT(measured(cutBy(characters, (kept + 2) / 2, (kept + 1) / 2)), limit)
                << "one character more would still have fitted";
        }
        EXPECT_TRUE(found) << "not a cut of the text";
    }
    EXPECT_EQ(platform::cutInTheMiddle(text, measured(text), measured), text);
}

}  // namespace
