// RelayPublisher against orvane-relay with a subscriber playing the glasses, against a scripted
// relay that says what no real relay would, and its pure parts; its pairing call against
// orvane-relay is in relay_server_test, its revoke call in hostile_relay_test.
#include "relay_test_support.h"
#include "scripted_relay.h"

#include "relay/device_name.h"
#include "relay/reconnect_backoff.h"
#include "relay/relay_address.h"

#include <fixture.h>
#include <waits.h>
#include <gmock/gmock.h>

#include <QRegularExpression>
#include <QTcpServer>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <array>

namespace orvane::test {
namespace {

namespace json = boost::json;
using testing::ThrowsMessage, testing::StrEq;

const GlassesSnapshot sample = [] { GlassesSnapshot snapshot; snapshot.activeThreadId = "thread-1"; return snapshot; }();

json::object parsed(const std::optional<QByteArray> &frame)
{
    return json::parse(frame.value_or("{}").toStdString()).as_object();
}

// Against orvane-relay with a subscriber playing the glasses: what crosses it each way, losing it
// and getting it back, and its revoking the channel.
TEST(RelayPublisher, PublishesThroughOrvaneRelayReconnectsAndStopsForGoodWhenRevoked)
{
    LocalRelay relay;
    const LocalRelay::Pairing pairing = relay.pair();
    // Heartbeats every 50 ms, which the relay takes and never forwards.
    RelayPublisher publisher(relay.baseUrl(), quickTiming(50ms));
    PublisherEvents events(publisher);
    const auto connected = [&] {
        publisher.connect(pairing.credentials);
        return waitUntil([&] { return events.authenticated(); });
    };
    ASSERT_TRUE(connected());
    publisher.send(sample);
    TestSocket subscriber;
    ASSERT_TRUE(subscriber.authenticate(relay.socketUrl(pairing), "subscriber", pairing.subscriberToken));
    EXPECT_EQ(parsed(subscriber.next()), (json::object{{"type", "publisher"}, {"online", true}}));
    EXPECT_EQ(decode<GlassesSnapshot>(parsed(subscriber.next()).at("snapshot")), sample) << "a late subscriber gets the last one";

    // The result's shape is glasses_protocol_doc_test's; here, its message redacted before the cut.
    publisher.sendCommandResult("command-8", "failed", "With AKIAABCDEFGHIJKLMNOP " + std::string(400, 'x'), 8);
    const json::object event = parsed(subscriber.next()).at("event").as_object();
    EXPECT_EQ(event.at("sequence"), 8);
    const std::string message(event.at("message").as_string());
    EXPECT_TRUE(message.starts_with("With [REDACTED] xxx"));
    EXPECT_LE(QString::fromStdString(message).size(), 300);

    subscriber.send(R"({"type":"mystery"})");
    subscriber.send(R"({"type":"command","command":{"id":"c1","type":"stop_turn"}})");
    ASSERT_TRUE(waitUntil([&] { return !events.commands.empty(); }));
    EXPECT_EQ(events.commands, (std::vector{json::object{{"id", "c1"}, {"type", "stop_turn"}}}));
    EXPECT_FALSE(subscriber.next(200ms)) << "heartbeats and unknown types go nowhere and are not answered";

    publisher.disconnect(false);
    EXPECT_TRUE(publisher.credentials()) << "a passing disconnect keeps the pairing";
    ASSERT_TRUE(connected());
    for (int round = 0; round < 2; ++round) {
        events.clear();
        relay.stop();
        ASSERT_TRUE(waitUntil([&] { return events.connections.size() >= 3; }));
        EXPECT_THROW(publisher.send(sample), RelayError);
        relay.start();
        ASSERT_TRUE(waitUntil([&] { return events.authenticated(); }));
        // The loss reports attempt 0; each refused attempt after it counts on from 1.
        for (std::size_t i = 0; i + 1 < events.connections.size(); ++i)
            EXPECT_EQ(events.connections[i], std::pair(false, static_cast<int>(i))) << round << " " << i;
    }

    const auto revoke = [&](const std::string &channelId, const QByteArray &token) {
        const QUrl url = relay.url(("/v1/channels/" + channelId + "/revoke").c_str());
        return httpRequest("POST", url, {}, {{"Authorization", "Bearer " + token}}).status;
    };
    EXPECT_EQ(revoke(pairing.credentials.channelId, pairing.subscriberToken.toUtf8()), 401);
    EXPECT_EQ(revoke("00000000-0000-4000-8000-000000000000", "x"), 404);
    ASSERT_EQ(revoke(pairing.credentials.channelId, pairing.credentials.publisherToken.c_str()), 204);
    ASSERT_TRUE(waitUntil([&] { return !publisher.shouldReconnect(); }));
    EXPECT_FALSE(publisher.credentials());
    EXPECT_EQ(events.connections.back(), std::pair(false, 0));
    EXPECT_THAT([&] { publisher.send(sample); }, ThrowsMessage<RelayError>(StrEq("The relay is disconnected.")));
    EXPECT_FALSE(TestSocket().authenticate(relay.socketUrl(pairing), "publisher", pairing.credentials.publisherToken.c_str()));
}

// Against a relay that says what no real relay would, then drops the connection in each way.
TEST(RelayPublisher, SpeaksToAScriptedRelayActsOnTheInboundTableAndReconnectsOnceAfterEachLoss)
{
    ScriptedRelay relay;
    // Heartbeats every 40 ms; reconnects after 300 ms, long enough to act before the timer.
    RelayPublisher publisher(relay.baseUrl(), {40ms, [](int) { return 300ms; }, 5s});
    PublisherEvents events(publisher);
    publisher.connect(relay.credentials);
    ASSERT_TRUE(waitUntil([&] { return events.authenticated(); }));
    events.clear();
    EXPECT_EQ(relay.messages().front(), json::serialize(json::object{{"type", "authenticate"}, {"role", "publisher"},
                                                                     {"token", relay.credentials.publisherToken},
                                                                     {"deviceName", DeviceName::localized()}}));
    ASSERT_TRUE(waitUntil([&] { return relay.messages().size() >= 2; }));
    EXPECT_TRUE(QRegularExpression(R"(^\{"type":"heartbeat","sentAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"\}$)")
                    .match(QString::fromStdString(relay.messages()[1])).hasMatch()) << relay.messages()[1];

    // Outbound messages go up to 262,144 bytes.
    GlassesSnapshot snapshot = sample;
    const auto frame = [&] { return json::serialize(json::object{{"type", "snapshot"}, {"snapshot", json::value_from(snapshot)}}); };
    snapshot.activeThreadId->append(262'145 - frame().size(), 'o');
    EXPECT_THAT([&] { publisher.send(snapshot); }, ThrowsMessage<RelayError>(StrEq("The relay returned an unsupported response.")));
    snapshot.activeThreadId->pop_back();
    publisher.send(snapshot);
    ASSERT_TRUE(waitUntil([&] { return std::ranges::count(relay.messages(), frame()) == 1; }));

    const std::string head = R"({"type":"command","command":{"id":")";
    const auto sized = [&](std::size_t size, char fill) { return head + std::string(size - head.size() - 3, fill) + R"("}})"; };
    const std::tuple<std::string, std::vector<std::string>, std::vector<json::object>, bool> rows[] = {
        {R"({"type":"error","message":"Channel full"})", {"Channel full"}, {}, false},
        {R"({"type":"error","message":5})", {"Relay error"}, {}, false},
        {R"({"type":"command","command":{"id":"x"}})", {}, {{{"id", "x"}}}, false},
        {R"({"type":"command","command":"stop"})", {}, {}, false},
        {R"({"type":"surprise","command":{"id":"x"}})", {}, {}, false},
        {R"({"type":"command","command":{"id":)", {}, {}, false},
        {R"({"type":"command","command":{"id":"binary"}})", {}, {{{"id", "binary"}}}, true},
        // Decoding with replacement characters would make this a command for "b\uFFFDad".
        {"{\"type\":\"command\",\"command\":{\"id\":\"b\xFF" "ad\"}}", {}, {}, true},
        {sized(262'145, 'b'), {}, {}, false},
        {sized(262'144, 'a'), {}, {{{"id", std::string(262'144 - head.size() - 3, 'a')}}}, false},
    };
    for (const auto &[frame, errors, commands, binary] : rows) {
        events.errors.clear();
        events.commands.clear();
        relay.send(frame, binary);
        // An error frame as a marker: once it is reported, the row was handled.
        relay.send(R"({"type":"error","message":"marker"})");
        ASSERT_TRUE(waitUntil([&] { return !events.errors.empty() && events.errors.back() == "marker"; }));
        events.errors.pop_back();
        EXPECT_EQ(events.errors, errors) << frame.substr(0, 60);
        EXPECT_EQ(events.commands, commands) << frame.substr(0, 60);
    }
    EXPECT_TRUE(events.connections.empty()) << "no row, not even an over-long one, ended the connection";

    const auto reconnected = [&] { return waitUntil([&] { return events.authenticated(); }); };
    // A reset makes Qt report an error and then a disconnect for the same loss; a close only the latter.
    for (const bool reset : {true, false, true}) {
        events.clear();
        const int before = relay.upgrades();
        reset ? relay.abort() : relay.close();
        ASSERT_TRUE(waitUntil([&] { return relay.upgrades() > before; }));
        ASSERT_TRUE(reconnected());
        EXPECT_EQ(events.connections, (std::vector{std::pair(false, 0), std::pair(true, 0)}));
        EXPECT_EQ(events.errors.size(), reset ? 1u : 0u);
    }
    EXPECT_FALSE(waitUntil([&] { return relay.upgrades() > 4; }, 600ms)) << "a second reconnect, at the same delay";

    // A loss whose reconnect timer comes due after a permanent disconnect, or after a new connect.
    for (const bool connectAgain : {false, true}) {
        relay.close();
        ASSERT_TRUE(waitUntil([&] { return !events.connections.empty() && !events.connections.back().first; }));
        const int before = relay.upgrades();
        connectAgain ? publisher.connect(relay.credentials) : publisher.disconnect(true);
        EXPECT_EQ(events.connections.back(), std::pair(false, 1)) << "the scheduled attempt was counted";
        EXPECT_FALSE(waitUntil([&] { return relay.upgrades() > before + connectAgain; }, 600ms));
        if (!connectAgain)
            publisher.connect(relay.credentials);
        ASSERT_TRUE(reconnected());
    }
}

TEST(RelayPublisher, FormsTheSocketAddressReportsAnUnusableOneOnceAndBacksOffWithinTheJitter)
{
    for (const auto &[base, expected] : std::initializer_list<std::pair<const char *, const char *>>{
             {"http://127.0.0.1:8787", "ws://127.0.0.1:8787/v1/channels/C/connect"},
             {"https://relay.example.com:8443/base/", "wss://relay.example.com:8443/base/v1/channels/C/connect"},
             {"relay.example.com", ""}}) {
        const auto address = relaySocketAddress(QUrl(base), "C");
        EXPECT_EQ(address ? address->toString() : "", expected) << base;
    }
    // A stored channel identifier cannot smuggle a query into a pairing call's address.
    EXPECT_FALSE(relayAddress(QUrl("https://relay.example.com"), "/v1/channels/a?b#c/revoke")->hasQuery());

    RelayPublisher publisher(QUrl("relay.example.com"), quickTiming());
    PublisherEvents events(publisher);
    publisher.connect({"C", "token"});
    EXPECT_FALSE(waitUntil([&] { return events.errors.size() > 1 || events.connections.size() > 1; }, 200ms)) << "never retried";
    EXPECT_EQ(events.errors, std::vector<std::string>{"The relay URL is invalid."});

    // Back-off for attempts 1 to 6 at the lowest and highest draw.
    const std::pair<double, std::array<std::int64_t, 6>> rows[] = {{0.0, {1500, 3000, 6000, 12000, 22500, 22500}},
                                                                   {1.0, {2500, 5000, 10000, 20000, 37500, 37500}}};
    for (const auto &[draw, milliseconds] : rows)
        for (int attempt = 1; attempt <= 6; ++attempt)
            EXPECT_EQ(ReconnectBackoff([draw] { return draw; }).delay(attempt).count(), milliseconds[attempt - 1])
                << draw << " " << attempt;
}

// The error's text, or the channel and token received; the text is all the companion shows.
std::string pairWith(const QUrl &base, std::chrono::milliseconds timeout = 5s)
{
    RelayPublisher publisher(base, {20s, [](int) { return 50ms; }, timeout});
    try {
        const PairingCredentials credentials = awaitTask(publisher.completePairing(" \u0661\u0662\u0663 45-6"));
        return credentials.channelId + " " + credentials.publisherToken;
    } catch (const RelayError &error) {
        return error.what();
    }
}

TEST(PairingCalls, ReadsEveryKindOfAnswer)
{
    ScriptedRelay relay;
    const QUrl base = relay.baseUrl().resolved(QUrl("/relay"));
    const json::value rows = fixture("pairing-answers.json");
    for (const json::value &row : rows.as_array()) {
        const std::string body(row.at("body").as_string()), text(row.at("text").as_string());
        relay.pairingAnswer = {static_cast<int>(row.at("status").as_int64()), body};
        const std::string got = pairWith(base);
        // An unreadable answer's text goes on with the parser's own words.
        EXPECT_EQ(row.at("kind") == "unreadableReply" ? got.substr(0, text.size()) : got, text) << body;
    }
    EXPECT_EQ(relay.requests().back(), "POST /relay/v1/pairings/complete application/json  {\"pin\":\"\u0661\u0662\u0663456\"}");

    QTcpServer silent; // takes connections and never answers
    silent.listen(QHostAddress::LocalHost, 0);
    EXPECT_EQ(pairWith(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort())), 200ms),
              "The relay did not answer in time.");
}

} // namespace
} // namespace orvane::test
