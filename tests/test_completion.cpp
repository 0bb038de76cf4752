// The bash completion of kavro-cli, run in bash as the shell runs it: the
// words of a "sim:" or "ftdi:" device survive the ':' that splits words,
// and it knows every simulated chip.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "sim/chip_model.h"
#include "tests/support/scratch_dir.h"

namespace kavro {
namespace {

#ifndef _WIN32
// The replies for the line typed so far (the cursor at its end), with
// COMP_WORDS split as bash splits them for the given word breaks.
std::vector<std::string> Complete(const std::string& line, const std::string& wordBreaks)
{
    testing_support::TScratchDir scratch("kavro-completion");
    // IFS= with read -d '' takes each file whole, blanks and newlines included. Surrounding every
    // non-blank break with spaces lets read -ra cut there: with ':' as a break, "sim:AT89S5"
    // becomes "sim", ":" and "AT89S5", so COMP_CWORD is 4; without it the value stays one word and
    // COMP_CWORD is 2. read -ra drops a trailing blank, so the empty word being completed is added
    // by hand.
    const std::string script = scratch.Write("run.sh", R"(
source ")" + std::string(KAVRO_SOURCE_DIR) + R"(/docs/kavro-cli.bash"
IFS= read -rd '' COMP_WORDBREAKS < breaks
IFS= read -rd '' COMP_LINE < line
COMP_POINT=${#COMP_LINE}
# As bash splits the line: the word breaks are words of their own.
split=$COMP_LINE
for ((i = 0; i < ${#COMP_WORDBREAKS}; i++)); do
    c=${COMP_WORDBREAKS:i:1}
    [[ $c == [[:space:]] ]] || split=${split//"$c"/ "$c" }
done
read -ra COMP_WORDS <<< "$split"
[[ $COMP_LINE == *" " || $COMP_LINE == *: ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_kavro_cli
printf '%s\n' "${COMPREPLY[@]}" | sort
)");
    // Passed as files because the breaks hold quotes and a newline, which would need escaping in
    // the script.
    scratch.Write("breaks", wordBreaks);
    scratch.Write("line", line);
    // The script opens "breaks" and "line" by relative name, hence the cd.
    const std::string command = "cd '" + scratch.Dir().string() + "' && bash run.sh";
    std::vector<std::string> replies;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return replies;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string reply(buffer);
        while (!reply.empty() && reply.back() == '\n')
            reply.pop_back();
        // With an empty COMPREPLY printf still prints one newline, which must not count as a
        // reply.
        if (!reply.empty())
            replies.push_back(reply);
    }
    pclose(pipe);
    return replies;
}

TEST(Completion, DeviceValuesWithAColonCompleteWhateverSplitsTheWords)
{
    const std::string withColon = " \t\n\"'><=;|&(:";
    const std::string withoutColon = " \t\n\"'><=;|&(";
    struct TCase {
        std::string line;
        std::string breaks;
        std::vector<std::string> replies;
    };
    // bash replaces only the current word, so where ':' splits, the replies leave out "sim:";
    // where it does not, they must repeat it or the prefix would be lost.
    const TCase cases[] = {
        {"kavro-cli --device sim:AT89S5", withColon, {"AT89S51", "AT89S52", "AT89S53"}},
        {"kavro-cli --device sim:AT89S5", withoutColon, {"sim:AT89S51", "sim:AT89S52", "sim:AT89S53"}},
        {"kavro-cli --device sim:none", withColon, {"none", "none0"}},
        {"kavro-cli --device ft", withColon, {"ftdi:"}},
        {"kavro-cli --delay 5 --device ftdi", withoutColon, {"ftdi:"}},
        {"kavro-cli po", withColon, {"ports"}},
        {"kavro-cli --device sim:AT89S52 po", withColon, {"ports"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.line + (c.breaks == withColon ? " (':' breaks words)" : ""));
        EXPECT_EQ(Complete(c.line, c.breaks), c.replies);
    }
}

TEST(Completion, OffersEverySimulatedChip)
{
    std::vector<std::string> expected;
    // Taken from the simulator's own table, so a chip added there but not offered by the
    // completion fails here.
    for (const sim::TChipModel& chip : sim::ChipModels())
        expected.push_back("sim:" + std::string(chip.Name));
    expected.push_back("sim:none");
    expected.push_back("sim:none0");
    // The script sorts its replies, so the table's order does not matter.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Complete("kavro-cli --device sim:", " \t\n"), expected);
}
#endif

} // namespace
} // namespace kavro
