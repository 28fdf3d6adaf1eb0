#include <gtest/gtest.h>

#include <string>

#include "normalize/pattern.h"
#include "normalize/unicode_text.h"

namespace orvane {
namespace {

struct PatternCase {
    const char *name;
    std::string source;
    std::string subject;
    std::size_t count;
    std::string replaced; // with "<>" for each match
};

void PrintTo(const PatternCase &c, std::ostream *out) { *out << c.name; }

class PatternMatching : public testing::TestWithParam<PatternCase> {};

TEST_P(PatternMatching, CountsAndReplacesNonOverlappingMatches)
{
    const PatternCase &c = GetParam();
    const Pattern pattern(c.source);
    std::size_t replaced = 99;
    EXPECT_EQ(pattern.count(c.subject), c.count);
    EXPECT_EQ(pattern.search(c.subject), c.count > 0);
    EXPECT_EQ(pattern.replaceAll(c.subject, "<>", &replaced), c.replaced);
    EXPECT_EQ(replaced, c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Pattern, PatternMatching,
    testing::Values(
        PatternCase{"caseless", "abc", "ABC abc AbC", 3, "<> <> <>"},
        PatternCase{"non_overlapping", "aa", "aaaaa", 2, "<><>a"},
        PatternCase{"unicode_case_folding", "straße", "STRASSE Straße", 1, "STRASSE <>"},
        PatternCase{"unicode_word_boundary", "\\bnaïve\\b", "naïve naïveté", 1, "<> naïveté"},
        PatternCase{"unicode_space", "a\\sb", "a\u00A0b a\u3000b", 2, "<> <>"},
        PatternCase{"empty_matches_step_over_characters", "x*", "aé", 3, "<>a<>é<>"},
        PatternCase{"empty_then_longer_match", "b*", "ab", 3, "<>a<><>"},
        PatternCase{"no_match", "zzz", "abc", 0, "abc"},
        PatternCase{"empty_subject", "^", "", 1, "<>"},
        PatternCase{"invalid_source_never_matches", "(unclosed", "(unclosed", 0, "(unclosed"},
        PatternCase{"invalid_utf8_subject_kept", "b", "a\xFF" "b\xC3", 1, "a\xFF<>\xC3"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Pattern, ValidityAndLiteralReplacement)
{
    EXPECT_TRUE(Pattern("a+").isValid());
    EXPECT_FALSE(Pattern("[z-a]").isValid());
    EXPECT_EQ(Pattern("(b)").replaceAll("abc", "$1\\0${1}"), "a$1\\0${1}c");
    // Long subjects that exceed the JIT's own stack still match, through the interpreter.
    const std::string longBlock = "-----BEGIN PRIVATE KEY-----" + std::string(200'000, 'A')
        + "-----END PRIVATE KEY-----";
    EXPECT_EQ(Pattern("(?:A|B)+?-----END").count(longBlock), 1u);
}

TEST(UnicodeText, RepairsInvalidSequencesWithReplacementCharacters)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain ascii", "plain ascii"},
        {"d\xC3\xA9j\xC3\xA0", "déjà"},
        {"\xC3", "\uFFFD"},
        {"a\xC3z", "a\uFFFDz"},
        {"\xE2\x82", "\uFFFD"},                  // one maximal part of a cut sequence
        {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
    };
    for (const auto &[input, expected] : cases) {
        EXPECT_EQ(UnicodeText::toValidUtf8(input), expected) << testing::PrintToString(input);
        EXPECT_EQ(UnicodeText::isValidUtf8(input), input == expected) << testing::PrintToString(input);
    }
}

TEST(UnicodeText, CountsAndCutsUserPerceivedCharacters)
{
    struct Case {
        std::string text;
        std::size_t count;
        std::string firstTwo;
    };
    const Case cases[] = {
        {"", 0, ""},
        {"abc", 3, "ab"},
        {"\r\nx", 2, "\r\nx"},
        {"e\u0301e\u0301e\u0301", 3, "e\u0301e\u0301"},
        {"🇫🇷🇯🇵🇩🇪", 3, "🇫🇷🇯🇵"},
        {"👩\u200D💻👍🏽!", 3, "👩\u200D💻👍🏽"},
        {"\xE2\x82\xAC\xFF\xFF", 3, "€\uFFFD"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UnicodeText::graphemeCount(c.text), c.count) << testing::PrintToString(c.text);
        EXPECT_EQ(UnicodeText::firstGraphemes(c.text, 2), c.firstTwo) << testing::PrintToString(c.text);
    }
    EXPECT_EQ(UnicodeText::firstGraphemes("abc", 0), "");
    EXPECT_EQ(UnicodeText::firstGraphemes("abc", 10), "abc");
}

TEST(UnicodeText, NumericPropertyCoversAllScripts)
{
    for (const char32_t c : {U'0', U'9', U'٣', U'५', U'৪', U'Ⅻ', U'½', U'²', U'〇', U'万'})
        EXPECT_TRUE(UnicodeText::isNumeric(c)) << static_cast<std::uint32_t>(c);
    for (const char32_t c : {U'a', U' ', U'-', U'.', U'é', U'\uFFFD'})
        EXPECT_FALSE(UnicodeText::isNumeric(c)) << static_cast<std::uint32_t>(c);
}

} // namespace
} // namespace orvane
