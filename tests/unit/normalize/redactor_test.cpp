#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "normalize/redactor.h"
#include "normalize/unicode_text.h"

namespace orvane {
namespace {

const std::string ellipsisMarker = "\u2026 [TRUNCATED]";

struct RedactCase {
    const char *name;
    std::string input;
    std::string text;
    std::int64_t count;
};

void PrintTo(const RedactCase &c, std::ostream *out) { *out << c.name; }

class SecretPatterns : public testing::TestWithParam<RedactCase> {};

TEST_P(SecretPatterns, ReplacesWholeMatchesAndCountsThem)
{
    const RedactCase &c = GetParam();
    const RedactionResult result = Redactor::redact(c.input, Redactor::transcriptLimit);
    EXPECT_EQ(result, (RedactionResult{c.text, c.count, false}));
}

INSTANTIATE_TEST_SUITE_P(
    Redactor, SecretPatterns,
    testing::Values(
        RedactCase{"three_kinds_in_one_text",
                   "Bearer abcdefghijklmnopqrstuvwxyz password=hunter2 "
                   "postgresql://user:pw@db.example:5432/app",
                   "[REDACTED] [REDACTED] [REDACTED]", 3},
        RedactCase{"empty_text", "", "", 0},
        RedactCase{"plain_text_untouched", "just a normal sentence, nothing to hide",
                   "just a normal sentence, nothing to hide", 0},
        RedactCase{"rsa_private_key_block",
                   "key: -----BEGIN RSA PRIVATE KEY-----\nMIIEow\nIBAA\n-----END RSA PRIVATE KEY----- end",
                   "key: [REDACTED] end", 1},
        RedactCase{"two_key_blocks_are_two_matches",
                   "-----BEGIN PRIVATE KEY-----a-----END PRIVATE KEY----- and "
                   "-----begin ec private key-----\nb\n-----end ec private key-----",
                   "[REDACTED] and [REDACTED]", 2},
        RedactCase{"unterminated_key_block_untouched", "-----BEGIN PRIVATE KEY-----\nabc",
                   "-----BEGIN PRIVATE KEY-----\nabc", 0},
        RedactCase{"vendor_tokens", "sk-abcdefghijklmnop1234 ghp_ABCDEFGHIJKLMNOPQRSTUV xoxb-1234567890123456-abc",
                   "[REDACTED] [REDACTED] [REDACTED]", 3},
        RedactCase{"vendor_token_mixed_case_prefix", "GitHub_PAT_11ABCDEFGHIJKLMNOPQRS",
                   "[REDACTED]", 1},
        RedactCase{"vendor_token_too_short", "sk-abcdefghijklmno", "sk-abcdefghijklmno", 0},
        RedactCase{"vendor_prefix_inside_word", "desk-abcdefghijklmnopqrst", "desk-abcdefghijklmnopqrst", 0},
        RedactCase{"bearer_lower_case", "authorization: bearer abcdefghijklmnopqrstuvwxyz0123",
                   "authorization: [REDACTED]", 1},
        RedactCase{"bearer_too_short", "Bearer abcdefghijk", "Bearer abcdefghijk", 0},
        RedactCase{"password_five_characters_kept", "password=abcde", "password=abcde", 0},
        RedactCase{"password_six_characters", "password=abcdef", "[REDACTED]", 1},
        RedactCase{"assignment_forms",
                   "API_KEY: \"abcdef123\" Secret = 'qwerty12' pwd=zzzzzz, token:aaaaaaaaa",
                   "[REDACTED]\" [REDACTED]' [REDACTED], [REDACTED]", 4},
        RedactCase{"assignment_value_stops_at_comma", "passwd=abc,defghi", "passwd=abc,defghi", 0},
        RedactCase{"connection_urls",
                   "mongodb+srv://u:p@cluster/db\tREDIS://localhost:6379/0 mysql://root@h",
                   "[REDACTED]\t[REDACTED] [REDACTED]", 3},
        RedactCase{"http_url_untouched", "https://example.com/path", "https://example.com/path", 0},
        RedactCase{"cloud_access_key", "id AKIAABCDEFGHIJKLMNOP, akiaabcdefghijklmnop",
                   "id [REDACTED], [REDACTED]", 2},
        RedactCase{"cloud_access_key_too_long", "AKIAABCDEFGHIJKLMNOPQ", "AKIAABCDEFGHIJKLMNOPQ", 0},
        // The bearer token goes first; the marker left behind is itself a long enough value.
        RedactCase{"later_pattern_sees_earlier_result",
                   "token=Bearer abcdefghijklmnop", "[REDACTED]", 2},
        RedactCase{"non_ascii_around_secret", "Mot de passe — password: ünïcødé42 fin",
                   "Mot de passe — [REDACTED] fin", 1},
        RedactCase{"non_ascii_word_blocks_boundary", "éAKIAABCDEFGHIJKLMNOP", "éAKIAABCDEFGHIJKLMNOP", 0},
        RedactCase{"invalid_utf8_repaired", "caf\xE9 \xFF ok", "caf\uFFFD \uFFFD ok", 0},
        RedactCase{"invalid_utf8_inside_secret_still_redacted", "password=\xC3\xFF\xFEsecret!",
                   "[REDACTED]", 1},
        RedactCase{"replacement_is_literal", "password=$1$2\\0abc", "[REDACTED]", 1}),
    [](const auto &info) { return std::string(info.param.name); });

std::string repeated(std::string_view piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(RedactorLimit, CutsAfterLimitMinusFifteenCharactersAndAppendsMarker)
{
    const std::string text = repeated("a", 9000);
    const RedactionResult result = Redactor::redact(text, Redactor::transcriptLimit);
    EXPECT_EQ(result, (RedactionResult{repeated("a", 7985) + ellipsisMarker, 0, true}));
    EXPECT_EQ(UnicodeText::graphemeCount(result.text), 7998u);
}

TEST(RedactorLimit, TextOfExactlyLimitIsKept)
{
    for (const std::string &piece : {std::string("a"), std::string("é"), std::string("👍🏽")}) {
        const std::string text = repeated(piece, 300);
        EXPECT_EQ(Redactor::redact(text, 300), (RedactionResult{text, 0, false})) << piece;
        EXPECT_EQ(Redactor::redact(text + piece, 300).text, repeated(piece, 285) + ellipsisMarker)
            << piece;
    }
}

TEST(RedactorLimit, LimitBelowFifteenLeavesMarkerAlone)
{
    for (const std::int64_t limit : {0, 5, 14, 15}) {
        const RedactionResult result = Redactor::redact(repeated("x", 40), limit);
        EXPECT_EQ(result, (RedactionResult{ellipsisMarker, 0, true})) << limit;
    }
}

TEST(RedactorLimit, CutsOnGraphemeBoundaries)
{
    // Each unit is one user-perceived character of several code points: a decomposed
    // accent, a family emoji joined by zero-width joiners, a flag of two regional indicators.
    for (const std::string unit : {"e\u0301", "👨\u200D👩\u200D👧", "🇫🇷", "\u1100\u1161\u11A8"}) {
        const RedactionResult result = Redactor::redact(repeated(unit, 400), 300);
        EXPECT_EQ(result, (RedactionResult{repeated(unit, 285) + ellipsisMarker, 0, true})) << unit;
    }
    // Broken sequences are repaired before counting, so the cut cannot land inside one.
    EXPECT_EQ(Redactor::redact(repeated("\xE2\x82", 400), 300),
              (RedactionResult{repeated("\uFFFD", 285) + ellipsisMarker, 0, true}));
}

TEST(RedactorLimit, SecretIsReplacedBeforeTheCut)
{
    // The token straddles the cut; were the text cut first, its head would survive.
    const std::string text = repeated("a ", 140) + "Bearer abcdefghijklmnopqrstuvwxyz " + repeated("b", 100);
    EXPECT_EQ(Redactor::redact(text, 300),
              (RedactionResult{repeated("a ", 140) + "[REDA" + ellipsisMarker, 1, true}));
}

TEST(RedactorThreads, ConcurrentCallsGiveTheSingleThreadedResults)
{
    const std::vector<std::string> inputs = {
        "Bearer abcdefghijklmnopqrstuvwxyz password=hunter2 postgresql://u@h/db",
        "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY----- " + repeated("é", 400),
        "sk-abcdefghijklmnop1234 AKIAABCDEFGHIJKLMNOP plain",
        repeated("mixed text 🇫🇷 token=abcdefgh ", 50),
    };
    std::vector<RedactionResult> expected;
    for (const std::string &input : inputs)
        expected.push_back(Redactor::redact(input, Redactor::summaryLimit));

    constexpr int threadCount = 6;
    std::vector<int> mismatches(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 100; ++round) {
                const std::size_t i = static_cast<std::size_t>(round + t) % inputs.size();
                if (Redactor::redact(inputs[i], Redactor::summaryLimit) != expected[i])
                    ++mismatches[static_cast<std::size_t>(t)];
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(threadCount, 0));
}

struct NameCase {
    const char *name;
    std::string path;
    std::string nickname;
};

void PrintTo(const NameCase &c, std::ostream *out) { *out << c.name; }

class ProjectName : public testing::TestWithParam<NameCase> {};

TEST_P(ProjectName, KeepsOnlyACleanLastComponent)
{
    EXPECT_EQ(Redactor::projectName(GetParam().path), GetParam().nickname);
}

INSTANTIATE_TEST_SUITE_P(
    Redactor, ProjectName,
    testing::Values(
        NameCase{"posix_with_trailing_slash", "/Users/testuser/Private/Poker Odds/", "Poker Odds"},
        NameCase{"windows_path", "C:\\Users\\testuser\\Planes", "Planes"},
        NameCase{"root", "/", "Project"},
        NameCase{"empty", "", "Project"},
        NameCase{"only_slashes_and_backslashes", "\\/\\//", "Project"},
        NameCase{"only_removed_characters", "/home/u/<>", "Project"},
        NameCase{"removed_characters_dropped", "/home/u/a:b|c", "abc"},
        NameCase{"all_seven_removed", "/x/<n>a:m\"e|?*", "name"},
        NameCase{"control_characters_dropped", "/x/a\tb\nc\x7F\u0085d", "abcd"},
        NameCase{"bidi_override_dropped", "/x/evil\u202Etxt.exe", "eviltxt.exe"},
        NameCase{"repeated_separators", "//srv//share///repo//", "repo"},
        NameCase{"bare_name", "repo", "repo"},
        NameCase{"non_ascii_kept", "/home/ünï/Ångström 日本", "Ångström 日本"},
        NameCase{"invalid_utf8_repaired", "/home/u/caf\xE9", "caf\uFFFD"},
        NameCase{"hundred_characters_cut_to_80", "/p/" + std::string(100, 'n'), std::string(80, 'n')},
        NameCase{"cut_counts_graphemes", "/p/" + repeated("🇯🇵", 90), repeated("🇯🇵", 80)}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace orvane
