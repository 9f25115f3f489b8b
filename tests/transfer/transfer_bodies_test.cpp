// The file-transfer bodies: strict decoding, validity and the chunk layout.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "transfer/clipboard_files.h"
#include "transfer/file_chunk.h"
#include "transfer/transfer_file.h"
#include "transfer/transfer_mark.h"

namespace tessam {
namespace {

const Uuid id = *Uuid::parse("3F2A9C10-5B4E-4D6F-8A1B-2C3D4E5F6071");

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(TransferFile, NameAndSizeRules) {
    struct Case {
        const char* what;
        std::string name;
        std::uint64_t size;
        bool valid;
    };
    // This is 2^63 - 1, so adding one still fits the unsigned size and gives a real value to
    // refuse instead of wrapping to zero.
    const std::uint64_t largest = std::numeric_limits<std::int64_t>::max();
    // Names are limited by bytes, not letters: 100 two-byte letters make 200 bytes and pass, 101
    // make 202 and fail. The NUL case gives its length because a plain literal would end at the
    // NUL, and some literals are split so that the next letter is not read as another hex digit.
    const Case cases[] = {
        {"plain", "informe.pdf", 10, true},
        {"empty file", "vacío.txt", 0, true},
        {"largest size", "a", largest, true},
        {"size beyond a signed length", "a", largest + 1, false},
        {"empty name", "", 1, false},
        {"dot", ".", 1, false},
        {"dot dot", "..", 1, false},
        {"three dots", "...", 1, true},
        {"hidden name", ".bashrc", 1, true},
        {"200 bytes", repeat("a", 200), 1, true},
        {"201 bytes", repeat("a", 201), 1, false},
        {"100 two-byte letters", repeat("\xC3\xA9", 100), 1, true},
        {"101 two-byte letters", repeat("\xC3\xA9", 101), 1, false},
        {"slash", "a/b", 1, false},
        {"leading slash", "/etc/passwd", 1, false},
        {"parent path", "../../.bashrc", 1, false},
        {"colon", "a:b", 1, false},
        {"tab", "a\tb", 1, false},
        {"line feed", "a\nb", 1, false},
        {"NUL", std::string("a\0b", 3), 1, false},
        {"right-to-left mark", "a\xE2\x80\x8F" "b", 1, false},
        {"right-to-left override", "gpj.\xE2\x80\xAE" "exe", 1, false},
        {"soft hyphen", "a\xC2\xAD" "b", 1, false},
        {"zero-width joiner", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x92\xBB", 1, false},
        {"space", "mi archivo.txt", 1, true},
        {"single emoji", "\xF0\x9F\x98\x80.png", 1, true},
        {"invalid UTF-8", "a\xFF" "b", 1, false},
        {"backslash is a plain character here", "a\\b", 1, true},
    };
    for (const auto& c : cases) {
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((TransferFile{id, c.name, c.size}.isValid()), c.valid) << c.what;
    }
}

TEST(TransferFile, EncodesUpperCaseIdAndReadsEitherCase) {
    TransferFile file{id, "informe ñ.pdf", 1234};
    const auto body = file.encoded();
    EXPECT_EQ(asText(body),
              R"({"id":"3F2A9C10-5B4E-4D6F-8A1B-2C3D4E5F6071","name":"informe ñ.pdf","size":1234})");
    EXPECT_EQ(TransferFile::decode(body), file);
    // Key order, the case of the id's letters and an unknown key make no difference to the result.
    const auto lower = TransferFile::decode(
        asBytes(R"({"size":1234,"name":"informe ñ.pdf","id":"3f2a9c10-5b4e-4d6f-8a1b-2c3d4e5f6071","extra":[1]})"));
    EXPECT_EQ(lower, file);
}

TEST(TransferFile, UndecodableBodies) {
    // Inside this test the name stands for a JSON fragment and hides the Uuid declared above.
    const char* id = R"("id":"3F2A9C10-5B4E-4D6F-8A1B-2C3D4E5F6071")";
    // A size must be written as a plain unsigned integer: 1e3 is refused although its value is
    // whole, and 18446744073709551616 is 2^64, one more than 64 bits can hold. The last body lacks
    // its closing brace.
    const std::string cases[] = {
        "",
        "[]",
        "null",
        std::string("{") + id + R"(,"name":"a"})",
        std::string("{") + id + R"(,"size":1})",
        R"({"name":"a","size":1})",
        std::string("{") + id + R"(,"name":"a","size":-1})",
        std::string("{") + id + R"(,"name":"a","size":1.5})",
        std::string("{") + id + R"(,"name":"a","size":1e3})",
        std::string("{") + id + R"(,"name":"a","size":"1"})",
        std::string("{") + id + R"(,"name":"a","size":18446744073709551616})",
        std::string("{") + id + R"(,"name":7,"size":1})",
        std::string("{") + id + R"(,"name":null,"size":1})",
        R"({"id":"3F2A9C10-5B4E-4D6F-8A1B-2C3D4E5F607","name":"a","size":1})",
        R"({"id":"3F2A9C105B4E4D6F8A1B2C3D4E5F607100","name":"a","size":1})",
        R"({"id":"3F2A9C10-5B4E-4D6F-8A1B-2C3D4E5F607G","name":"a","size":1})",
        R"({"id":7,"name":"a","size":1})",
        std::string("{") + id + R"(,"name":"a","size":1)",
    };
    for (const auto& body : cases) EXPECT_FALSE(TransferFile::decode(asBytes(body))) << body;
    // The largest unsigned size still decodes; isValid() refuses it apart.
    const auto huge =
        TransferFile::decode(asBytes(std::string("{") + id + R"(,"name":"a","size":18446744073709551615})"));
    ASSERT_TRUE(huge);
    EXPECT_FALSE(huge->isValid());
}

TEST(TransferMark, DigestOnlyWhenThere) {
    EXPECT_EQ(asText(TransferMark{id, 0, std::nullopt}.encoded()),
              R"({"id":"3F2A9C10-5B4E-4D6F-8A1B-2C3D4E5F6071","offset":0})");
    const TransferMark complete{id, 5, std::string(64, 'a')};
    EXPECT_EQ(TransferMark::decode(complete.encoded()), complete);

    struct Case {
        const char* body;
        bool decodes;
        bool hasDigest;
    };
    // A null digest counts as absent, while one of the wrong type refuses the whole mark. Decoding
    // does not check the digest's length, so "ab" passes; an offset written as 3.0 does not,
    // although its value is whole.
    const Case cases[] = {
        {R"({"id":"3f2a9c10-5b4e-4d6f-8a1b-2c3d4e5f6071","offset":3})", true, false},
        {R"({"id":"3F2A9C10-5B4E-4D6F-8A1B-2C3D4E5F6071","offset":3,"digest":null})", true, false},
        {R"({"id":"3F2A9C10-5B4E-4D6F-8A1B-2C3D4E5F6071","offset":3,"digest":"ab"})", true, true},
        {R"({"id":"3F2A9C10-5B4E-4D6F-8A1B-2C3D4E5F6071","offset":3,"digest":5})", false, false},
        {R"({"id":"3F2A9C10-5B4E-4D6F-8A1B-2C3D4E5F6071","offset":-3})", false, false},
        {R"({"id":"3F2A9C10-5B4E-4D6F-8A1B-2C3D4E5F6071","offset":3.0})", false, false},
        {R"({"id":"3F2A9C10-5B4E-4D6F-8A1B-2C3D4E5F6071"})", false, false},
        {R"({"offset":3})", false, false},
        {R"({"id":"not a uuid","offset":3})", false, false},
        {R"("text")", false, false},
    };
    for (const auto& c : cases) {
        const auto mark = TransferMark::decode(asBytes(c.body));
        EXPECT_EQ(mark.has_value(), c.decodes) << c.body;
        if (mark) {
            EXPECT_EQ(mark->digest.has_value(), c.hasDigest) << c.body;
        }
    }
}

TEST(ClipboardFiles, CountAndDistinctIds) {
    auto files = [](int count) {
        ClipboardFiles list;
        for (int i = 0; i < count; ++i) list.files.push_back({Uuid::random(), "f" + std::to_string(i), 1});
        return list;
    };
    EXPECT_TRUE(files(0).isValid());
    EXPECT_TRUE(files(100).isValid());
    EXPECT_FALSE(files(101).isValid());
    // The names stay f0 and f1, so the repeated id alone makes the list invalid.
    auto twins = files(2);
    twins.files[1].id = twins.files[0].id;
    EXPECT_FALSE(twins.isValid());
    // One bad name among good files is enough to refuse the whole list.
    auto badName = files(3);
    badName.files[2].name = "..";
    EXPECT_FALSE(badName.isValid());

    const auto three = files(3);
    EXPECT_EQ(ClipboardFiles::decode(three.encoded()), three);
    // A list decodes whole or not at all: an entry of the wrong type or with a bad id is not
    // skipped to leave a shorter list.
    for (const char* body : {R"({})", R"({"files":{}})", R"({"files":[{"id":"x","name":"a","size":1}]})",
                             R"({"files":[1]})", R"([])"}) {
        EXPECT_FALSE(ClipboardFiles::decode(asBytes(body))) << body;
    }
}

// The largest proposal (100 names of 200 bytes, four-byte emoji) fits the
// 65,536-byte packet limit only with raw UTF-8 in the text.
TEST(ClipboardFiles, LargestProposalFitsItsPacket) {
    ClipboardFiles list;
    for (int i = 0; i < 100; ++i) list.files.push_back({Uuid::random(), repeat("\xF0\x9F\x98\x80", 50), UINT64_C(1) << 62});
    ASSERT_TRUE(list.isValid());
    const auto body = list.encoded();
    EXPECT_LE(body.size(), 65'536u);
    EXPECT_EQ(ClipboardFiles::decode(body), list);
}

// A chunk is the 16 id bytes, 8 offset bytes and then the data with no length field, so three data
// bytes give 16 + 8 + 3 = 27.
TEST(FileChunk, LayoutAndLimits) {
    const Bytes data = {1, 2, 3};
    // 2^40 needs more than 32 bits, so a cut-off offset would show. It sets the third of the eight
    // bytes, and the 5 lands in the last.
    const std::uint64_t offset = (UINT64_C(1) << 40) + 5;
    const auto chunk = FileChunk::encode(id, offset, data);
    ASSERT_EQ(chunk.size(), 27u);
    EXPECT_TRUE(std::equal(id.bytes().begin(), id.bytes().end(), chunk.begin()));
    const Bytes offsetBytes(chunk.begin() + 16, chunk.begin() + 24);
    EXPECT_EQ(offsetBytes, (Bytes{0, 0, 1, 0, 0, 0, 0, 5}));  // most significant first
    const auto part = FileChunk::decode(chunk, id);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->offset, offset);
    EXPECT_EQ(Bytes(part->data.begin(), part->data.end()), data);

    struct Case {
        std::size_t dataBytes;
        bool decodes;
    };
    // The limits are applied by decode; encode also builds the empty and the oversized chunk. Data
    // may run from 1 to 262,144 bytes, which makes payloads of 25 to 262,168 bytes.
    for (const auto& c : {Case{0, false}, Case{1, true}, Case{262'144, true}, Case{262'145, false}}) {
        const auto payload = FileChunk::encode(id, 9, Bytes(c.dataBytes, 0xAB));
        const auto decoded = FileChunk::decode(payload, id);
        EXPECT_EQ(decoded.has_value(), c.decodes) << payload.size() << " bytes";
        if (decoded) {
            EXPECT_EQ(decoded->data.size(), c.dataBytes);
        }
    }
    // The id given to decode names the expected transfer, so a well-formed chunk of another one is
    // refused.
    EXPECT_FALSE(FileChunk::decode(FileChunk::encode(Uuid::random(), 0, data), id));
}

}  // namespace
}  // namespace tessam
