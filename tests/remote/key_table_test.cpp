/*
 * Checks the table that ties the key codes on the wire to X keycodes and keysyms, and the
 * conversion between X modifier states and wire flags. A list of known keys fixes exact values,
 * while a sweep over the rows checks that each lookup leads back to the same row. The remaining
 * tests cover alternative keysyms, keys without a row, and modifier states that do not survive a
 * round trip unchanged.
 */
#include <gtest/gtest.h>

#include <set>

#include "remote/key_table.h"
#include "remote/modifier_flags.h"
#include "wire/remote_input.h"

namespace tessam {
namespace {

using namespace ModifierFlags;

// One expected row. `name` only labels the generated test, `modifier` is the flag the key itself
// holds down, and `keyFlags` are the flags that mark the kind of key, such as keypad or function
// keys.
struct KnownKey {
    const char* name;
    std::uint16_t code;
    std::uint32_t xKeycode;
    std::uint32_t keysym;
    std::uint64_t modifier;
    std::uint64_t keyFlags;
};

// Keys whose wire codes the controller and the host's injector rely on.
const KnownKey knownKeys[] = {
    {"a", 0, 38, 'a', 0, 0},
    {"c", 8, 54, 'c', 0, 0},  // the copy command's key
    {"q", 12, 24, 'q', 0, 0},
    {"one", 18, 10, '1', 0, 0},
    {"return", 36, 36, 0xff0d, 0, 0},
    {"tab", 48, 23, 0xff09, 0, 0},  // command-tab's key
    {"space", 49, 65, ' ', 0, 0},
    {"grave", 50, 49, '`', 0, 0},
    {"backSpace", 51, 22, 0xff08, 0, 0},
    {"escape", 53, 9, 0xff1b, 0, 0},  // the release shortcut's key
    {"rightSuper", 54, 134, 0xffec, command, 0},
    {"leftSuper", 55, 133, 0xffeb, command, 0},
    {"leftShift", 56, 50, 0xffe1, shift, 0},
    {"capsLock", 57, 66, 0xffe5, capsLock, 0},
    {"leftAlt", 58, 64, 0xffe9, option, 0},
    {"leftControl", 59, 37, 0xffe3, control, 0},
    {"rightShift", 60, 62, 0xffe2, shift, 0},
    {"rightAlt", 61, 108, 0xffea, option, 0},
    {"rightControl", 62, 105, 0xffe4, control, 0},
    {"keypadSeven", 89, 79, 0xffb7, 0, numericPad},
    {"f1", 122, 67, 0xffbe, 0, function},
    {"delete", 117, 119, 0xffff, 0, function},
    {"left", 123, 113, 0xff51, 0, numericPad | function},
    {"up", 126, 111, 0xff52, 0, numericPad | function},
};

// Each entry of `knownKeys` runs as a test of its own, so a wrong row is reported by its key's
// name.
class KnownKeyTest : public ::testing::TestWithParam<KnownKey> {};

TEST_P(KnownKeyTest, MapsBothWays) {
    const auto& key = GetParam();
    const KeyRow* row = KeyTable::byCode(key.code);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->xKeycode, key.xKeycode);
    EXPECT_EQ(row->keysym, key.keysym);
    EXPECT_EQ(row->modifier, key.modifier);
    EXPECT_EQ(row->keyFlags, key.keyFlags);
    // Compares addresses, not contents: the three lookups must land on the very same row. For "a"
    // these are code 0, keycode 38 and keysym 97.
    EXPECT_EQ(KeyTable::byXKeycode(key.xKeycode), row);
    EXPECT_EQ(KeyTable::byKeysym(key.keysym), row);
}

// GoogleTest needs these names to be unique and free of spaces and punctuation, which is why the
// entries say "one" or "grave" and not the character.
INSTANTIATE_TEST_SUITE_P(KeyTable, KnownKeyTest, ::testing::ValuesIn(knownKeys),
                         [](const auto& info) { return std::string(info.param.name); });

// A duplicate in any of the three columns would make a reverse lookup ambiguous.
// `insert(...).second` turns false on the second appearance, and the trace then names the code of
// the offending row.
TEST(KeyTable, EveryRowIsOneKeyEachWay) {
    std::set<std::uint16_t> codes;
    std::set<std::uint32_t> keycodes;
    std::set<std::uint32_t> keysyms;
    ASSERT_GT(KeyTable::rows().size(), 100u);
    // The row must be taken by reference, because the lookups below are compared with its address
    // and a copy would never match.
    for (const auto& row : KeyTable::rows()) {
        SCOPED_TRACE(row.code);
        EXPECT_LE(row.code, RemoteInput::maximumCode);
        EXPECT_GE(row.xKeycode, 8);  // X keycodes start at 8
        EXPECT_TRUE(codes.insert(row.code).second);
        EXPECT_TRUE(keycodes.insert(row.xKeycode).second);
        // A keysym of 0 means that the row has none. Several rows may share it, so it is left out
        // of the uniqueness and lookup checks.
        if (row.keysym != 0) {
            EXPECT_TRUE(keysyms.insert(row.keysym).second);
        }
        EXPECT_EQ(KeyTable::byCode(row.code), &row);
        EXPECT_EQ(KeyTable::byXKeycode(row.xKeycode), &row);
        if (row.keysym != 0) {
            EXPECT_EQ(KeyTable::byKeysym(row.keysym), &row);
        }
        // Only the modifier keys hold a flag, and theirs sit at 54 to 62.
        EXPECT_EQ(row.modifier != 0, row.code >= 54 && row.code <= 62);
    }
}

// A row stores one keysym, but the same physical key can report others, depending on Shift, Num
// Lock or the layout. These must still lead to the key's row: 'A' finds the row whose own keysym
// is 'a'.
TEST(KeyTable, OtherKeysymsOfKnownKeys) {
    EXPECT_EQ(KeyTable::byKeysym('A')->code, 0);
    EXPECT_EQ(KeyTable::byKeysym('Z')->code, 6);
    EXPECT_EQ(KeyTable::byKeysym(0xfe03)->code, 61);  // AltGr
    EXPECT_EQ(KeyTable::byKeysym(0xfe20)->code, 48);  // shift-tab
    EXPECT_EQ(KeyTable::byKeysym(0xff95)->code, 89);  // keypad 7 without Num Lock
    EXPECT_EQ(KeyTable::byKeysym(0xff9f)->code, 65);  // keypad decimal without Num Lock
}

TEST(KeyTable, UnknownKeysAreNone) {
    EXPECT_EQ(KeyTable::byCode(63), nullptr);  // the Mac's fn key has no X key
    EXPECT_EQ(KeyTable::byCode(128), nullptr);
    // The largest 16-bit code must be answered with null like any other unknown code, and the same
    // goes for a keycode far above X's maximum of 255.
    EXPECT_EQ(KeyTable::byCode(0xFFFF), nullptr);
    EXPECT_EQ(KeyTable::byXKeycode(0), nullptr);
    EXPECT_EQ(KeyTable::byXKeycode(255), nullptr);
    EXPECT_EQ(KeyTable::byXKeycode(100000), nullptr);
    // Zero marks a row without a keysym, so looking it up must not return one of those rows.
    EXPECT_EQ(KeyTable::byKeysym(0), nullptr);
    EXPECT_EQ(KeyTable::byKeysym(0x20ac), nullptr);  // EuroSign
}

// Holds one X state, the flags it gives, and the state made from those flags. The last may differ
// from the first, since several X bits can fold into one flag or into none.
struct StateCase {
    std::uint32_t state;
    std::uint64_t flags;
    std::uint32_t back;  // the state the flags give again
};

TEST(KeyTable, ModifierStatesAndFlagsBothWays) {
    // In the last case the eight X modifier bits are set. Mod2 and Mod3 give no flag and Mod5
    // joins Mod1 under `option`, so five flags come out and 0xFF returns as 0x4F.
    const StateCase cases[] = {
        {0, 0, 0},
        {KeyTable::xShiftMask, shift, KeyTable::xShiftMask},
        {KeyTable::xLockMask, capsLock, KeyTable::xLockMask},
        {KeyTable::xControlMask, control, KeyTable::xControlMask},
        {KeyTable::xMod1Mask, option, KeyTable::xMod1Mask},
        {KeyTable::xMod4Mask, command, KeyTable::xMod4Mask},
        {KeyTable::xMod5Mask, option, KeyTable::xMod1Mask},  // AltGr comes back as Alt
        {0x10, 0, 0},  // Num Lock is no modifier on the wire
        {KeyTable::xControlMask | KeyTable::xMod1Mask, control | option,
         KeyTable::xControlMask | KeyTable::xMod1Mask},
        {0xFF, shift | capsLock | control | option | command,
         KeyTable::xShiftMask | KeyTable::xLockMask | KeyTable::xControlMask | KeyTable::xMod1Mask |
             KeyTable::xMod4Mask},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(KeyTable::flagsFromXState(c.state), c.flags);
        EXPECT_EQ(KeyTable::xStateFromFlags(c.flags), c.back);
    }
    // Bits the host masks away give no X state.
    EXPECT_EQ(KeyTable::xStateFromFlags(numericPad | function | 0xFFFF), 0u);
}

}  // namespace
}  // namespace tessam
