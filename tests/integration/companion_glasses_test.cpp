// What the glasses receive from the model and what their commands do, the fake App Server
// playing Codex; the commands as docs/glasses-protocol.md shows them.
#include "companion_harness.h"
#include "fake_codex.h"
#include "fake_notification_server.h"

#include "companion/settings_store.h"
#include "companion/snapshot_trimmer.h"

#include <gtest/gtest.h>
#include <waits.h>

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <filesystem>
#include <map>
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
    auto previewed = fullThread(threads[5]);
    previewed["preview"] = "Why does export DB_PASSWORD=Hunter2Hunter2 fail?";
    auto stdio = session(threads);
    auto &methods = stdio["methods"].as_object();
    methods["thread/read#t-broken"] = json::object{{"error", {{"code", -32603}, {"message", "rollout unreadable"}}}};
    // The fixture's thread with secrets, its workspace linked from the home folder.
    std::filesystem::create_directories(home + "/work/client-x/api/src");
    std::filesystem::create_directory_symlink(home + "/work/client-x", home + "/link-x");
    QString named = QString::fromStdString(json::serialize(fixture("thread-with-secrets.json").at("thread")));
    named.replace("{HOME}", QString::fromStdString(home));
    methods["thread/read#t-named"] = json::object{{"result", {{"thread", json::parse(named.toStdString())}}}};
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
    // Active first, then the most recently updated; only the first 20 listed are shown.
    const auto &shown = first->at("threads").as_array();
    ASSERT_EQ(shown.size(), 20u);
    EXPECT_EQ(json::array({shown[0].at("id"), shown[1].at("id"), shown[2].at("id")}), json::array({"t-think", "t-late", "t-early"}));
    EXPECT_EQ(first->at("activeThreadId"), "t-think");
    ASSERT_NE(threadById(*first, "t-broken"), nullptr);
    EXPECT_EQ(threadById(*first, "t-broken")->at("title"), "Task t-broken");
    EXPECT_EQ(requests(codex.received(), "thread/list").at(0).at("params").at("limit"), 20);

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
    const std::size_t expected = std::count_if(shown.begin(), shown.end(), [&](const json::value &thread) {
        return notifiedStates.contains(std::string(thread.at("status").as_string()));
    });
    ASSERT_TRUE(waitUntil([&] { return notifications.calls().size() >= expected; }));
    std::set<QString> bodies;
    for (const auto &call : notifications.calls())
        bodies.insert(call.body);
    EXPECT_TRUE(bodies.contains("Deploy with [REDACTED] and key [REDACTED]"));
    EXPECT_TRUE(bodies.contains("Why does export DB_PASSWORD=[REDACTED] fail?"));
    // Two titles, the request, the answer and the summary made from it: six, however often
    // the same threads come back.
    EXPECT_NE(model->debugReport().find("\nRedactions since start: 6\n"), std::string::npos) << model->debugReport();

    ASSERT_TRUE(nextSnapshot(glasses.socket)); // the same states once more
    EXPECT_EQ(notifications.calls().size(), expected);
    destroyWhenIdle(model);
}

// docs/glasses-protocol.md: blocks fenced as "json glasses-sends" are sent as they stand
// ("<subscriberToken>" filled in), "json dropped" holds commands that must go unanswered, and
// "json glasses-receives" shows frames whose keys and value types must match what arrives.
std::multimap<std::string, json::value> documentedExamples()
{
    QFile file(ORVANE_GLASSES_PROTOCOL_DOC);
    file.open(QIODevice::ReadOnly);
    static const QRegularExpression block(R"(```json ([a-z-]+)\n(.*?)\n```)",
                                          QRegularExpression::DotMatchesEverythingOption);
    std::multimap<std::string, json::value> examples;
    for (const auto &match : block.globalMatch(QString::fromUtf8(file.readAll())))
        examples.emplace(match.captured(1).toStdString(), json::parse(match.captured(2).toStdString()));
    return examples;
}

// Every key path with its value's kind, array elements merged: the frame's shape, not its data.
void collectShape(const json::value &value, const std::string &path, std::set<std::string> &shape)
{
    if (const auto *object = value.if_object()) {
        for (const auto &member : *object)
            collectShape(member.value(), path + "." + std::string(member.key()), shape);
    } else if (const auto *array = value.if_array()) {
        for (const auto &element : *array)
            collectShape(element, path + "[]", shape);
    } else {
        const char *kind = value.is_string() ? "text" : value.is_bool() ? "bool" : value.is_number() ? "number" : "null";
        shape.insert(path + ": " + kind);
    }
}

std::set<std::string> shape(const json::value &value)
{
    std::set<std::string> result;
    collectShape(value, "", result);
    return result;
}

// Which checks drop a command is orvane_companion_rules_test's.
TEST(CompanionCommands, TravelAsDocumentedAndAreCheckedAnsweredAndNumberedOnTheSharedSequence)
{
    std::map<std::string, json::object> received; // documented frames by type
    std::vector<json::object> sent, dropped;
    for (const auto &[role, example] : documentedExamples()) {
        if (role == "glasses-receives")
            received.emplace(example.at("type").as_string(), example.as_object());
        else if (role == "glasses-sends")
            sent.push_back(example.as_object());
        else if (role == "dropped")
            for (const auto &command : example.as_array())
                dropped.push_back(command.as_object());
    }
    ASSERT_EQ(sent.size(), 3u) << "authenticate, request_snapshot, stop_thread";
    ASSERT_EQ(received.size(), 5u) << "authenticated, publisher, snapshot, event, error (relay_server_test's)";
    ASSERT_GE(dropped.size(), 6u);
    SettingsStore::save(SharingSettings{}); // the documented snapshot shares everything

    // In full, t2's answers would take more than the relay carries.
    auto stdio = session({{"t1", "thinking", 1796590100}, {"t2", "finished", 1796590000, 80, 4000}});
    stdio["methods"].as_object()["turn/interrupt#t2"] =
        json::object{{"error", {{"code", -32600}, {"message", "no active turn to interrupt, password=Tr0ub4dor&3xQ"}}}};
    FakeCodex codex({{"version", {{"output", "codex-cli 0.171.0\n"}}}, {"stdio", stdio}});
    Glasses glasses;
    auto model = std::make_unique<CompanionModel>(testOptions());
    model->start();
    ASSERT_TRUE(waitUntil([&] { return model->relayConnected(); }, 20s));

    // The documented expiry, 14:03:00, stands for a minute ahead of sending.
    const auto send = [&](json::object frame) {
        if (frame["token"] == "<subscriberToken>")
            frame["token"] = glasses.pairing.subscriberToken.toStdString();
        const QString aMinuteAhead = QDateTime::currentDateTimeUtc().addSecs(60).toString(Qt::ISODate).chopped(1);
        glasses.socket.send(QByteArray::fromStdString(json::serialize(frame)).replace("2026-12-07T14:03:00", aMinuteAhead.toUtf8()));
    };
    const auto expectDocumented = [&](const std::optional<json::object> &frame) {
        ASSERT_TRUE(frame);
        const std::string type(frame->at("type").as_string());
        ASSERT_TRUE(received.contains(type)) << type;
        EXPECT_EQ(shape(*frame), shape(received[type])) << json::serialize(*frame);
    };
    const auto next = [&](std::string_view type) { return nextOfType(glasses.socket, type, 15s, true); };

    ASSERT_TRUE(glasses.socket.open(glasses.relay.socketUrl(glasses.pairing)));
    send(sent[0]);
    EXPECT_EQ(json::parse(glasses.socket.next().value_or("null").toStdString()), received["authenticated"]);
    const auto publisher = next("publisher");
    expectDocumented(publisher);
    EXPECT_EQ(publisher->at("online"), true);
    // The relay keeps the snapshot from before the first refresh; a connected one follows.
    std::optional<json::object> snapshot;
    while ((snapshot = nextOfType(glasses.socket, "snapshot")) && snapshot->at("snapshot").at("companion").at("connected") != true) {
    }
    expectDocumented(snapshot);
    // The trimmer's rules are orvane_companion_rules_test's; here, that what the relay is sent fits.
    EXPECT_LE(json::serialize(*snapshot).size(), SnapshotTrimmer::messageCeiling);
    EXPECT_EQ(threadById(snapshot->at("snapshot").as_object(), "t2")->at("transcript").as_array().back().at("id"), "t2-79");

    // Each dropped one goes unanswered, so the snapshot asked for next is the first answer.
    for (const auto &command : dropped)
        send(command);
    send(sent[1]);
    const auto answer = next("snapshot");
    expectDocumented(answer);
    const auto sequence = snapshot->at("snapshot").at("sequence").as_int64();
    EXPECT_EQ(answer->at("snapshot").at("sequence"), sequence + 1) << "a dropped one was answered";

    // Codex refusing a stop, then accepting one, which brings a refresh; results are numbered
    // with the snapshots.
    auto stop = command("stop_thread", "6B29FC40-CA47-1067-B31D-00DD010662D3");
    stop["threadId"] = "t2";
    glasses.sendCommand(stop);
    const auto failed = next("event");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->at("event").at("status"), "failed");
    EXPECT_EQ(failed->at("event").at("sequence"), sequence + 2);
    EXPECT_EQ(failed->at("event").at("message"), "Codex could not be stopped: no active turn to interrupt, [REDACTED]");
    const auto listsBefore = requests(codex.received(), "thread/list").size();
    send(sent[2]);
    const auto stopped = next("event");
    expectDocumented(stopped);
    for (const char *key : {"type", "status", "message", "commandId"})
        EXPECT_EQ(stopped->at("event").at(key), received["event"].at("event").at(key)) << key;
    EXPECT_TRUE(next("snapshot")); // from the refresh that follows
    const auto interrupts = requests(codex.received(), "turn/interrupt");
    ASSERT_EQ(interrupts.size(), 2u);
    EXPECT_EQ(interrupts[1].at("params"), (json::object{{"threadId", "t1"}, {"turnId", turnId("t1")}}));
    EXPECT_EQ(requests(codex.received(), "thread/list").size(), listsBefore + 1);

    model.reset();
}

} // namespace
} // namespace orvane::test
