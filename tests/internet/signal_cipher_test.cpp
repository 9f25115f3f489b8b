// Sealing description sets for the rendezvous service, and opening them with
// every binding checked.
#include <gtest/gtest.h>

#include <functional>

#include "internet/internet_error.h"
#include "internet/internet_samples.h"
#include "internet/signal_cipher.h"
#include "internet/signaling_error.h"
#include "wire/json_body.h"

namespace tessam {
namespace {

using namespace internettest;
using Kind = SignalCipher::Kind;

// Which error an open ends with; "opened" when it succeeds.
std::string openOutcome(const std::function<void()>& open) {
    // The type prefix keeps equal words of the two error types apart. An exception of another type
    // is not caught here, so it fails the calling test instead of passing for an outcome.
    try {
        open();
        return "opened";
    } catch (const InternetError& error) {
        return std::string("InternetError.") + error.what();
    } catch (const SignalingError& error) {
        return std::string("SignalingError.") + error.what();
    }
}

TEST(SignalCipher, OfferAndAnswerRoundTrip) {
    const auto invitation = sampleInvitation();
    const auto offer = sampleDescription();
    // An offer is sealed and opened without an expected generation, because whoever opens it
    // learns the generation from the offer itself. The answer below takes over that generation and
    // is bound to it on both sides.
    const auto sealedOffer = SignalCipher::seal(offer, invitation, Kind::offer, std::nullopt);
    EXPECT_EQ(SignalCipher::open(sealedOffer, invitation, Kind::offer, std::nullopt), offer);

    const auto answer = sampleDescription(offer.generation);
    const auto sealedAnswer = SignalCipher::seal(answer, invitation, Kind::answer, answer.generation);
    EXPECT_EQ(SignalCipher::open(sealedAnswer, invitation, Kind::answer, answer.generation), answer);

    // Nonce, JSON-long ciphertext and tag, in standard padded base64.
    const auto box = Base64::decode(sealedOffer);
    // Must be an ASSERT: the next line dereferences the decoded box.
    ASSERT_TRUE(box);
    EXPECT_EQ(box->size(), 12 + JsonBody::dump(offer.json()).size() + 16);
    // A fresh nonce every time.
    EXPECT_NE(SignalCipher::seal(offer, invitation, Kind::offer, std::nullopt), sealedOffer);
}

// The work sits in a function, so it runs in the test body and not while the table is built. The
// outcome is compared with the words openOutcome returns.
struct OpenCase {
    const char* name;
    std::function<std::string()> run;
    const char* outcome;
};
void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

// One answer sealed for `generation`, and what the cases vary.
struct Sealed {
    // The order of these members matters: the answer needs the generation, and the sealed text
    // needs all three before it. Initializers run in the order of declaration.
    InternetInvitation invitation = sampleInvitation();
    Uuid generation = Uuid::random();
    InternetDescription answer = sampleDescription(generation);
    std::string text = SignalCipher::seal(answer, invitation, Kind::answer, generation);
};
// Built on first use and then kept, so the cases of one run start from the same random generation
// and sealed text. It is const: a case that varies something works on a copy.
const Sealed& sealed() {
    static const Sealed value;
    return value;
}

std::string openWith(const std::string& text, const InternetInvitation& invitation, Kind kind,
                     const std::optional<Uuid>& expected) {
    return openOutcome([&] { SignalCipher::open(text, invitation, kind, expected); });
}
std::string openText(const std::string& text) {
    return openWith(text, sealed().invitation, Kind::answer, sealed().generation);
}
// Index 0 hits the nonce, 40 the ciphertext that starts at byte 12, and an index past the end is
// clamped to the last byte, which belongs to the tag. The box is encoded again after the flip, so
// the text stays valid base64 and only the authentication can fail.
std::string flipped(std::size_t at) {
    auto box = *Base64::decode(sealed().text);
    box[std::min(at, box.size() - 1)] ^= 0x01;
    return Base64::encode(box);
}
// Sealed with the right key, kind and generation, so the box decrypts and only its content can be
// refused. The seal runs outside openOutcome: an error it threw would escape and fail the case, so
// the outcome compared is the one from opening.
std::string sealedSet(const InternetDescription& set) {
    const auto& s = sealed();
    return openText(SignalCipher::seal(set, s.invitation, Kind::answer, s.generation));
}
InternetDescription withLanes(const std::function<void(std::map<std::string, std::string>&)>& change) {
    auto set = sealed().answer;
    change(set.descriptions);
    return set;
}

std::vector<OpenCase> openCases() {
    const auto& s = sealed();
    // Without padding, find returns npos and substr keeps the whole text, so that case must open.
    // With padding the text is cut short and must be refused.
    const bool padded = s.text.ends_with('=');
    // Three groups: a wrong binding, a changed byte or a box under 28 bytes (12 nonce, 16 tag)
    // ends in the cipher error; text that is not strict base64 or is too long ends in
    // invalidSignal, and so does a box that decrypts to a set breaking a rule. The 90,004
    // characters are a multiple of four, so length alone is what refuses them.
    return {
        {"asSealed", [] { return openText(sealed().text); }, "opened"},
        {"otherGeneration",
         [] { return openWith(sealed().text, sealed().invitation, Kind::answer, Uuid::random()); },
         "SignalingError.cipher"},
        {"noGeneration", [] { return openWith(sealed().text, sealed().invitation, Kind::answer, std::nullopt); },
         "SignalingError.cipher"},
        {"asOffer", [] { return openWith(sealed().text, sealed().invitation, Kind::offer, sealed().generation); },
         "SignalingError.cipher"},
        {"otherRoom",
         [] {
             // Key and generation stay right, so the failure shows that the sealed text is bound
             // to the room too.
             auto other = sealed().invitation;
             other.room = "ffffffffffffffffffffffffffffffff";
             return openWith(sealed().text, other, Kind::answer, sealed().generation);
         },
         "SignalingError.cipher"},
        {"otherKey",
         [] {
             auto other = sealed().invitation;
             other.key = patternBytes(99);
             return openWith(sealed().text, other, Kind::answer, sealed().generation);
         },
         "SignalingError.cipher"},
        {"tamperedNonce", [] { return openText(flipped(0)); }, "SignalingError.cipher"},
        {"tamperedCiphertext", [] { return openText(flipped(40)); }, "SignalingError.cipher"},
        {"tamperedTag", [] { return openText(flipped(100'000)); }, "SignalingError.cipher"},
        {"shorterThanNonceAndTag", [] { return openText(Base64::encode(Bytes(27, 1))); }, "SignalingError.cipher"},
        {"empty", [] { return openText(""); }, "SignalingError.cipher"},
        {"paddingDropped", [] { return openText(sealed().text.substr(0, sealed().text.find('='))); },
         padded ? "InternetError.invalidSignal" : "opened"},
        {"lineBreak", [] { return openText(sealed().text.substr(0, 8) + "\n" + sealed().text.substr(8)); },
         "InternetError.invalidSignal"},
        {"urlAlphabet", [] { return openText("-_" + sealed().text.substr(2)); }, "InternetError.invalidSignal"},
        {"over90000Bytes", [] { return openText(std::string(90'004, 'A')); }, "InternetError.invalidSignal"},
        {"otherHost", [] { return sealedSet(sampleDescription(sealed().generation, "999999999999")); },
         "InternetError.invalidSignal"},
        {"generationInsideDiffers", [] { return sealedSet(sampleDescription(Uuid::random())); },
         "InternetError.invalidSignal"},
        {"missingFilesLane", [] { return sealedSet(withLanes([](auto& lanes) { lanes.erase("files"); })); },
         "InternetError.invalidSignal"},
        {"sixthLane", [] { return sealedSet(withLanes([](auto& lanes) { lanes["extra"] = sampleSdp("x"); })); },
         "InternetError.invalidSignal"},
        {"noFingerprint",
         [] {
             // The fingerprint attribute is present but names sha-1, so finding the attribute
             // alone must not be enough.
             return sealedSet(withLanes([](auto& lanes) { lanes["voice"] = "v=0\r\na=fingerprint:sha-1 AB\r\n"; }));
         },
         "InternetError.invalidSignal"},
        {"sdpOver65535Bytes",
         [] { return sealedSet(withLanes([](auto& lanes) { lanes["video"] += std::string(65'536, 'x'); })); },
         "InternetError.invalidSignal"},
        {"versionTwo",
         [] {
             auto set = sealed().answer;
             set.version = 2;
             return sealedSet(set);
         },
         "InternetError.invalidSignal"},
    };
}

class SignalCipherOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(SignalCipherOpen, EndsAsExpected) { EXPECT_EQ(GetParam().run(), GetParam().outcome); }

INSTANTIATE_TEST_SUITE_P(Texts, SignalCipherOpen, ::testing::ValuesIn(openCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A set whose sealed box is exactly `boxBytes` long.
InternetDescription setWithBox(std::size_t boxBytes) {
    auto set = sampleDescription();
    // Each 'x' added below takes one byte in the JSON, as it needs no escaping, so the difference
    // to this base is the exact padding. boxBytes must not be smaller than the base, or the
    // unsigned subtraction wraps around.
    const auto base = 12 + JsonBody::dump(set.json()).size() + 16;
    // Spread over two lanes: one SDP may hold at most 65,535 bytes.
    const auto padding = boxBytes - base;
    // The second lane takes the odd byte: a padding of 5 becomes 2 and 3.
    set.descriptions["main"] += std::string(padding / 2, 'x');
    set.descriptions["video"] += std::string(padding - padding / 2, 'x');
    return set;
}

TEST(SignalCipher, SealsUpTo67500BytesAndOpensUpTo90000Characters) {
    const auto invitation = sampleInvitation();
    // Base64 turns 3 bytes into 4 characters: 67,500 / 3 * 4 is 90,000 with no padding. One byte
    // more would need 90,004 characters, so the limit on sealing and the one on opening meet
    // exactly here.
    const auto largest = setWithBox(67'500);
    const auto sealed = SignalCipher::seal(largest, invitation, Kind::offer, std::nullopt);
    EXPECT_EQ(sealed.size(), 90'000u);
    EXPECT_EQ(SignalCipher::open(sealed, invitation, Kind::offer, std::nullopt), largest);

    EXPECT_EQ(openOutcome([&] { SignalCipher::seal(setWithBox(67'501), invitation, Kind::offer, std::nullopt); }),
              "InternetError.invalidSignal");
}

TEST(InternetDescription, DecodingIsStrict) {
    const auto good = sampleDescription().json();
    auto decodes = [](const nlohmann::ordered_json& json) {
        return openOutcome([&] { InternetDescription::decode(JsonBody::dump(json)); });
    };
    EXPECT_EQ(decodes(good), "opened");
    // Each round starts from a new copy, so exactly one key is missing. A set of the wrong shape
    // is unreadable, unlike a well-formed set that breaks a rule, which the cases above see
    // refused as invalidSignal.
    for (const char* key : {"version", "generation", "hostID", "descriptions"}) {
        auto json = good;
        json.erase(key);
        EXPECT_EQ(decodes(json), "SignalingError.unreadable") << key;
    }
    auto json = good;
    json["generation"] = "not-a-uuid";
    EXPECT_EQ(decodes(json), "SignalingError.unreadable");
    json = good;
    json["descriptions"]["main"] = 5;
    EXPECT_EQ(decodes(json), "SignalingError.unreadable");
    json = good;
    json["generation"] = "0f0e0d0c-0b0a-4908-8706-050403020100";  // lower case reads too
    EXPECT_EQ(decodes(json), "opened");
}

}  // namespace
}  // namespace tessam
