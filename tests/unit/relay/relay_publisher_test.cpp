// RelayPublisher against orvane-relay with a subscriber playing the glasses, and its pure parts.
#include "relay_test_support.h"

#include "model/date_formatting.h"
#include "relay/device_name.h"
#include "relay/reconnect_backoff.h"
#include "relay/relay_address.h"

#include <await_task.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <QRegularExpression>

namespace orvane::test {
namespace {

GlassesSnapshot sample(std::int64_t sequence)
{
    GlassesSnapshot snapshot;
    snapshot.generatedAt = "2026-03-04T05:06:07.089Z";
    snapshot.sequence = sequence;
    snapshot.activeThreadId = "thread-1";
    return snapshot;
}

boost::json::object parsed(const std::optional<QByteArray> &frame)
{
    const auto json = boost::json::parse(frame.value_or("{}").toStdString());
    return json.is_object() ? json.get_object() : boost::json::object();
}

class RelayPublisherTest : public testing::Test {
protected:
    void SetUp() override
    {
        publisher.connect(pairing.credentials);
        ASSERT_TRUE(waitUntil([this] { return events.authenticated(); }));
        ASSERT_TRUE(subscriber.authenticate(relay.socketUrl(pairing), "subscriber", pairing.subscriberToken));
    }

    LocalRelay relay;
    LocalRelay::Pairing pairing = relay.pair();
    RelayPublisher publisher{relay.baseUrl(), quickTiming()};
    PublisherEvents events{publisher};
    TestSocket subscriber;
};

TEST_F(RelayPublisherTest, SnapshotsResultsAndCommandsCrossTheRelay)
{
    publisher.send(sample(41));
    EXPECT_EQ(decode<GlassesSnapshot>(parsed(subscriber.next()).at("snapshot")), sample(41));

    publisher.sendCommandResult("command-7", "succeeded", "Stopped.", 7);
    const auto event = parsed(subscriber.next()).at("event").as_object();
    EXPECT_EQ(event.size(), 8u);
    EXPECT_EQ(event.at("schemaVersion"), 1);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$").match(event.at("id").as_string().c_str()).hasMatch());
    EXPECT_EQ(event.at("sequence"), 7);
    EXPECT_TRUE(DateFormatting::parseIso(event.at("occurredAt").as_string()));
    EXPECT_EQ(event.at("type"), "command_result");
    EXPECT_EQ(event.at("commandId"), "command-7");
    EXPECT_EQ(event.at("status"), "succeeded");
    EXPECT_EQ(event.at("message"), "Stopped.");
    publisher.sendCommandResult("command-8", "failed", "With AKIAABCDEFGHIJKLMNOP " + std::string(400, 'x'), 8);
    const std::string message(parsed(subscriber.next()).at("event").at("message").as_string());
    EXPECT_TRUE(message.starts_with("With [REDACTED] xxx")) << "redacted before the cut";
    EXPECT_LE(QString::fromStdString(message).size(), 300);

    subscriber.send(R"({"type":"command","command":{"id":"c1","type":"stop_turn"}})");
    ASSERT_TRUE(waitUntil([this] { return !events.commands.empty(); }));
    EXPECT_EQ(events.commands.front(), (boost::json::object{{"id", "c1"}, {"type", "stop_turn"}}));
}

TEST_F(RelayPublisherTest, RevokeOrRevocationByTheRelayDisconnectsForGood)
{
    for (const bool byRelay : {false, true}) {
        if (!byRelay) {
            awaitTask(publisher.revoke());
            TestSocket late;
            EXPECT_FALSE(late.authenticate(relay.socketUrl(pairing), "publisher", pairing.credentials.publisherToken.c_str()));
        } else {
            pairing = relay.pair();
            publisher.connect(pairing.credentials);
            ASSERT_TRUE(waitUntil([this] { return events.authenticated(); }));
            ASSERT_EQ(httpRequest("POST", relay.url(QString::fromStdString("/v1/channels/" + pairing.credentials.channelId + "/revoke")),
                                  {}, {{"Authorization", QByteArray("Bearer ") + pairing.credentials.publisherToken.c_str()}}).status, 204);
            ASSERT_TRUE(waitUntil([this] { return !publisher.shouldReconnect(); }));
        }
        EXPECT_FALSE(publisher.shouldReconnect());
        EXPECT_FALSE(publisher.credentials());
        EXPECT_EQ(events.connections.back(), std::pair(false, 0));
        EXPECT_THROW(publisher.send(sample(1)), RelayError);
    }
}

TEST_F(RelayPublisherTest, SendingWithoutASocketThrowsDisconnected)
{
    RelayPublisher idle(relay.baseUrl());
    publisher.disconnect(false);
    EXPECT_TRUE(publisher.credentials()) << "a passing disconnect keeps the pairing";
    for (RelayPublisher *sender : {&idle, &publisher}) {
        try {
            sender->send(sample(1));
            ADD_FAILURE() << "sent without a socket";
        } catch (const RelayError &error) {
            EXPECT_STREQ(error.what(), "The relay is disconnected.");
        }
        EXPECT_THROW(sender->sendCommandResult("c", "failed", "m", 1), RelayError);
    }
}

TEST_F(RelayPublisherTest, ReconnectsWhenTheRelayComesBackCountingAttemptsFromOne)
{
    for (int round = 0; round < 2; ++round) {
        events.connections.clear();
        relay.stop();
        ASSERT_TRUE(waitUntil([this] { return events.connections.size() >= 3; }));
        relay.start();
        ASSERT_TRUE(waitUntil([this] { return events.authenticated(); }));
        // The first loss reports attempt 0; each refused attempt after it counts on from 1.
        for (std::size_t i = 0; i + 1 < events.connections.size(); ++i)
            EXPECT_EQ(events.connections[i], std::pair(false, static_cast<int>(i))) << round << " " << i;
    }
    publisher.send(sample(5));
    ASSERT_TRUE(subscriber.authenticate(relay.socketUrl(pairing), "subscriber", pairing.subscriberToken));
    EXPECT_EQ(decode<GlassesSnapshot>(parsed(subscriber.next()).at("snapshot")), sample(5)) << "the restarted relay kept the channel";
}

TEST(RelayAddress, FormsTheSocketAddressFromTheBaseUrl)
{
    const std::pair<const char *, const char *> rows[] = {
        {"http://127.0.0.1:8787", "ws://127.0.0.1:8787/v1/channels/C/connect"},
        {"https://relay.example.com:8443/base/", "wss://relay.example.com:8443/base/v1/channels/C/connect"},
        {"ftp://relay.example.com?x=1#f", "wss://relay.example.com/v1/channels/C/connect"},
        {"relay.example.com", ""},
        {"http://", ""},
    };
    for (const auto &[base, expected] : rows) {
        const auto address = relaySocketAddress(QUrl(base), "C");
        EXPECT_EQ(address ? address->toString() : "", expected) << base;
    }
    // A stored channel identifier cannot smuggle a query into a pairing call's address.
    const auto revoke = relayAddress(QUrl("https://relay.example.com/relay"), "/v1/channels/a?b#c/revoke");
    EXPECT_EQ(revoke->path(), "/relay/v1/channels/a?b#c/revoke");
    EXPECT_FALSE(revoke->hasQuery());
}

TEST(ReconnectBackoff, DoublesFromTwoSecondsUpToThirtyWithinTheJitter)
{
    for (const double draw : {0.0, 1.0}) {
        const ReconnectBackoff backoff([draw] { return draw; });
        const int seconds[] = {2, 4, 8, 16, 30, 30};
        for (int attempt = 1; attempt <= 6; ++attempt)
            EXPECT_EQ(backoff.delay(attempt).count(), std::llround(seconds[attempt - 1] * (0.75 + 0.5 * draw) * 1000)) << attempt;
    }
    for (int i = 0; i < 1000; ++i)
        ASSERT_LE(std::abs(ReconnectBackoff().delay(5).count() - 30'000), 7'500) << "the shipped source";
}

TEST(DeviceName, PrefersThePrettyNameThenTheHostName)
{
    EXPECT_EQ(DeviceName::choose("CHASSIS=laptop\nPRETTY_HOSTNAME='Ada \"home\"'\n", "ada-x1"), "Ada \"home\"");
    EXPECT_EQ(DeviceName::choose("PRETTY_HOSTNAME=Workbench\\ 2\n", "ada-x1"), "Workbench 2");
    EXPECT_EQ(DeviceName::choose("PRETTY_HOSTNAME=\n", "ada-x1"), "ada-x1");
    EXPECT_EQ(DeviceName::choose("", ""), "Mac companion");
}

} // namespace
} // namespace orvane::test
