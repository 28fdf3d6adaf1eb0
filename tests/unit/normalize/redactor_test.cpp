#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "normalize/pattern.h"
#include "normalize/redactor.h"
#include "normalize/unicode_text.h"

namespace orvane {
namespace {

const std::string marker = "\u2026 [TRUNCATED]";

std::string times(std::string_view piece, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

TEST(Redactor, ReplacesWholeSecretsAndCountsThem)
{
    const struct {
        std::string input, text;
        std::int64_t count;
    } rows[] = {
        {"Bearer abcdefghijklmnopqrstuvwxyz password=hunter2 postgresql://user:pw@db.example:5432/app",
         "[REDACTED] [REDACTED] [REDACTED]", 3},
        {"key: -----BEGIN RSA PRIVATE KEY-----\nMIIEow\nIBAA\n-----END RSA PRIVATE KEY----- end", "key: [REDACTED] end", 1},
        {"-----BEGIN PRIVATE KEY-----a-----END PRIVATE KEY----- -----begin ec private key-----\nb\n"
         "-----end ec private key----- -----BEGIN PRIVATE KEY-----\nabc",
         "[REDACTED] [REDACTED] -----BEGIN PRIVATE KEY-----\nabc", 2},
        {"sk-abcdefghijklmnop1234 ghp_ABCDEFGHIJKLMNOPQRSTUV xoxb-1234567890123456-abc GitHub_PAT_11ABCDEFGHIJKLMNOPQRS",
         "[REDACTED] [REDACTED] [REDACTED] [REDACTED]", 4},
        {"sk-abcdefghijklmno desk-abcdefghijklmnopqrst Bearer abcdefghijk password=abcde passwd=abc,defghi",
         "sk-abcdefghijklmno desk-abcdefghijklmnopqrst Bearer abcdefghijk password=abcde passwd=abc,defghi", 0},
        {"authorization: bearer abcdefghijklmnopqrstuvwxyz0123", "authorization: [REDACTED]", 1},
        {"API_KEY: \"abcdef123\" Secret = 'qwerty12' pwd=zzzzzz, token:aaaaaaaaa",
         "[REDACTED]\" [REDACTED]' [REDACTED], [REDACTED]", 4},
        {"mongodb+srv://u:p@cluster/db\tREDIS://localhost:6379/0 mysql://root@h https://example.com/path",
         "[REDACTED]\t[REDACTED] [REDACTED] https://example.com/path", 3},
        {"id AKIAABCDEFGHIJKLMNOP, akiaabcdefghijklmnop AKIAABCDEFGHIJKLMNOPQ éAKIAABCDEFGHIJKLMNOP",
         "id [REDACTED], [REDACTED] AKIAABCDEFGHIJKLMNOPQ éAKIAABCDEFGHIJKLMNOP", 2},
        // The bearer token goes first; the marker it leaves is itself a long enough value.
        {"token=Bearer abcdefghijklmnop", "[REDACTED]", 2},
        {"Mot de passe — password: ünïcødé42 fin", "Mot de passe — [REDACTED] fin", 1},
        {"caf\xE9 \xFF ok", "caf\uFFFD \uFFFD ok", 0},
        {"password=\xC3\xFF\xFEsecret!", "[REDACTED]", 1},
        {"password=$1$2\\0abc", "[REDACTED]", 1},
    };
    for (const auto &row : rows)
        EXPECT_EQ(Redactor::redact(row.input, Redactor::transcriptLimit), (RedactionResult{row.text, row.count, false}))
            << testing::PrintToString(row.input);
}

TEST(Redactor, CutsOnGraphemeBoundariesAfterRedacting)
{
    const struct {
        std::string unit;
        std::size_t repeat;
        std::int64_t limit;
        std::string kept;
    } rows[] = {
        {"a", 9000, Redactor::transcriptLimit, times("a", 7985) + marker}, {"👍🏽", 300, 300, times("👍🏽", 300)},
        {"é", 301, 300, times("é", 285) + marker}, {"x", 40, 14, marker}, {"x", 40, 0, marker},
        {"e\u0301", 400, 300, times("e\u0301", 285) + marker}, {"🇫🇷", 400, 300, times("🇫🇷", 285) + marker},
        {"👨\u200D👩\u200D👧", 400, 300, times("👨\u200D👩\u200D👧", 285) + marker},
        {"\u1100\u1161\u11A8", 400, 300, times("\u1100\u1161\u11A8", 285) + marker},
        {"\xE2\x82", 400, 300, times("\uFFFD", 285) + marker},
    };
    for (const auto &row : rows)
        EXPECT_EQ(Redactor::redact(times(row.unit, row.repeat), row.limit),
                  (RedactionResult{row.kept, 0, row.kept.ends_with(marker)}))
            << row.unit << " " << row.limit;
    // Were the text cut first, the head of the token straddling the cut would survive.
    EXPECT_EQ(Redactor::redact(times("a ", 140) + "Bearer abcdefghijklmnopqrstuvwxyz " + times("b", 100), 300),
              (RedactionResult{times("a ", 140) + "[REDA" + marker, 1, true}));
}

TEST(Redactor, ConcurrentCallsGiveTheSingleThreadedResults)
{
    const std::string inputs[] = {"Bearer abcdefghijklmnopqrstuvwxyz password=hunter2 postgresql://u@h/db",
                                  "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY----- " + times("é", 400),
                                  "sk-abcdefghijklmnop1234 AKIAABCDEFGHIJKLMNOP plain",
                                  times("mixed text 🇫🇷 token=abcdefgh ", 50)};
    std::vector<RedactionResult> expected;
    for (const std::string &input : inputs)
        expected.push_back(Redactor::redact(input, Redactor::summaryLimit));
    std::vector<int> mismatches(6, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = t; i < t + 100; ++i)
                mismatches[t] += Redactor::redact(inputs[i % 4], Redactor::summaryLimit) != expected[i % 4];
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(6, 0));
}

TEST(Redactor, ProjectNameKeepsOnlyACleanLastComponent)
{
    const std::pair<std::string, std::string> rows[] = {
        {"/Users/testuser/Private/Poker Odds/", "Poker Odds"}, {"C:\\Users\\testuser\\Planes", "Planes"},
        {"/", "Project"}, {"", "Project"}, {"\\/\\//", "Project"}, {"/home/u/<>", "Project"},
        {"/x/<n>a:m\"e|?*", "name"}, {"/x/a\tb\nc\x7F\u0085d", "abcd"}, {"/x/evil\u202Etxt.exe", "eviltxt.exe"},
        {"//srv//share///repo//", "repo"}, {"repo", "repo"}, {"/home/ünï/Ångström 日本", "Ångström 日本"},
        {"/home/u/caf\xE9", "caf\uFFFD"}, {"/p/" + times("🇯🇵", 90), times("🇯🇵", 80)},
    };
    for (const auto &[path, name] : rows)
        EXPECT_EQ(Redactor::projectName(path), name) << testing::PrintToString(path);
}

TEST(Pattern, CaselessUnicodeNonOverlappingAndLiteral)
{
    const struct {
        std::string source, subject;
        std::size_t count;
        std::string replaced; // "<>" for each match
    } rows[] = {
        {"abc", "ABC abc AbC", 3, "<> <> <>"}, {"aa", "aaaaa", 2, "<><>a"}, {"zzz", "abc", 0, "abc"},
        {"straße", "STRASSE Straße", 1, "STRASSE <>"}, {"\\bnaïve\\b", "naïve naïveté", 1, "<> naïveté"},
        {"a\\sb", "a\u00A0b a\u3000b", 2, "<> <>"}, {"(unclosed", "(unclosed", 0, "(unclosed"},
        {"b", "a\xFF" "b\xC3", 1, "a\xFF<>\xC3"}, {"(b)", "abc", 1, "a<>c"},
    };
    for (const auto &row : rows) {
        const Pattern pattern(row.source);
        std::size_t replaced = 99;
        EXPECT_EQ(pattern.count(row.subject), row.count) << row.source;
        EXPECT_EQ(pattern.search(row.subject), row.count > 0) << row.source;
        EXPECT_EQ(pattern.replaceAll(row.subject, "<>", &replaced), row.replaced) << row.source;
        EXPECT_EQ(replaced, row.count) << row.source;
    }
    EXPECT_FALSE(Pattern("[z-a]").isValid());
    EXPECT_EQ(Pattern("(b)").replaceAll("abc", "$1\\0${1}"), "a$1\\0${1}c");
    // Subjects that exceed the JIT's own stack still match, through the interpreter.
    const std::string longKey = "-----BEGIN PRIVATE KEY-----" + std::string(200'000, 'A') + "-----END PRIVATE KEY-----";
    EXPECT_EQ(Pattern("(?:A|B)+?-----END").count(longKey), 1u);
}

TEST(UnicodeText, RepairsInvalidSequencesAndKnowsNumerals)
{
    const std::pair<std::string, std::string> rows[] = {
        {"d\xC3\xA9j\xC3\xA0", "déjà"}, {"a\xC3z", "a\uFFFDz"}, {"\xE2\x82", "\uFFFD"}, {"\xC0\xAF", "\uFFFD\uFFFD"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"}, {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
    };
    for (const auto &[input, expected] : rows) {
        EXPECT_EQ(UnicodeText::toValidUtf8(input), expected) << testing::PrintToString(input);
        EXPECT_EQ(UnicodeText::isValidUtf8(input), input == expected) << testing::PrintToString(input);
    }
    for (const char32_t c : {U'0', U'٣', U'५', U'Ⅻ', U'½', U'²', U'〇', U'万'})
        EXPECT_TRUE(UnicodeText::isNumeric(c)) << static_cast<std::uint32_t>(c);
    for (const char32_t c : {U'a', U' ', U'-', U'é', U'\uFFFD'})
        EXPECT_FALSE(UnicodeText::isNumeric(c)) << static_cast<std::uint32_t>(c);
}

} // namespace
} // namespace orvane
