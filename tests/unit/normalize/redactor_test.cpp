#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include <unistd.h>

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

// Gone means no run of 8 of its characters (all of it, when shorter) is left.
bool leftSomeOf(std::string_view secret, std::string_view text)
{
    const std::size_t run = std::min<std::size_t>(8, secret.size());
    for (std::size_t at = 0; at + run <= secret.size(); ++at) {
        if (text.find(secret.substr(at, run)) != std::string_view::npos)
            return true;
    }
    return false;
}

// Each case: "+" (the secret must vanish) or "-" (the text must stay untouched), the kind, the
// secret, the text. Every value is made up.
TEST(SecretCorpus, EverySecretShapeGoesAndEveryLookalikeStays)
{
    std::stringstream text;
    text << std::ifstream(ORVANE_NORMALIZE_FIXTURES "/secret-corpus.json").rdbuf();
    const auto corpus = boost::json::parse(text.str());
    std::size_t positives = 0, caught = 0, negatives = 0;
    std::string missed;
    for (const auto &row : corpus.as_array()) {
        const auto &field = row.as_array();
        const std::string kind(field.at(1).as_string()), secret(field.at(2).as_string()), input(field.at(3).as_string());
        const auto result = Redactor::redact(input, Redactor::transcriptLimit);
        if (field.at(0) == "+") {
            ++positives;
            EXPECT_NE(input.find(secret), std::string::npos) << "the secret is not in its line: " << input;
            if (!leftSomeOf(secret, result.text) && result.count > 0)
                ++caught;
            else
                missed += kind + ": " + result.text + "\n";
        } else {
            ++negatives;
            EXPECT_EQ(result, RedactionResult{input}) << kind;
        }
    }
    EXPECT_GE(positives, 100u);
    EXPECT_GE(negatives, 40u);
    EXPECT_GE(static_cast<double>(caught), 0.98 * static_cast<double>(positives)) << missed;
}

// A workspace reached through a symbolic link, inside a home that is itself a link. The
// nickname is the one the thread shows, from the path as given.
TEST(Redactor, WorkspaceBecomesTheNicknameAndHomeATilde)
{
    const auto root = std::filesystem::temp_directory_path() / ("orvane-paths-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "real-home/work/client-x/api/src");
    std::filesystem::create_directory_symlink(root / "real-home", root / "home-link");
    std::filesystem::create_directory_symlink(root / "real-home/work/client-x", root / "x-link");
    const std::string r = root.string();
    const auto context = Redactor::context(r + "/x-link/", r + "/home-link");
    const std::pair<std::string, std::string> rows[] = {
        {"edited " + r + "/x-link/api/src/main.py and " + r + "/real-home/work/client-x/api/src/main.py",
         "edited x-link/api/src/main.py and x-link/api/src/main.py"},
        {"cd " + r + "/x-link; ls " + r + "/home-link/.ssh/config " + r + "/real-home/work/other",
         "cd x-link; ls ~/.ssh/config ~/work/other"},
        {"in " + r + "/home-link.", "in ~."},
        {"(" + r + "/home-link/work/client-x)", "(~/work/client-x)"},
        {"file://" + r + "/x-link/README.md", "file://x-link/README.md"},
        // Only whole components: neighbours and look-alikes stay.
        {r + "/home-linked " + r + "/x-link2/a " + r + "/home-link.bak /opt" + r + "/x-link",
         r + "/home-linked " + r + "/x-link2/a " + r + "/home-link.bak /opt" + r + "/x-link"},
        // A secret is replaced before any path, and a cut comes after both.
        {"password=hunter22 at " + r + "/x-link/.env", "[REDACTED] at x-link/.env"},
    };
    for (const auto &[text, expected] : rows)
        EXPECT_EQ(Redactor::redact(text, Redactor::transcriptLimit, context).text, expected);

    // A home of "/" or a relative workspace would rewrite everything: they are ignored.
    EXPECT_EQ(Redactor::redact("/etc/hosts", 100, Redactor::context("work", "/")).text, "/etc/hosts");
    const auto homeOnly = Redactor::context("", r + "/real-home");
    EXPECT_EQ(Redactor::redact(r + "/real-home/work/client-x/a.txt", 100, homeOnly).text, "~/work/client-x/a.txt");
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace orvane
