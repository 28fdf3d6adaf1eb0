#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <tuple>
#include <vector>

#include "normalize/pattern.h"
#include "normalize/redactor.h"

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

const struct SecretRow {
    std::string input, text;
    std::int64_t count;
} secretRows[] = {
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
        {"API_KEY: \"abcdef123\" Secret = 'qwerty12' pwd=zzzzzz, token:aaaaaaaaa",
         "[REDACTED]\" [REDACTED]' [REDACTED], [REDACTED]", 4},
        {"mongodb+srv://u:p@cluster/db\tREDIS://localhost:6379/0 mysql://root@h https://example.com/path",
         "[REDACTED]\t[REDACTED] [REDACTED] https://example.com/path", 3},
        {"id AKIAABCDEFGHIJKLMNOP, akiaabcdefghijklmnop AKIAABCDEFGHIJKLMNOPQ éAKIAABCDEFGHIJKLMNOP",
         "id [REDACTED], [REDACTED] AKIAABCDEFGHIJKLMNOPQ éAKIAABCDEFGHIJKLMNOP", 2},
        // The bearer token goes first; the marker it leaves is itself a long enough value.
        {"token=Bearer abcdefghijklmnop", "[REDACTED]", 2},
        // Invalid UTF-8 (a lone byte, a cut, an overlong, a surrogate, beyond U+10FFFF) is repaired first.
        {"caf\xE9 \xE2\x82 \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80", "caf\uFFFD \uFFFD \uFFFD\uFFFD "
         "\uFFFD\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD\uFFFD", 0},
        {"password=\xC3\xFF\xFEsecret!", "[REDACTED]", 1},
};

const struct CutRow {
    std::string unit;
    std::size_t repeat;
    std::int64_t limit;
    std::string kept;
} cutRows[] = {
    {"a", 9000, Redactor::transcriptLimit, times("a", 7985) + marker}, {"👍🏽", 300, 300, times("👍🏽", 300)},
    {"é", 301, 300, times("é", 285) + marker}, {"x", 40, 14, marker}, {"x", 40, 0, marker},
    {"e\u0301", 400, 300, times("e\u0301", 285) + marker}, {"🇫🇷", 400, 300, times("🇫🇷", 285) + marker},
    {"👨\u200D👩\u200D👧", 400, 300, times("👨\u200D👩\u200D👧", 285) + marker},
    {"\u1100\u1161\u11A8", 400, 300, times("\u1100\u1161\u11A8", 285) + marker},
    {"\xE2\x82", 400, 300, times("\uFFFD", 285) + marker},
};

bool holds(const SecretRow &row)
{
    return Redactor::redact(row.input, Redactor::transcriptLimit) == RedactionResult{row.text, row.count, false};
}

bool holds(const CutRow &row)
{
    return Redactor::redact(times(row.unit, row.repeat), row.limit)
        == RedactionResult{row.kept, 0, row.kept.ends_with(marker)};
}

TEST(Redactor, ReplacesWholeSecretsAndCountsThem)
{
    for (const auto &row : secretRows)
        EXPECT_TRUE(holds(row)) << testing::PrintToString(row.input) << " gives "
                                << testing::PrintToString(Redactor::redact(row.input, Redactor::transcriptLimit).text);
}

TEST(Redactor, CutsOnGraphemeBoundariesAfterRedacting)
{
    for (const auto &row : cutRows)
        EXPECT_TRUE(holds(row)) << row.unit << " " << row.limit;
    // Were the text cut first, the head of the token straddling the cut would survive.
    EXPECT_EQ(Redactor::redact(times("a ", 140) + "Bearer abcdefghijklmnopqrstuvwxyz " + times("b", 100), 300),
              (RedactionResult{times("a ", 140) + "[REDA" + marker, 1, true}));
}

TEST(Redactor, ConcurrentCallsGiveTheSingleThreadedResults)
{
    std::vector<int> failures(6, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < failures.size(); ++t)
        threads.emplace_back([&failures, t] {
            for (int round = 0; round < 10; ++round) {
                failures[t] += std::ranges::count_if(secretRows, [](const auto &row) { return !holds(row); });
                failures[t] += std::ranges::count_if(cutRows, [](const auto &row) { return !holds(row); });
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(6, 0));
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

TEST(Pattern, UnicodeAwareNonOverlappingMatches)
{
    const std::tuple<std::string, std::string, std::size_t, std::string> rows[] = {
        {"aa", "aaaaa", 2, "<><>a"}, {"straße", "STRASSE Straße", 1, "STRASSE <>"},
        {"a\\sb", "a\u00A0b a\u3000b", 2, "<> <>"}, {"b", "a\xFF" "b\xC3", 1, "a\xFF<>\xC3"},
        // Subjects that exceed the JIT's own stack still match, through the interpreter.
        {"(?:A|B)+?-----END", std::string(200'000, 'A') + "-----END", 1, "<>"},
    };
    for (const auto &[source, subject, count, replaced] : rows) {
        std::size_t replacements = 0;
        EXPECT_EQ(Pattern(source).count(subject), count) << source;
        EXPECT_EQ(Pattern(source).replaceAll(subject, "<>", &replacements), replaced) << source;
        EXPECT_EQ(replacements, count) << source;
    }
}

} // namespace
} // namespace orvane
