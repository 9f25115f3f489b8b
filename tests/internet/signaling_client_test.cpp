// The rendezvous client against a rendezvous service on this computer: the
// exchange of sealed offer and answer, and every way the service or the path
// to it can fail, each ending in the words the user reads.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "internet/internet_error.h"
#include "internet/internet_host_context.h"
#include "internet/internet_samples.h"
#include "internet/rendezvous_failure.h"
#include "internet/signal_cipher.h"
#include "internet/signaling_client.h"
#include "internet/signaling_error.h"
#include "rtc/turn_server.h"
#include "support/rendezvous_service.h"

namespace tessam {
namespace {

using namespace internettest;
using Kind = SignalCipher::Kind;
using test::RendezvousService;

// The service and the host context get the same key, which is what lets the host create a room.
const std::string pilotKey = Base64::encodeUrl(patternBytes(0x41));

// "ok", or which error the outcome holds.
std::string errorName(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined, so success has to be answered first.
    if (!error) return "ok";
    try {
        std::rethrow_exception(error);
    } catch (const InternetError& failure) {
        // The status is part of the name, as in "server(404)", so that cases can tell one refusal
        // by the service from another.
        return failure == InternetError::server ? "server(" + std::to_string(failure.status()) + ")"
                                                : std::string(failure.what());
    } catch (const SignalingError& failure) {
        return failure.what();
    } catch (...) {
        return "other";
    }
}

class SignalingClientTest : public ::testing::Test {
protected:
    // The false keeps the strict endpoint rule; with true, a plain http address on this computer
    // is accepted as well, as RefusesAnEndpointTheRuleRefuses shows.
    std::shared_ptr<SignalingClient> makeClient(SignalingSettings settings) {
        return SignalingClient::create(RendezvousService::endpoint(), false, std::move(settings));
    }

    // One request, waited for on the test's own queue.
    SignalOutcome send(const std::string& operation, const std::string& token, SignalingClient::Fields fields = {},
                       std::shared_ptr<SignalingClient> with = nullptr) {
        // Shared with the completion, which may still arrive after the wait below has given up and
        // this function has returned.
        auto promise = std::make_shared<std::promise<SignalOutcome>>();
        auto result = promise->get_future();
        (with ? with : client)->request(operation, host.invitation, token, fields, queue,
                                        [promise](SignalOutcome outcome) { promise->set_value(std::move(outcome)); });
        // Far beyond every time-out of the client: only a lost completion reaches it.
        if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // An ASSERT cannot be used in a function that returns a value. The empty outcome would
            // read as "ok" in errorName, but the failure is already recorded, so the test cannot
            // pass.
            ADD_FAILURE() << "no outcome";
            return {};
        }
        return result.get();
    }

    // The host opens its room: publish is refused for an unknown room, create follows.
    void openRoom(const std::string& offer) {
        // Makes two requests, which tests that count or index requests must include. A failed
        // ASSERT here leaves only this function; the calling test goes on.
        const auto generation = offerSet.generation.string();
        ASSERT_EQ(errorName(send("publish", host.ownerToken, {{"generation", generation}, {"offer", offer}}).error),
                  "server(404)");
        // Create is authorised by the pilot key, not by the owner token. It hands the service both
        // tokens, by which later requests of host and guest are told apart.
        ASSERT_EQ(errorName(send("create", pilotKey,
                                 {{"generation", generation},
                                  {"offer", offer},
                                  {"ownerToken", host.ownerToken},
                                  {"guestToken", host.invitation.token}})
                                .error),
                  "ok");
    }
    // Each call seals with a new nonce and so returns a different text; keep the result where the
    // same offer is needed twice.
    std::string sealedOffer() { return SignalCipher::seal(offerSet, host.invitation, Kind::offer, std::nullopt); }

    // A script that answers every request with `reply`.
    void answerAlways(RendezvousService::RawReply reply) {
        service.setScript([reply](const auto&) { return reply; });
    }

    // Declared before the client, whose initializer asks the service for its settings. Members are
    // destroyed in reverse, so the fixture lets go of its client before the service ends.
    RendezvousService service{pilotKey};
    std::shared_ptr<SignalingClient> client = makeClient(service.clientSettings());
    SerialQueue queue{"tessam.test.signaling"};
    InternetHostContext host{RendezvousService::endpoint(), pilotKey, "123456789012", false};
    InternetDescription offerSet = sampleDescription(Uuid::random());
};

TEST_F(SignalingClientTest, HostAndGuestExchangeSealedOfferAndAnswer) {
    openRoom(sealedOffer());
    // A room without an answer is no error: the poll succeeds and the answer is simply absent. The
    // host polls again further down.
    auto polled = send("poll-owner", host.ownerToken);
    ASSERT_TRUE(polled.ok());
    EXPECT_FALSE(polled.reply->answer);

    // The guest has only the link text.
    const InternetInvitation invitation(host.invitation.text(), false);
    // The invitation was rebuilt from its text, so the token used here and the key used to open
    // the offer have both been through the link.
    const auto fetched = send("poll-guest", invitation.token);
    ASSERT_TRUE(fetched.ok());
    ASSERT_TRUE(fetched.reply->offer);
    EXPECT_EQ(fetched.reply->generation, offerSet.generation);
    // The guest has no generation to expect yet. It takes the one inside the opened offer and
    // binds its answer to that.
    const auto offer = SignalCipher::open(*fetched.reply->offer, invitation, Kind::offer, std::nullopt);
    EXPECT_EQ(offer, offerSet);

    // The guest answers under the host's ID and the offer's generation.
    const auto answerSet = sampleDescription(offer.generation, offer.hostID);
    const auto sealedAnswer = SignalCipher::seal(answerSet, invitation, Kind::answer, offer.generation);
    // The generation travels twice: in the clear, for the service to compare with the room's, and
    // bound into the sealed answer, where the host checks it.
    ASSERT_TRUE(send("answer", invitation.token, {{"generation", offer.generation.string()}, {"answer", sealedAnswer}})
                    .ok());

    polled = send("poll-owner", host.ownerToken);
    ASSERT_TRUE(polled.ok());
    ASSERT_TRUE(polled.reply->answer);
    // The host expects the generation it made itself, not one taken from the reply.
    EXPECT_EQ(SignalCipher::open(*polled.reply->answer, host.invitation, Kind::answer, offerSet.generation), answerSet);

    // What travelled: POSTs of JSON to the endpoint's path, each with its token in the header.
    const auto requests = service.requests();
    // Publish and create from openRoom, then the owner's poll, the guest's poll, the answer and
    // the owner's second poll. The count must hold before the loop, which indexes the list of
    // tokens by request.
    ASSERT_EQ(requests.size(), 6u);
    const std::vector<std::string> tokens = {host.ownerToken, pilotKey, host.ownerToken, invitation.token,
                                             invitation.token, host.ownerToken};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].token, tokens[i]) << i;
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].target, RendezvousService::path);
        EXPECT_EQ(requests[i].contentType, "application/json");
        const auto body = nlohmann::json::parse(requests[i].body);
        EXPECT_EQ(body["room"], host.invitation.room);
        for (const auto& [name, value] : body.items()) EXPECT_TRUE(value.is_string()) << name;
        // The key never leaves this computer.
        EXPECT_EQ(requests[i].body.find(Base64::encode(host.invitation.key)), std::string::npos);
    }
}

TEST_F(SignalingClientTest, OperationAndRoomWinOverFieldsOfTheSameName) {
    openRoom(sealedOffer());
    // Were the fields to win, this would be a create for the room "another". The request succeeds
    // only because the client's own operation and room match the owner token.
    ASSERT_TRUE(send("poll-owner", host.ownerToken, {{"room", "another"}, {"operation", "create"}}).ok());
    const auto body = nlohmann::json::parse(service.requests().back().body);
    EXPECT_EQ(body["room"], host.invitation.room);
    EXPECT_EQ(body["operation"], "poll-owner");
}

TEST_F(SignalingClientTest, ABodyOverTheCapIsNeverSent) {
    // The envelope of operation, room and field name around the filler.
    const std::string envelope = R"({"x":"","operation":"poll-owner","room":")" + host.invitation.room + "\"}";
    const auto filler = [&](std::size_t total) { return std::string(total - envelope.size(), 'a'); };
    // The cap is 98,304 bytes, 96 * 1024, and applies to the whole body, not to a single field.
    // The error arises before anything is sent, as the empty request list confirms.
    EXPECT_EQ(errorName(send("poll-owner", host.ownerToken, {{"x", filler(98'305)}}).error), "invalidSignal");
    EXPECT_TRUE(service.requests().empty());
    // One byte less goes out.
    EXPECT_EQ(errorName(send("poll-owner", host.ownerToken, {{"x", filler(98'304)}}).error), "server(404)");
    EXPECT_EQ(service.requests().size(), 1u);
}

// The text is compared only when the outcome is an error; in rows that end in "ok" it is there
// just to fill the row.
struct FailureCase {
    const char* name;
    RendezvousService::RawReply reply;
    const char* error;
    const char* text;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// A JSON body of exactly `size` bytes that the client accepts.
std::string okBodyOf(std::size_t size) {
    // The head takes 20 bytes and the closing quote and brace 2, so a size of 131,072 gets 131,050
    // filler bytes. The size must be at least 22, or the subtraction wraps around. An error text
    // beside a true "ok" does not turn the reply into a failure.
    const std::string head = R"({"ok":true,"error":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

const char* general = RendezvousFailure::general;

std::vector<FailureCase> failureCases() {
    using Raw = RendezvousService::RawReply;
    // The rows also fix the order of the checks. Size comes before status: a 404 with 200,000
    // bytes is responseTooLarge, not server(404). Status comes before content: a 403 stays an
    // error though its body says ok. Only then does the body count, where broken JSON or a wrong
    // type is unreadable and a missing or false "ok" is invalidSignal. The size limit of 131,072
    // bytes, 128 * 1024, must hold with and without an announced length, so the client cannot rely
    // on the header alone.
    return {
        {"okOnly", Raw{200, R"({"ok":true})"}, "ok", general},
        {"okFalseWithError", Raw{200, R"({"ok":false,"error":"no"})"}, "invalidSignal", general},
        {"emptyObject", Raw{200, "{}"}, "invalidSignal", general},
        {"notJson", Raw{200, "<html>"}, "unreadable", general},
        {"malformedGeneration", Raw{200, R"({"ok":true,"generation":"G"})"}, "unreadable", general},
        {"offerOfWrongType", Raw{200, R"({"ok":true,"offer":7})"}, "unreadable", general},
        {"forbidden", Raw{403, R"({"ok":true})"}, "server(403)", RendezvousFailure::refused},
        {"conflict", Raw{409, ""}, "server(409)", RendezvousFailure::conflict},
        {"unconfigured", Raw{503, "{}"}, "server(503)", RendezvousFailure::unconfigured},
        {"notFound", Raw{404, R"({"ok":true})"}, "server(404)", general},
        {"serverError", Raw{500, R"({"ok":true})"}, "server(500)", general},
        {"redirect", Raw{302, "", {"Location: https://rendezvous.test/elsewhere.php"}}, "server(302)", general},
        {"exactly131072Announced", Raw{200, okBodyOf(131'072)}, "ok", general},
        {"exactly131072NotAnnounced", Raw{200, okBodyOf(131'072), {}, false}, "ok", general},
        {"over131072Announced", Raw{200, okBodyOf(131'073)}, "responseTooLarge", general},
        {"over131072NotAnnounced", Raw{200, okBodyOf(131'073), {}, false}, "responseTooLarge", general},
        {"tooLargeErrorPage", Raw{404, okBodyOf(200'000)}, "responseTooLarge", general},
    };
}

class SignalingClientFailure : public SignalingClientTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SignalingClientFailure, EndsWithItsErrorAndText) {
    const auto& c = GetParam();
    // The script answers whatever is asked, so the operation and fields sent below have no bearing
    // on the result.
    answerAlways(c.reply);
    const auto outcome = send("publish", host.ownerToken, {{"offer", "x"}});
    EXPECT_EQ(errorName(outcome.error), c.error);
    // A reply must be there exactly when the outcome is ok; callers read the reply after checking
    // only ok().
    EXPECT_EQ(outcome.ok(), outcome.reply.has_value());
    if (!outcome.ok()) {
        EXPECT_EQ(RendezvousFailure::text(outcome.error), c.text);
    }
    // Nothing is followed, nothing retried.
    EXPECT_EQ(service.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Replies, SignalingClientFailure, ::testing::ValuesIn(failureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignalingClientTest, TheServiceItselfAnswers403404409And503) {
    const auto offer = sealedOffer();
    const auto generation = offerSet.generation.string();
    SignalingClient::Fields create = {
        {"generation", generation}, {"offer", offer}, {"ownerToken", host.ownerToken}, {"guestToken", host.invitation.token}};
    auto textOf = [](const SignalOutcome& outcome) { return RendezvousFailure::text(outcome.error); };

    // A refused create must leave nothing behind: the poll that follows still finds no room.
    EXPECT_EQ(textOf(send("create", "wrong-pilot-key", create)), RendezvousFailure::refused);
    EXPECT_EQ(textOf(send("poll-guest", host.invitation.token)), general);  // 404: no such room yet
    ASSERT_TRUE(send("create", pilotKey, create).ok());
    // The guest's token belongs to this room but not to this operation, so it is refused and not
    // reported as unknown.
    EXPECT_EQ(textOf(send("poll-owner", host.invitation.token)), RendezvousFailure::refused);

    // Another host claiming the room.
    auto other = create;
    // Same room, pilot key and generation; only the owner token differs, and that alone makes it a
    // conflict.
    other["ownerToken"] = Base64::encodeUrl(patternBytes(0x77));
    EXPECT_EQ(textOf(send("create", pilotKey, other)), RendezvousFailure::conflict);
    // An answer for another generation, then a second answer.
    EXPECT_EQ(textOf(send("answer", host.invitation.token, {{"generation", Uuid::random().string()}, {"answer", "a"}})),
              RendezvousFailure::conflict);
    // The service stores the answer without opening it, so a single letter will do. The first
    // answer stays: a different one for the same generation is a conflict.
    ASSERT_TRUE(send("answer", host.invitation.token, {{"generation", generation}, {"answer", "a"}}).ok());
    EXPECT_EQ(textOf(send("answer", host.invitation.token, {{"generation", generation}, {"answer", "b"}})),
              RendezvousFailure::conflict);

    // A service without a pilot key has nothing to check a host against and answers 503. It is a
    // second service, so it needs a client with its settings, passed to send in place of the
    // fixture's.
    RendezvousService unconfigured{std::nullopt};
    auto unconfiguredClient = makeClient(unconfigured.clientSettings());
    EXPECT_EQ(textOf(send("relay-host", pilotKey, {}, unconfiguredClient)), RendezvousFailure::unconfigured);
}

TEST_F(SignalingClientTest, ATamperedOfferDoesNotOpen) {
    openRoom(sealedOffer());
    service.withRooms([&](test::RendezvousRooms& rooms) {
        // Both dereferences rely on openRoom having stored the room with its offer.
        auto& offer = *rooms.stored(host.invitation.room)->offer;
        // Always changes the character, and always to a valid base64 one, so the text still
        // decodes and the damage shows only in the cipher. Character 10 carries bits 60 to 65,
        // which lie in bytes 7 and 8 of the 12-byte nonce.
        offer[10] = offer[10] == 'A' ? 'B' : 'A';
        return 0;
    });
    const InternetInvitation invitation(host.invitation.text(), false);
    const auto fetched = send("poll-guest", invitation.token);
    ASSERT_TRUE(fetched.ok());
    try {
        SignalCipher::open(*fetched.reply->offer, invitation, Kind::offer, std::nullopt);
        ADD_FAILURE() << "opened";
    } catch (...) {
        // Inside the handler the current exception is still alive, so errorName can rethrow it and
        // sort it by type.
        EXPECT_EQ(errorName(std::current_exception()), "cipher");
        EXPECT_EQ(RendezvousFailure::text(std::current_exception()), general);
    }
}

// The host polls and opens what it finds under its own generation.
class SignalingClientAnswer : public SignalingClientTest,
                              public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(SignalingClientAnswer, ThatTheHostCannotAcceptEndsWithTheGeneralText) {
    openRoom(sealedOffer());
    const InternetInvitation invitation(host.invitation.text(), false);
    const std::string kind = GetParam().first;
    auto answerSet = sampleDescription(offerSet.generation, offerSet.hostID);
    // The generation the answer is sealed under is kept apart from the one sent in the clear. The
    // service compares only the latter, so the clear one stays right in both cases; otherwise the
    // service would answer 409 and the host would never see the answer.
    auto sealedFor = offerSet.generation;
    if (kind == "otherGeneration") {
        // Binding and content change together, so the answer is consistent in itself. Only the
        // generation the host expects gives it away, and it fails in the cipher.
        sealedFor = Uuid::random();
        answerSet.generation = sealedFor;
    } else if (kind == "noFingerprint") {
        // This one is sealed correctly and decrypts; it is refused afterwards, because the lane's
        // description has no fingerprint.
        answerSet.descriptions["files"] = "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
    }
    const auto sealed = SignalCipher::seal(answerSet, invitation, Kind::answer, sealedFor);
    ASSERT_TRUE(
        send("answer", invitation.token, {{"generation", offerSet.generation.string()}, {"answer", sealed}}).ok());

    const auto polled = send("poll-owner", host.ownerToken);
    ASSERT_TRUE(polled.ok() && polled.reply->answer);
    try {
        // Opened with the generation of the host's own offer, as in the regular exchange, so the
        // refusal comes from the host's side and not from the service.
        SignalCipher::open(*polled.reply->answer, host.invitation, Kind::answer, offerSet.generation);
        ADD_FAILURE() << "opened";
    } catch (...) {
        EXPECT_EQ(errorName(std::current_exception()), GetParam().second);
        EXPECT_EQ(RendezvousFailure::text(std::current_exception()), general);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, SignalingClientAnswer,
                         ::testing::Values(std::pair{"otherGeneration", "cipher"},
                                           std::pair{"noFingerprint", "invalidSignal"}),
                         [](const auto& info) { return std::string(info.param.first); });

// Both limits end a stalled exchange: the whole exchange's and the idle one.
class SignalingClientStall : public SignalingClientTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SignalingClientStall, EndsInATimeOutWithTheGeneralText) {
    answerAlways({.stall = true});
    // Only the limit under test is shortened to 1.5 seconds; the other keeps the value from the
    // service's settings. The limits are fixed when a client is made, hence a new client below.
    auto settings = service.clientSettings();
    (GetParam() ? settings.totalTimeout : settings.idleTimeout) = std::chrono::milliseconds(1'500);
    const auto outcome = send("poll-owner", host.ownerToken, {}, makeClient(settings));
    EXPECT_EQ(errorName(outcome.error), "timedOut");
    EXPECT_EQ(RendezvousFailure::text(outcome.error), general);
}

INSTANTIATE_TEST_SUITE_P(Limits, SignalingClientStall, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "total" : "idle"; });

TEST_F(SignalingClientTest, RequestsRunSideBySide) {
    // The first request stalls; the second still gets its answer.
    service.setScript([](const RendezvousService::Request& request) -> std::optional<RendezvousService::RawReply> {
        // The script tells the two requests apart by the extra field that only the first one
        // carries.
        if (request.body.find("stall") != std::string::npos) return RendezvousService::RawReply{.stall = true};
        return RendezvousService::RawReply{200, R"({"ok":true})"};
    });
    // The fixture's send would block until the stalled request ended, so this one is started
    // directly and its future kept for later.
    auto stalled = std::make_shared<std::promise<SignalOutcome>>();
    auto stalledResult = stalled->get_future();
    client->request("poll-owner", host.invitation, host.ownerToken, {{"stall", "yes"}}, queue,
                    [stalled](SignalOutcome outcome) { stalled->set_value(std::move(outcome)); });
    EXPECT_TRUE(send("poll-owner", host.ownerToken).ok());
    // A wait of zero only looks at the state. It shows that the second request overtook the first,
    // and did not merely get its turn after the first had ended.
    EXPECT_NE(stalledResult.wait_for(std::chrono::seconds(0)), std::future_status::ready);

    // Dropping the client ends what still runs, with one report.
    client.reset();
    // Waits because the report arrives through the queue, not necessarily before reset returns. It
    // must say "cancelled", not "timedOut": the end of the client is the cause, not one of its
    // limits. A second report would set the same promise twice, which throws.
    ASSERT_EQ(stalledResult.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(errorName(stalledResult.get().error), "cancelled");
}

TEST_F(SignalingClientTest, CertificateAndHostChecksStayOn) {
    // No trust in the test authority: the system's authorities do not know it.
    auto untrusting = service.clientSettings();
    untrusting.certificateAuthorities.clear();
    EXPECT_EQ(errorName(send("poll-owner", host.ownerToken, {}, makeClient(untrusting)).error), "unreachable");

    // The right authority, but a certificate for another name.
    auto otherName = service.clientSettings();
    // Sends connections meant for other.test:443 to the local service, so no name has to be
    // resolved. The handshake does take place, and the name in the certificate is the only thing
    // wrong.
    otherName.connectTo = "other.test:443:127.0.0.1:" + std::to_string(service.port());
    auto otherClient = SignalingClient::create("https://other.test/remote-tessam/api.php", false, otherName);
    EXPECT_EQ(errorName(send("poll-owner", host.ownerToken, {}, otherClient).error), "unreachable");
    // Both attempts end in the handshake, before a request and its token have gone out.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(SignalingClientTest, RefusesAnEndpointTheRuleRefuses) {
    // Each address breaks the rule in one way: plain http, an empty query, a port of its own, and
    // http on this computer without the flag that permits it.
    for (const char* endpoint : {"http://rendezvous.test/remote-tessam/api.php", "https://rendezvous.test/api.php?",
                                 "https://rendezvous.test:8443/api.php", "http://127.0.0.1:8080/api.php"}) {
        try {
            SignalingClient::create(endpoint, false);
            ADD_FAILURE() << endpoint;
        } catch (const InternetError& error) {
            EXPECT_EQ(error, InternetError::invalidServer);
        }
    }
    // The last address refused above is accepted once the flag is true, so the flag alone makes
    // the difference.
    EXPECT_NO_THROW(SignalingClient::create("http://127.0.0.1:8080/api.php", true));
}

TEST_F(SignalingClientTest, RelaySettingsBecomeTheRelaysUrl) {
    if (!test::TurnServer::available()) GTEST_SKIP() << "coturn is not installed";
    test::TurnServer turn;
    ASSERT_TRUE(turn.ready()) << turn.log();
    // Its address and port, as the service's operator would enter them.
    const auto url = turn.url();
    const auto at = url.rfind('@');
    const auto colon = url.find(':', at);
    const std::string address = url.substr(at + 1, colon - at - 1);
    const auto port = std::stoll(url.substr(colon + 1, url.find('?') - colon - 1));
    service.withRooms([&](test::RendezvousRooms& rooms) {
        rooms.relay = RelayConfiguration(address, port, test::TurnServer::username, test::TurnServer::password);
        return 0;
    });

    // Asked before any room exists: the pilot key is enough for the host's relay. The guest's
    // token is known only through a room, so the room must be opened before relay-guest can
    // succeed.
    const auto hostRelay = send("relay-host", pilotKey);
    ASSERT_TRUE(hostRelay.ok() && hostRelay.reply->relay);
    // The client has to put address, port, user name and password back together into the very URL
    // they were taken from.
    EXPECT_EQ(hostRelay.reply->relay->iceServers(), std::vector<std::string>{url});

    openRoom(sealedOffer());
    const auto guestRelay = send("relay-guest", host.invitation.token);
    ASSERT_TRUE(guestRelay.ok() && guestRelay.reply->relay);
    EXPECT_EQ(guestRelay.reply->relay->iceServers(), std::vector<std::string>{url});
    // The owner token is valid for the room but is no guest token, so the guest's operation
    // refuses it.
    EXPECT_EQ(RendezvousFailure::text(send("relay-guest", host.ownerToken).error), RendezvousFailure::refused);
}

}  // namespace
}  // namespace tessam
