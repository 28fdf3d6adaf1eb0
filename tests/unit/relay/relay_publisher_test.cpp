// RelayPublisher against orvane-relay on a loopback port, with a subscriber playing the glasses.
#include "publisher_events.h"
#include "relay_test_support.h"

#include "model/date_formatting.h"
#include "relay/relay_publisher.h"

#include <await_task.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <QRegularExpression>

namespace orvane::test {
namespace {

GlassesSnapshot sampleSnapshot(std::int64_t sequence)
{
    GlassesSnapshot snapshot;
    snapshot.generatedAt = "2026-03-04T05:06:07.089Z";
    snapshot.sequence = sequence;
    snapshot.companion.version = "0.1.0";
    snapshot.companion.authenticationMode = "chatgpt";
    snapshot.activeThreadId = "thread-1";
    return snapshot;
}

boost::json::object parsed(const std::optional<QByteArray> &frame)
{
    if (!frame)
        return {};
    const auto json = boost::json::parse(std::string_view(frame->constData(), frame->size()));
    return json.is_object() ? json.get_object() : boost::json::object();
}

class RelayPublisherTest : public testing::Test {
protected:
    void connectAndAuthenticate()
    {
        publisher.connect(pairing.credentials);
        ASSERT_TRUE(waitUntil([this] { return events.authenticated(); }));
        ASSERT_TRUE(subscriber.authenticate(socketUrl(relay.baseUrl(), QString::fromStdString(pairing.credentials.channelId)),
                                            "subscriber", pairing.subscriberToken));
    }

    LocalRelay relay;
    LocalRelay::Pairing pairing = relay.pair();
    RelayPublisher publisher{relay.baseUrl(), quickTiming()};
    PublisherEvents events{publisher};
    TestSocket subscriber;
};

TEST_F(RelayPublisherTest, SnapshotsReachTheSubscriberAsTheirRecordsJson)
{
    connectAndAuthenticate();
    publisher.send(sampleSnapshot(41));
    publisher.send(sampleSnapshot(42));
    for (const std::int64_t sequence : {41, 42}) {
        const auto message = parsed(subscriber.next());
        EXPECT_EQ(message.at("type"), "snapshot");
        EXPECT_EQ(decode<GlassesSnapshot>(message.at("snapshot")), sampleSnapshot(sequence));
    }
    EXPECT_EQ(events.connections.front(), std::pair(false, 0)) << "connect() first disconnects";
}

TEST_F(RelayPublisherTest, CommandResultsReachTheSubscriberWithTheirEightKeys)
{
    connectAndAuthenticate();
    publisher.sendCommandResult("command-7", "succeeded", "Codex was asked to stop.", 7);
    const std::string secret = "AKIAABCDEFGHIJKLMNOP";
    const std::string longMessage = "Stopped with " + secret + " " + std::string(400, 'x');
    publisher.sendCommandResult("command-8", "failed", longMessage, 8);

    const auto first = parsed(subscriber.next());
    EXPECT_EQ(first.at("type"), "event");
    const auto &event = first.at("event").as_object();
    EXPECT_EQ(event.size(), 8u);
    EXPECT_EQ(event.at("schemaVersion"), 1);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(QString::fromUtf8(event.at("id").as_string().c_str())).hasMatch());
    EXPECT_EQ(event.at("sequence"), 7);
    EXPECT_TRUE(DateFormatting::parseIso(event.at("occurredAt").as_string()));
    EXPECT_EQ(event.at("type"), "command_result");
    EXPECT_EQ(event.at("commandId"), "command-7");
    EXPECT_EQ(event.at("status"), "succeeded");
    EXPECT_EQ(event.at("message"), "Codex was asked to stop.");

    const auto second = parsed(subscriber.next());
    const std::string message(second.at("event").at("message").as_string());
    EXPECT_EQ(message.find(secret), std::string::npos) << "redacted before the cut";
    EXPECT_TRUE(message.starts_with("Stopped with [REDACTED] xxx"));
    EXPECT_LE(QString::fromStdString(message).size(), 300);
    EXPECT_NE(second.at("event").at("id"), event.at("id"));
}

TEST_F(RelayPublisherTest, ASubscribersCommandReachesOnCommand)
{
    connectAndAuthenticate();
    subscriber.send(R"({"type":"command","command":{"id":"c1","type":"stop_turn","threadId":"t"}})");
    ASSERT_TRUE(waitUntil([this] { return !events.commands.empty(); }));
    EXPECT_EQ(events.commands.front(),
              (boost::json::object{{"id", "c1"}, {"type", "stop_turn"}, {"threadId", "t"}}));
}

TEST_F(RelayPublisherTest, RevocationByTheRelayDisconnectsForGood)
{
    connectAndAuthenticate();
    const HttpAnswer revoked = httpRequest(
        "POST", relay.url(QStringLiteral("/v1/channels/%1/revoke").arg(QString::fromStdString(pairing.credentials.channelId))),
        {}, {{"Authorization", "Bearer " + QByteArray::fromStdString(pairing.credentials.publisherToken)}});
    ASSERT_EQ(revoked.status, 204);
    ASSERT_TRUE(waitUntil([this] { return !publisher.shouldReconnect(); }));
    EXPECT_FALSE(publisher.credentials());
    EXPECT_EQ(events.connections.back(), std::pair(false, 0));
    EXPECT_THROW(publisher.send(sampleSnapshot(1)), RelayError);
}

TEST_F(RelayPublisherTest, RevokeEndsTheChannelOnTheRelayAndStopsReconnecting)
{
    connectAndAuthenticate();
    awaitTask(publisher.revoke());
    EXPECT_FALSE(publisher.shouldReconnect());
    EXPECT_FALSE(publisher.credentials());
    TestSocket late;
    EXPECT_FALSE(late.authenticate(socketUrl(relay.baseUrl(), QString::fromStdString(pairing.credentials.channelId)),
                                   "publisher", QString::fromStdString(pairing.credentials.publisherToken)));
}

TEST_F(RelayPublisherTest, SendingWithoutASocketThrowsDisconnected)
{
    for (const bool everConnected : {false, true}) {
        if (everConnected) {
            connectAndAuthenticate();
            publisher.disconnect(false);
            EXPECT_TRUE(publisher.credentials()) << "a passing disconnect keeps the pairing";
            EXPECT_TRUE(publisher.shouldReconnect());
        }
        try {
            publisher.send(sampleSnapshot(1));
            ADD_FAILURE() << "sent without a socket";
        } catch (const RelayError &error) {
            EXPECT_EQ(error.kind(), RelayError::Kind::disconnected);
            EXPECT_STREQ(error.what(), "The relay is disconnected.");
        }
        EXPECT_THROW(publisher.sendCommandResult("c", "failed", "m", 1), RelayError);
    }
}

TEST_F(RelayPublisherTest, ReconnectsWhenTheRelayComesBackCountingAttempts)
{
    connectAndAuthenticate();
    events.connections.clear();
    relay.stop();
    // Refused reconnects are counted 1, 2, ... while the relay is away.
    ASSERT_TRUE(waitUntil([this] { return events.connections.size() >= 3; }));
    relay.start();
    ASSERT_TRUE(waitUntil([this] { return events.authenticated(); }));
    ASSERT_GE(events.connections.size(), 4u);
    for (std::size_t i = 0; i + 1 < events.connections.size(); ++i)
        EXPECT_EQ(events.connections[i], std::pair(false, static_cast<int>(i))) << i;

    // A successful open starts the count again.
    events.connections.clear();
    relay.stop();
    ASSERT_TRUE(waitUntil([this] { return !events.connections.empty(); }));
    EXPECT_EQ(events.connections.front(), std::pair(false, 0));
    relay.start();
    ASSERT_TRUE(waitUntil([this] { return events.authenticated(); }));
    publisher.send(sampleSnapshot(5));
    EXPECT_TRUE(subscriber.authenticate(socketUrl(relay.baseUrl(), QString::fromStdString(pairing.credentials.channelId)),
                                        "subscriber", pairing.subscriberToken));
    EXPECT_EQ(decode<GlassesSnapshot>(parsed(subscriber.next()).at("snapshot")), sampleSnapshot(5));
}

} // namespace
} // namespace orvane::test
