// Whether a chip is there, from Programming Enable's answer and the
// signature, and what each kind of presence lets the programs do.
#include <gtest/gtest.h>

#include <cstdint>

#include "link/chip_presence.h"

namespace kavro {
namespace {

TEST(ChipPresence, FromEnableAndSignature)
{
    struct TCase {
        bool enableAnswered;
        std::uint32_t signature;
        TChipPresence presence;
        bool usable;
    };
    const TCase cases[] = {
        {false, 0xFFFFFF, TChipPresence::Absent, false},
        {false, 0x000000, TChipPresence::Absent, false},
        {true, 0xFFFFFF, TChipPresence::LockedHidden, true},
        {true, 0x000000, TChipPresence::LockedHidden, true},
        {false, 0x1E5206, TChipPresence::Answers, true},
        {true, 0x1E73FF, TChipPresence::Answers, true},
        {true, 0x123456, TChipPresence::UnknownAnswering, false},
        {false, 0x1E9906, TChipPresence::UnknownAnswering, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.enableAnswered << " " << std::hex << c.signature);
        EXPECT_EQ(ChipPresenceOf(c.enableAnswered, c.signature), c.presence);
        EXPECT_EQ(ChipUsable(c.presence), c.usable);
    }
}

} // namespace
} // namespace kavro
