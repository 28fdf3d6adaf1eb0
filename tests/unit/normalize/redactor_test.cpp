#include <gtest/gtest.h>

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
    while (count-- > 0)
        text += piece;
    return text;
}

constexpr std::int64_t big = Redactor::transcriptLimit;

const std::tuple<std::string, std::int64_t, RedactionResult> rows[] = {
    {"Bearer abcdefghijklmnopqrstuvwxyz password=hunter2 postgresql://user:pw@db.example:5432/app", big,
     {"[REDACTED] [REDACTED] [REDACTED]", 3}},
    {"key: -----BEGIN RSA PRIVATE KEY-----\nMIIEow\nIBAA\n-----END RSA PRIVATE KEY----- end", big,
     {"key: [REDACTED] end", 1}},
    {"-----BEGIN PRIVATE KEY-----a-----END PRIVATE KEY----- -----begin ec private key-----\nb\n"
     "-----end ec private key----- -----BEGIN PRIVATE KEY-----\nabc", big,
     {"[REDACTED] [REDACTED] [REDACTED]", 3}},
    {"sk-abcdefghijklmnop1234 ghp_ABCDEFGHIJKLMNOPQRSTUV xoxb-1234567890123456-abc GitHub_PAT_11ABCDEFGHIJKLMNOPQRS",
     big, {"[REDACTED] [REDACTED] [REDACTED] [REDACTED]", 4}},
    {"sk-abcdefghijklmno desk-abcdefghijklmnopqrst Bearer abcdefghijk password=abcde passwd=abc,defghi", big,
     {"sk-abcdefghijklmno desk-abcdefghijklmnopqrst Bearer abcdefghijk password=abcde passwd=abc,defghi", 0}},
    {"API_KEY: \"abcdef123\" Secret = 'qwerty12' pwd=zzzzzz, token:aaaaaaaaa", big,
     {"[REDACTED]\" [REDACTED]' [REDACTED], [REDACTED]", 4}},
    {"mongodb+srv://u:p@cluster/db\tREDIS://localhost:6379/0 mysql://root@h https://example.com/path", big,
     {"[REDACTED]\t[REDACTED] [REDACTED] https://example.com/path", 3}},
    {"id AKIAABCDEFGHIJKLMNOP, akiaabcdefghijklmnop AKIAABCDEFGHIJKLMNOPQ éAKIAABCDEFGHIJKLMNOP", big,
     {"id [REDACTED], [REDACTED] AKIAABCDEFGHIJKLMNOPQ éAKIAABCDEFGHIJKLMNOP", 2}},
    // The bearer token goes first; the marker it leaves is itself a long enough value.
    {"token=Bearer abcdefghijklmnop", big, {"[REDACTED]", 2}},
    // Invalid UTF-8 (a lone byte, a cut, an overlong, a surrogate, beyond U+10FFFF) is repaired first.
    {"caf\xE9 \xE2\x82 \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80", big,
     {"caf\uFFFD \uFFFD \uFFFD\uFFFD \uFFFD\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD\uFFFD", 0}},
    {"password=\xC3\xFF\xFEsecret!", big, {"[REDACTED]", 1}},
    // Cuts keep whole user-perceived characters, the repaired ones included.
    {times("a", 9000), big, {times("a", 7985) + marker, 0, true}}, {times("x", 40), 14, {marker, 0, true}},
    {times("👍🏽", 300), 300, {times("👍🏽", 300)}}, {times("é", 301), 300, {times("é", 285) + marker, 0, true}},
    {times("x", 40), 0, {marker, 0, true}}, {times("e\u0301", 400), 300, {times("e\u0301", 285) + marker, 0, true}},
    {times("🇫🇷", 400), 300, {times("🇫🇷", 285) + marker, 0, true}},
    {times("👨\u200D👩\u200D👧", 400), 300, {times("👨\u200D👩\u200D👧", 285) + marker, 0, true}},
    {times("\u1100\u1161\u11A8", 400), 300, {times("\u1100\u1161\u11A8", 285) + marker, 0, true}},
    {times("\xE2\x82", 400), 300, {times("\uFFFD", 285) + marker, 0, true}},
    // Were the text cut first, the head of the token straddling the cut would survive.
    {times("a ", 140) + "Bearer abcdefghijklmnopqrstuvwxyz " + times("b", 100), 300,
     {times("a ", 140) + "[REDA" + marker, 1, true}},
};

TEST(Redactor, ReplacesWholeSecretsThenCutsOnGraphemeBoundaries)
{
    for (const auto &[input, limit, expected] : rows)
        EXPECT_EQ(Redactor::redact(input, limit), expected) << testing::PrintToString(input.substr(0, 80));
}

TEST(Redactor, ConcurrentCallsGiveTheSingleThreadedResults)
{
    std::vector<int> failures(6, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < failures.size(); ++t)
        threads.emplace_back([&failures, t] {
            for (int round = 0; round < 10; ++round)
                for (const auto &[input, limit, expected] : rows)
                    failures[t] += Redactor::redact(input, limit) != expected;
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

TEST(Pattern, SubjectsBeyondTheJitStackStillMatchThroughTheInterpreter)
{
    std::size_t replaced = 0;
    EXPECT_EQ(Pattern("(?:A|B)+?-----END").replaceAll(std::string(200'000, 'A') + "-----END", "<>", &replaced), "<>");
    EXPECT_EQ(replaced, 1u);
}

} // namespace
} // namespace orvane
