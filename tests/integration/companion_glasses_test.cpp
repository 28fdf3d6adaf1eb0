// What the glasses receive from the model and what their commands do, the fake App Server
// playing Codex.
#include "companion_harness.h"
#include "fake_codex.h"
#include "fake_notification_server.h"

#include "companion/settings_store.h"
#include "companion/snapshot_trimmer.h"

#include <gtest/gtest.h>
#include <waits.h>

#include <filesystem>
#include <set>

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

const json::object *threadById(const json::object &snapshot, std::string_view id)
{
    for (const auto &thread : snapshot.at("threads").as_array())
        if (thread.at("id").as_string() == id)
            return &thread.as_object();
    return nullptr;
}

// The fixture's thread with secrets, its workspace linked from the home folder.
json::object threadWithSecrets(const std::string &home)
{
    std::filesystem::create_directories(home + "/work/client-x/api/src");
    std::filesystem::create_directory_symlink(home + "/work/client-x", home + "/link-x");
    QString text = QString::fromStdString(json::serialize(fixture("thread-with-secrets.json").at("thread")));
    return json::parse(text.replace("{HOME}", QString::fromStdString(home)).toStdString()).as_object();
}

TEST(CompanionGlasses, SeeTwentyOrderedThreadsRedactedInConsecutiveSnapshotsAndNotifications)
{
    constexpr std::int64_t ten = 1796594400; // 10:00
    // The App Server lists 25 threads, ignoring the limit; one cannot be read in full.
    std::vector<ThreadShape> threads{{"t-early", "finished", ten + 300}, {"t-think", "thinking", ten},
                                    {"t-late", "finished", ten + 600},   {"t-broken", "finished", ten - 100},
                                    {"t-named"},                         {"t-previewed", "finished", 1796580000}};
    for (int index = 0; threads.size() < 25; ++index)
        threads.push_back({"filler-" + std::to_string(index), "finished", ten - 1000 - index * 10});
    const std::string home = qgetenv("HOME").toStdString();
    ASSERT_FALSE(home.empty());
    auto previewed = fullThread(threads[5]);
    previewed["preview"] = "Why does export DB_PASSWORD=Hunter2Hunter2 fail?";
    auto stdio = session(threads);
    auto &methods = stdio["methods"].as_object();
    methods["thread/read#t-broken"] = json::object{{"error", {{"code", -32603}, {"message", "rollout unreadable"}}}};
    methods["thread/read#t-named"] = json::object{{"result", {{"thread", threadWithSecrets(home)}}}};
    methods["thread/read#t-previewed"] = json::object{{"result", {{"thread", previewed}}}};
    FakeCodex codex({{"stdio", stdio}});
    FakeNotificationServer notifications;
    ASSERT_TRUE(notifications.start());
    SharingSettings settings;
    settings.nativeNotifications = true;
    SettingsStore::save(settings);
    Glasses glasses;

    auto model = std::make_unique<CompanionModel>(testOptions(300ms));
    ASSERT_TRUE(model->paired());
    model->start();
    ASSERT_TRUE(glasses.connect());
    const auto first = glasses.connectedSnapshot();
    ASSERT_TRUE(first);
    // Its keys are glasses_protocol_doc_test's.
    const auto &health = first->at("companion").as_object();
    EXPECT_EQ(health.at("codexVersion"), "codex-cli 0.0.0-fake");
    EXPECT_EQ(health.at("connectionMode"), "Dedicated stdio");
    EXPECT_EQ(health.at("authenticationMode"), json::value(model->authenticationMode()));
    EXPECT_NE(model->authenticationMode(), "unknown");

    // Active first, then the most recently updated; only the first 20 listed are read.
    const auto &shown = first->at("threads").as_array();
    ASSERT_EQ(shown.size(), 20u);
    EXPECT_EQ(json::array({shown[0].at("id"), shown[1].at("id"), shown[2].at("id")}), json::array({"t-think", "t-late", "t-early"}));
    EXPECT_EQ(first->at("activeThreadId"), "t-think");
    ASSERT_NE(threadById(*first, "t-broken"), nullptr);
    EXPECT_EQ(threadById(*first, "t-broken")->at("title"), "Task t-broken");
    EXPECT_EQ(threadById(*first, "t-think")->at("model"), "gpt-from-config");
    EXPECT_EQ(threadById(*first, "t-think")->at("reasoningEffort"), "high");
    const auto received = codex.received();
    const auto lists = requests(received, "thread/list");
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists.front().at("params").at("limit"), 20);
    std::set<std::string> read;
    for (const auto &request : requests(received, "thread/read"))
        read.emplace(request.at("params").at("threadId").as_string());
    EXPECT_TRUE(read.contains("t-broken"));
    for (std::size_t index = 20; index < threads.size(); ++index)
        EXPECT_FALSE(read.contains(threads[index].id)) << threads[index].id;

    const auto second = nextSnapshot(glasses.socket);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->at("sequence").as_int64(), first->at("sequence").as_int64() + 1);
    for (const auto &snapshot : {*first, *second}) {
        const std::string frame = json::serialize(snapshot);
        for (const std::string &secret : {std::string("Tr0ub4dor"), std::string("AKIAZ7QW3ERT5YU8IOPL"),
                                          std::string("ghs_Q3fZk8LmN2pR7sT4vW9xY1aB6cD0eF5gH2jK"), std::string("glpat-x7Yc2Vb9Nm4Qw8Er3Ty6"),
                                          std::string("Hunter2Hunter2"), home, std::string("/work/client-x")})
            EXPECT_EQ(frame.find(secret), std::string::npos) << secret;
        // The nickname is the workspace's own name as Codex gave it, the link.
        for (const char *readable : {"link-x/api/src/main.py", "~/.ssh/config", "link-x/.env"})
            EXPECT_NE(frame.find(readable), std::string::npos) << readable;
        EXPECT_EQ(threadById(snapshot, "t-named")->at("title"), "Deploy with [REDACTED] and key [REDACTED]");
        EXPECT_EQ(threadById(snapshot, "t-previewed")->at("title"), "Why does export DB_PASSWORD=[REDACTED] fail?");
    }

    // One notification per thread that reached a notified state, none for the same state
    // again, each titled as the glasses see it.
    const std::set<std::string> notifiedStates{"finished", "failed", "stopped", "waiting_for_approval", "waiting_for_user"};
    const auto expected = std::count_if(shown.begin(), shown.end(), [&](const json::value &thread) {
        return notifiedStates.contains(std::string(thread.at("status").as_string()));
    });
    ASSERT_TRUE(waitUntil([&] { return notifications.calls().size() >= std::size_t(expected); }));
    std::set<QString> bodies;
    for (const auto &call : notifications.calls())
        bodies.insert(call.body);
    EXPECT_TRUE(bodies.contains("Deploy with [REDACTED] and key [REDACTED]"));
    EXPECT_TRUE(bodies.contains("Why does export DB_PASSWORD=[REDACTED] fail?"));
    // Two titles, the request, the answer and the summary made from it: six, however often
    // the same threads come back.
    EXPECT_NE(model->debugReport().find("\nRedactions since start: 6\n"), std::string::npos) << model->debugReport();

    // Usage sharing off: stored at once, and the next snapshot has no usage at all.
    settings.usageMetrics = false;
    model->setSettings(settings);
    EXPECT_EQ(SettingsStore::load(), settings);
    auto later = nextSnapshot(glasses.socket);
    ASSERT_TRUE(later);
    EXPECT_FALSE(later->contains("usage"));
    EXPECT_TRUE(model->usage().has_value());
    EXPECT_EQ(notifications.calls().size(), std::size_t(expected));
    destroyWhenIdle(model);
}

TEST(CompanionGlasses, LearnEveryCycleThatCodexIsMissing)
{
    qputenv("ORVANE_CODEX", "/nonexistent/orvane-test/codex");
    Glasses glasses;
    auto model = std::make_unique<CompanionModel>(testOptions(200ms));
    model->start();
    ASSERT_TRUE(glasses.connect());
    std::int64_t previous = -1;
    for (int cycle = 0; cycle < 3; ++cycle) {
        const auto snapshot = nextSnapshot(glasses.socket);
        ASSERT_TRUE(snapshot);
        EXPECT_FALSE(snapshot->at("companion").at("connected").as_bool());
        EXPECT_FALSE(snapshot->contains("activeThreadId"));
        EXPECT_TRUE(snapshot->at("threads").as_array().empty());
        EXPECT_GT(snapshot->at("sequence").as_int64(), std::exchange(previous, snapshot->at("sequence").as_int64()));
    }
    EXPECT_EQ(model->lastError(), "ORVANE_CODEX is set to \"/nonexistent/orvane-test/codex\", which is not an executable file. "
                                  "Point it at the codex executable, or unset it to look in the usual places and PATH.");
    EXPECT_FALSE(model->codexConnected());
    EXPECT_FALSE(model->lastSync().has_value());
    destroyWhenIdle(model);
    qunsetenv("ORVANE_CODEX");
}

// The trimmer's rules are orvane_companion_rules_test's; here, that what the relay is sent fits.
TEST(CompanionGlasses, ReceiveAnOversizedSnapshotTrimmedToFitWithTheCurrentThreadsNewestEntry)
{
    std::vector<ThreadShape> threads;
    for (int index = 0; index < 5; ++index)
        threads.push_back({"big-" + std::to_string(index), index == 3 ? "thinking" : "finished", 1796594400 - index * 60, 20, 4000});
    FakeCodex codex({{"stdio", session(threads)}});
    Glasses glasses;
    auto model = std::make_unique<CompanionModel>(testOptions());
    model->start();
    ASSERT_TRUE(glasses.connect());
    const auto snapshot = glasses.connectedSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_LE(json::serialize(json::object{{"type", "snapshot"}, {"snapshot", *snapshot}}).size(), SnapshotTrimmer::messageCeiling);
    const auto *current = threadById(*snapshot, "big-3");
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->at("transcript").as_array().back().at("id"), "big-3-19");
    model.reset();
}

std::int64_t sequenceOf(const json::object &message)
{
    return message.at(message.at("type") == "event" ? "event" : "snapshot").at("sequence").as_int64();
}

TEST(CompanionCommands, AreCheckedAnsweredAndNumberedOnTheSharedSequence)
{
    auto stdio = session({{"t-run", "thinking", 1796594400}, {"t-done", "finished", 1796594000}});
    stdio["methods"].as_object()["turn/interrupt#t-done"] =
        json::object{{"error", {{"code", -32600}, {"message", "no active turn to interrupt, password=Tr0ub4dor&3xQ"}}}};
    FakeCodex codex({{"stdio", stdio}});
    Glasses glasses;
    auto model = std::make_unique<CompanionModel>(testOptions());
    model->start();
    ASSERT_TRUE(glasses.connect());
    const auto first = glasses.connectedSnapshot();
    ASSERT_TRUE(first);
    auto sequence = first->at("sequence").as_int64();

    // What is dropped is glasses_protocol_doc_test's; which checks drop it, orvane_companion_rules_test's.
    // Every command has an identifier of its own: one seen before is dropped as a replay.
    glasses.sendCommand(command("request_snapshot", "6B29FC40-CA47-1067-B31D-00DD010662D1"));
    auto answer = nextOfType(glasses.socket, "snapshot", 15s, true);
    ASSERT_TRUE(answer);
    EXPECT_EQ(sequenceOf(*answer), ++sequence);

    // A stop for a thread without a recorded turn: "unsupported", and Codex is not asked; then
    // Codex refusing, then accepting, which brings a refresh.
    const auto stop = [&](const std::string &threadId, const std::string &commandId) {
        auto stopping = command("stop_thread", commandId);
        stopping["threadId"] = threadId;
        glasses.sendCommand(stopping);
        const auto result = nextOfType(glasses.socket, "event", 15s, true);
        return result ? result->at("event").as_object() : json::object{};
    };
    auto result = stop(std::string(128, 'u'), "6B29FC40-CA47-1067-B31D-00DD010662DA");
    EXPECT_EQ(result["status"], "unsupported");
    EXPECT_EQ(result["message"], "No cancellable active turn is available.");
    EXPECT_EQ(result["commandId"], "6B29FC40-CA47-1067-B31D-00DD010662DA");
    EXPECT_EQ(result["sequence"], ++sequence);
    glasses.sendCommand(command("request_snapshot", "6B29FC40-CA47-1067-B31D-00DD010662D2"));
    answer = nextOfType(glasses.socket, "snapshot", 15s, true);
    ASSERT_TRUE(answer);
    EXPECT_EQ(sequenceOf(*answer), ++sequence); // the result took a number: snapshots n, n+2
    EXPECT_TRUE(requests(codex.received(), "turn/interrupt").empty());

    result = stop("t-done", "6B29FC40-CA47-1067-B31D-00DD010662D3");
    EXPECT_EQ(result["status"], "failed");
    EXPECT_EQ(result["message"], "Codex could not be stopped: no active turn to interrupt, [REDACTED]");
    const auto listsBefore = requests(codex.received(), "thread/list").size();
    result = stop("t-run", "6B29FC40-CA47-1067-B31D-00DD010662D4");
    EXPECT_EQ(result["status"], "succeeded");
    EXPECT_EQ(result["message"], "Codex was asked to stop.");
    EXPECT_TRUE(nextOfType(glasses.socket, "snapshot", 15s, true)); // from the refresh that follows
    const auto interrupts = requests(codex.received(), "turn/interrupt");
    ASSERT_EQ(interrupts.size(), 2u);
    EXPECT_EQ(interrupts[1].at("params"), (json::object{{"threadId", "t-run"}, {"turnId", turnId("t-run")}}));
    EXPECT_EQ(requests(codex.received(), "thread/list").size(), listsBefore + 1);
    model.reset();
}

// Which messages refresh is orvane_refresh_trigger_test's; here, that the model hands it
// requests and notifications as they came.
TEST(CompanionRefreshTriggering, RefreshesForAServerRequestButNotForNotices)
{
    std::vector<ThreadShape> threads{{"t-a", "thinking", 1796594400}, {"t-b"}, {"t-c"}};
    auto stdio = session(threads);
    // As the real App Server does: a deprecation notice after every thread read.
    for (const auto &shape : threads)
        stdio["methods"].as_object()["thread/read#" + shape.id].as_object()["after"] = json::array{
            json::object{{"method", "deprecationNotice"}, {"params", {{"summary", "thread/read is deprecated"}}}}};
    // A server request (it carries an id) at start starts one refresh; the status notice none.
    stdio["onStart"] = json::array{json::object{{"method", "remoteControl/status/changed"}, {"params", {{"status", "off"}}}},
                                   json::object{{"id", "server-1"}, {"method", "custom/question"}, {"params", json::object()}}};
    FakeCodex codex({{"stdio", stdio}});
    auto options = testOptions();
    options.notificationRefreshSpacing = 100ms;
    auto model = std::make_unique<CompanionModel>(options);
    model->start();
    const auto lists = [&] { return requests(codex.received(), "thread/list").size(); };
    ASSERT_TRUE(waitUntil([&] { return lists() == 2 && model->lastSync(); }));
    // Six deprecation notices came back; none of them refreshes, within many spacings.
    EXPECT_FALSE(waitUntil([&] { return lists() > 2; }, 1s));
    EXPECT_EQ(requests(codex.received(), "thread/read").size(), 6u);
    model.reset();
}

} // namespace
} // namespace orvane::test
