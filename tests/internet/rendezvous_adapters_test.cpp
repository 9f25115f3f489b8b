// The internet link's rendezvous port and sealer on the real client and
// cipher: what each outcome of the service comes to, and sealed sets that
// open only for their own room, kind and generation.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "internet/cipher_sealer.h"
#include "internet/internet_error.h"
#include "internet/internet_host_context.h"
#include "internet/internet_samples.h"
#include "internet/signaling_error.h"
#include "internet/signaling_rendezvous.h"
#include "support/rendezvous_service.h"

namespace tessam {
namespace {

using namespace internettest;
using test::RendezvousService;

// Shared by the service and the host context, and also used as the token of the "create"
// operation.
const std::string pilotKey = Base64::encodeUrl(patternBytes(0x41));

class SignalingRendezvousTest : public ::testing::Test {
protected:
    // Turns the port's callback into a plain return value, so the tests can read as a sequence of
    // requests.
    RendezvousResult send(const std::string& operation, const std::string& token,
                          std::map<std::string, std::string> fields = {}) {
        // The callback shares ownership of the promise because it may still run after the wait
        // below has given up and this function has returned.
        auto promise = std::make_shared<std::promise<RendezvousResult>>();
        auto result = promise->get_future();
        port.request(operation, token, std::move(fields),
                     [promise](RendezvousResult outcome) { promise->set_value(std::move(outcome)); });
        // Without a limit, a callback that never comes would hang the whole run in get().
        if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "no result";
            return RendezvousResult::failed();
        }
        return result.get();
    }

    // The order of these members matters. The port's initializer uses the service, the host's
    // invitation and the queue, so all three must be declared before it; being last, it is also
    // destroyed first.
    SerialQueue queue{"tessam.test.rendezvous"};
    RendezvousService service{pilotKey};
    InternetHostContext host{RendezvousService::endpoint(), pilotKey, "123456789012", false};
    SignalingRendezvous port{SignalingClient::create(RendezvousService::endpoint(), false, service.clientSettings()),
                             host.invitation, queue};
};

TEST_F(SignalingRendezvousTest, OperationsReachTheInvitationsRoomAndCarryTheSealedOffer) {
    // An offer is sealed without a generation; the generation travels beside it as a field of its
    // own in "create".
    const auto offer = CipherSealer(host.invitation).seal(sampleDescription(), "offer", std::nullopt);
    // An unknown room is a refusal by status, which the link answers by creating it.
    EXPECT_EQ(send("publish", host.ownerToken, {{"offer", offer}}).status, 404);
    // Must follow the refused "publish", which needs the room not to exist yet. The pilot key
    // authorizes the creation, and the two tokens handed over here are the ones later requests
    // present.
    auto created = send("create", pilotKey,
                        {{"generation", Uuid::random().string()},
                         {"offer", offer},
                         {"ownerToken", host.ownerToken},
                         {"guestToken", host.invitation.token}});
    ASSERT_TRUE(created.reply);
    auto fetched = send("poll-guest", host.invitation.token);
    ASSERT_TRUE(fetched.reply);
    // The service returns the sealed text unchanged, so a guest gets exactly what the host sealed.
    EXPECT_EQ(fetched.reply->offer, offer);
    EXPECT_FALSE(fetched.reply->relayServers);
    // The wrong token is refused by the service, not mistaken for a network fault.
    EXPECT_EQ(send("poll-guest", host.ownerToken).status, 403);
}

struct OutcomeCase {
    const char* name;
    RendezvousService::RawReply reply;
    bool answered;
    // 0 when there is no refusal by HTTP status to report. That covers both success and an
    // unusable body, so `answered` is needed to tell them apart.
    int status;
};
void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class SignalingRendezvousOutcome : public SignalingRendezvousTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(SignalingRendezvousOutcome, KeepsOnlyTheServiceStatus) {
    const auto& c = GetParam();
    // The scripted reply answers whatever is asked, so no room has to be created before polling.
    service.setScript([reply = c.reply](const auto&) { return reply; });
    const auto result = send("poll-owner", host.ownerToken);
    EXPECT_EQ(result.reply.has_value(), c.answered);
    EXPECT_EQ(result.status, c.status);
}

// A 200 whose body says "ok":false or cannot be read gives neither a reply nor a status. The
// redirect is reported as 302 and not followed. The size in the last case is 128 KiB plus one
// byte.
INSTANTIATE_TEST_SUITE_P(Replies, SignalingRendezvousOutcome,
                         ::testing::Values(OutcomeCase{"accepted", {200, R"({"ok":true})"}, true, 0},
                                           OutcomeCase{"forbidden", {403, "{}"}, false, 403},
                                           OutcomeCase{"conflict", {409, ""}, false, 409},
                                           OutcomeCase{"unconfigured", {503, "{}"}, false, 503},
                                           OutcomeCase{"redirect",
                                                       {302, "", {"Location: https://rendezvous.test/x.php"}},
                                                       false,
                                                       302},
                                           OutcomeCase{"notAccepted", {200, R"({"ok":false})"}, false, 0},
                                           OutcomeCase{"notJson", {200, "<html>"}, false, 0},
                                           OutcomeCase{"tooLarge",
                                                       {200, std::string(131'073, ' ')},
                                                       false,
                                                       0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SignalingRendezvousResult, RelaySettingsBecomeOneURLOrNone) {
    SignalReply reply;
    reply.ok = true;
    reply.relay = RelayConfiguration("turn.example.org", 3478, "u", "p@s");
    // The outcome is a reply paired with an exception, one of them empty, so the conversion can be
    // tested without a service. The '@' in the password has to appear as %40 in the URL.
    auto good = SignalingRendezvous::result({reply, nullptr});
    ASSERT_TRUE(good.reply && good.reply->relayServers);
    EXPECT_EQ(*good.reply->relayServers, std::vector<std::string>{"turn:u:p%40s@turn.example.org:3478?transport=udp"});

    // The space and '!' make the host unacceptable. The reply itself must survive without relay
    // servers, so bad relay settings do not cost the link its answer.
    reply.relay = RelayConfiguration("bad host!", 3478, "u", "p");
    auto bad = SignalingRendezvous::result({reply, nullptr});
    ASSERT_TRUE(bad.reply);
    EXPECT_FALSE(bad.reply->relayServers);
    // A timeout happens without any HTTP status, so it comes out as 0.
    EXPECT_EQ(SignalingRendezvous::result({std::nullopt, std::make_exception_ptr(SignalingError(SignalingError::timedOut))})
                  .status,
              0);
}

class CipherSealerTest : public ::testing::Test {
protected:
    // Members are initialized in this order: the sealer needs the invitation, and the answer needs
    // the generation.
    InternetInvitation invitation = sampleInvitation();
    CipherSealer sealer{invitation};
    Uuid generation = Uuid::random();
    InternetDescription answer = sampleDescription(generation);
};

TEST_F(CipherSealerTest, OpensWhatItSealedForTheSameKindAndGeneration) {
    const auto offer = sampleDescription();
    // Offers are sealed and opened with no generation, answers with the one they belong to. Both
    // calls must be given the same kind and generation.
    EXPECT_EQ(sealer.open(sealer.seal(offer, "offer", std::nullopt), "offer", std::nullopt), offer);
    EXPECT_EQ(sealer.open(sealer.seal(answer, "answer", generation), "answer", generation), answer);
}

TEST_F(CipherSealerTest, RefusesEveryOtherBinding) {
    const auto sealed = sealer.seal(answer, "answer", generation);
    auto otherKey = invitation;
    // Flipping a single bit is enough to make a different key.
    otherKey.key[0] ^= 1;
    auto tampered = sealed;
    // Picks 'A' unless the character already is 'A', so the text is certain to change.
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    // Sealing checks nothing; opening refuses a set that names another host.
    const auto foreign = sealer.seal(sampleDescription(generation, "999999999999"), "answer", generation);
    // Every case but the last starts from the same sealed answer, which the test above shows can
    // be opened with the right binding. "as an offer" also leaves out the generation, as a real
    // offer would.
    struct Case {
        const char* name;
        std::string text;
        std::string kind;
        std::optional<Uuid> generation;
        InternetInvitation key;
    } cases[] = {
        {"as an offer", sealed, "offer", std::nullopt, invitation},
        {"another generation", sealed, "answer", Uuid::random(), invitation},
        {"another key", sealed, "answer", generation, otherKey},
        {"tampered", tampered, "answer", generation, invitation},
        {"unknown kind", sealed, "pranswer", generation, invitation},
        {"another host", foreign, "answer", generation, invitation},
    };
    for (const auto& c : cases) {
        // Each case opens with a sealer built from its own invitation. Only the refusal matters
        // here, not the type of the exception.
        EXPECT_ANY_THROW(CipherSealer(c.key).open(c.text, c.kind, c.generation)) << c.name;
    }
}

TEST(LaneDescriptionRule, OneRuleForTheLinkAndTheService) {
    auto set = sampleDescription();
    // The unchanged sample must pass first; otherwise the two refusals below would prove nothing.
    EXPECT_TRUE(set.isValid());
    LaneDescriptions missing = set;
    missing.descriptions.erase("files");
    EXPECT_FALSE(missing.isValid());
    LaneDescriptions noFingerprint = set;
    // A session description with only its version line, so it has no fingerprint. One such lane
    // makes the whole set invalid, just as one missing lane does.
    noFingerprint.descriptions["voice"] = "v=0\r\n";
    EXPECT_FALSE(noFingerprint.isValid());
}

}  // namespace
}  // namespace tessam
