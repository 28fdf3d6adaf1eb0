// Redaction throughput over a mixed corpus: source code, logs and prose (some of it
// non-ASCII), with a few secrets of every kind the redactor knows.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "normalize/redactor.h"

namespace {

using namespace orvane;

constexpr std::size_t corpusBytes = 8 * 1024 * 1024;
constexpr std::size_t entryBytes = 4096;

const char *const codeLines[] = {
    "    for (std::size_t i = 0; i < items.size(); ++i) {\n",
    "        total += items[i].weight * factor; // keep the running sum exact\n",
    "def parse_config(path: str) -> dict[str, str]:\n",
    "    return {k.strip(): v.strip() for k, v in (line.split('=', 1) for line in lines)}\n",
    "const token = request.headers.get('x-request-id') ?? crypto.randomUUID();\n",
    "SELECT id, name FROM projects WHERE owner_id = $1 ORDER BY updated_at DESC;\n",
};

const char *const logLines[] = {
    "2026-12-07T00:41:12.345Z INFO  server: listening on 127.0.0.1:8080\n",
    "2026-12-07T00:41:13.001Z WARN  cache: miss ratio 0.42 over the last 1000 requests\n",
    "2026-12-07T00:41:14.778Z ERROR worker[3]: job 9f2c failed: connection reset by peer\n",
    "test result: ok. 128 passed; 0 failed; 2 ignored; finished in 3.21s\n",
};

const char *const proseLines[] = {
    "The refactor keeps the public interface and moves parsing into its own module. ",
    "Die Änderung betrifft nur die Größenberechnung; alle Tests laufen grün. ",
    "Les résultats sont cohérents avec la première mesure, à 2 % près. ",
    "テストはすべて成功しました。次はビルド設定を確認します。 ",
    "Готово: исправил обработку пустых строк и добавил проверку. ",
    "Shipped it 🚀 — the flaky test 🧪 is fixed 👍🏽. ",
};

const char *const secrets[] = {
    "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEAx3b\nq9Zk1t0=\n-----END RSA PRIVATE KEY-----\n",
    "export GITHUB_TOKEN ghp_ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\n",
    "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.sig\n",
    "DB_PASSWORD=\"correct-horse-battery\"\n",
    "DATABASE_URL=postgresql://app:s3cr3t@db.internal:5432/app\n",
    "aws_access_key_id = AKIAIOSFODNN7EXAMPLE\n",
    "git clone https://oauth2:glpat-x7Yc2Vb9Nm4Qw8Er3Ty6@gitlab.example.com/acme/infra.git\n",
    "export DB_PASSWORD=Tr0ub4dor&3xQ\n",
    "  \"client_secret\": \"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\",\n",
    "Authorization: Basic YWRtaW46aHVudGVyMjJodW50ZXI=\n",
    "curl -X POST https://hooks.slack.com/services/T0AAAAAAA/B0BBBBBBBBB/abcdefghijklmnopqrstuvwx\n",
    "id_token: eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.c2lnbmF0dXJlc2lnbmF0dXJlc2ln\n",
    "mysql -u root --password Hunter2Hunter2 acme\n",
    "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBGN0ZXN0a2V5\n(cut)\n",
    "https://bucket.s3.amazonaws.com/f.pdf?X-Amz-Date=20261207T101500Z&X-Amz-Signature=0a1b2c3d4e5f60718293\n",
    "HF_TOKEN hf_abcdefghijklmnopqrstuvwxyzABCDEFGH and npm_abcdefghijklmnopqrstuvwxyz0123456789\n",
};

// Deterministic, so every run measures the same text.
std::string buildCorpus()
{
    std::mt19937 random(20261207);
    std::string corpus;
    corpus.reserve(corpusBytes + 1024);
    while (corpus.size() < corpusBytes) {
        const auto pick = random() % 1000;
        if (pick < 2)
            corpus += secrets[random() % std::size(secrets)];
        else if (pick < 400)
            corpus += codeLines[random() % std::size(codeLines)];
        else if (pick < 700)
            corpus += logLines[random() % std::size(logLines)];
        else
            corpus += proseLines[random() % std::size(proseLines)];
    }
    return corpus;
}

const std::string &corpus()
{
    static const std::string text = buildCorpus();
    return text;
}

// The corpus in transcript-entry-sized pieces, each ending on a line break.
const std::vector<std::string> &entries()
{
    static const std::vector<std::string> pieces = [] {
        std::vector<std::string> result;
        const std::string &text = corpus();
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', std::min(start + entryBytes, text.size()));
            end = end == std::string::npos ? text.size() : end + 1;
            result.push_back(text.substr(start, end - start));
            start = end;
        }
        return result;
    }();
    return pieces;
}

// The way the normalizer calls it: one transcript entry at a time, with the entry limit.
void BM_RedactTranscriptEntries(benchmark::State &state)
{
    const auto &pieces = entries();
    std::int64_t redacted = 0;
    for (auto _ : state) {
        for (const std::string &piece : pieces) {
            RedactionResult result = Redactor::redact(piece, Redactor::transcriptLimit);
            redacted += result.count;
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(corpus().size()));
    state.counters["secrets"] = benchmark::Counter(static_cast<double>(redacted),
                                                   benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RedactTranscriptEntries)->Unit(benchmark::kMillisecond);

// The whole corpus as one text: patterns only, no cut.
void BM_RedactWholeCorpus(benchmark::State &state)
{
    const std::string &text = corpus();
    for (auto _ : state) {
        RedactionResult result = Redactor::redact(text, INT64_MAX);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RedactWholeCorpus)->Unit(benchmark::kMillisecond);

// Entries longer than the limit: the grapheme count and cut dominate.
void BM_RedactAndCutLongEntries(benchmark::State &state)
{
    const std::string &text = corpus();
    constexpr std::size_t longEntry = 64 * 1024;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (std::size_t start = 0; start + longEntry <= text.size(); start += longEntry) {
            RedactionResult result =
                Redactor::redact(std::string_view(text).substr(start, longEntry), Redactor::transcriptLimit);
            benchmark::DoNotOptimize(result);
            bytes += static_cast<std::int64_t>(longEntry);
        }
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_RedactAndCutLongEntries)->Unit(benchmark::kMillisecond);

// Hostile texts: the time per byte must not grow with the length.
std::string repeated(std::string_view piece, std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes)
        text += piece;
    return text;
}

const char *const nearMisses[] = {
    "ghs_abcdefghijklmnopqrstuvwxyz01 ", "glpat-short ", "AKIA0123456789ABCDE ", "eyJhbGciOi.eyJzdWIi. ",
    "password= ", "DB_PASSWORD=${X} ", "https://user@host/ ", "https://a:b/c ", "sk-abcdefghijklmno ",
    "Authorization: Bearer ${T} ", "--password -x ", "-----BEGIN PUBLIC KEY----- ", "token: string ",
    "x-amz-signature=abc ", "AIzaSyShort ", "Bearer abc ", "mongodb:/ ", "1//0abc ", "aaa8Q~bbb ",
};

std::string adversarial(int kind, std::size_t bytes)
{
    switch (kind) {
    case 0:
        return repeated("-----BEGIN PRIVATE KEY-----\n", bytes);
    case 1:
        return repeated("a=", bytes);
    case 2: {
        std::mt19937 random(7);
        std::string text;
        while (text.size() < bytes)
            text += nearMisses[random() % std::size(nearMisses)];
        return text;
    }
    case 3:
        return repeated("-----BEGIN PGP PRIVATE KEY BLOCK-----", bytes);
    case 4:
        return "password=" + repeated("-", bytes);
    default:
        return "https://" + repeated("a:", bytes);
    }
}

// Arguments: the kind of hostile text, its size in KiB. Equal MB/s at 256 KiB and 1 MiB means
// linear time.
void BM_RedactAdversarial(benchmark::State &state)
{
    const std::string text = adversarial(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)) * 1024);
    for (auto _ : state) {
        RedactionResult result = Redactor::redact(text, Redactor::transcriptLimit);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    static const char *const names[] = {"key headers", "a=a=", "near misses", "PGP headers", "long value", "a:a:"};
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_RedactAdversarial)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {256, 1024}})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
