// The example program: examples/blink.hex is programmed into each simulated
// chip, and the flash must hold what srec_cat (an independent Intel HEX
// reader) makes of the same file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "image/image_loader.h"
#include "core/memory_stream.h"
#include "link/kit_interface.h"
#include "link/serial_port.h"
#include "link/timing.h"
#include "tests/support/scratch_dir.h"
#include "sim/sim_kit.h"

namespace {

namespace fs = std::filesystem;

const fs::path kBlinkHex = fs::path(KAVRO_SOURCE_DIR) / "examples" / "blink.hex";

// The shell's own lookup sets the exit status, 0 when the tool is on the PATH, and its output is
// discarded.
bool HaveSrecCat()
{
    return std::system("command -v srec_cat >/dev/null 2>&1") == 0;
}

// srec_cat's binary image of a HEX file, from address 0; holes inside the
// file's address range read 0xFF, as in an erased chip.
std::vector<std::uint8_t> SrecCatBinary(const fs::path& hex, const fs::path& out)
{
    const std::string in = "'" + hex.string() + "' -intel";
    // The input is named twice: first as the data, then after -over as the range to fill. Data at
    // addresses 0 and 3 alone gives four bytes, with 0xFF at 1 and 2.
    const std::string command = "srec_cat -disable-sequence-warnings " + in + " -fill 0xFF -over " + in +
                                " -o '" + out.string() + "' -binary";
    // ADD_FAILURE records the error without leaving the function, so the empty result is what
    // makes the caller's ASSERT_FALSE stop the test.
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "failed: " << command;
        return {};
    }
    std::ifstream file(out, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class ExampleProgram : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running.
        if (!HaveSrecCat()) {
            GTEST_SKIP() << "srec_cat (package srecord) is not installed";
        }
    }

    kavro::testing_support::TScratchDir FScratch{"kavro-blink"};
};

TEST_P(ExampleProgram, FlashHoldsWhatSrecCatReadsFromTheHexFile)
{
    const auto expected = SrecCatBinary(kBlinkHex, FScratch.Dir() / "blink.bin");
    ASSERT_FALSE(expected.empty());

    const auto* model = kavro::sim::FindChipModel(GetParam());
    ASSERT_NE(model, nullptr);
    // This bound keeps the comparison and the tail iterator below inside the flash.
    ASSERT_LE(expected.size(), model->FlashSize);
    kavro::TVirtualClock clock;
    auto lines = std::make_unique<kavro::sim::TSimKit>(*model, clock);
    // Taken before the move: ownership passes to the port, but the object stays where it is, so
    // the reference holds while kit lives.
    const kavro::sim::TSimKit& chip = *lines;
    kavro::TLORMAKITInterface kit(std::make_unique<kavro::TSPort>(std::move(lines), "sim"), 10, clock);
    ASSERT_EQ(kit.ProcessorName(), GetParam());

    kavro::TMemoryStream image;
    kavro::LoadImageFile(kBlinkHex.string(), image);
    kit.ProgrammingEnable();
    // Writing can only clear bits, so the erase to 0xFF has to come first.
    kit.ChipErase();
    kit.WriteImage(image, {});
    kit.SetResetLine(true);

    const auto flash = chip.Flash();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin()));
    // Past the image's end the flash must still be erased; a 100-byte image is checked from offset
    // 100 on.
    EXPECT_TRUE(std::all_of(flash.begin() + static_cast<std::ptrdiff_t>(expected.size()), flash.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(chip.Ignored(), 0u);
}

// The generator puts the chip name in the test name in place of an index.
INSTANTIATE_TEST_SUITE_P(EveryChip, ExampleProgram,
                         ::testing::Values("AT89S51", "AT89S52", "AT89LS51", "AT89LS52", "AT89S8253"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
