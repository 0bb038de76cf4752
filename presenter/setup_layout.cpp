/*
 * Finds a control's table row by using its id as the index, which a compile-time check of the row
 * order makes valid.
 */
#include "presenter/setup_layout.h"

#include <cstddef>

namespace kavro {

namespace {

constexpr bool RowsInIdOrder()
{
    for (std::size_t i = 0; i < kSetupLayout.size(); ++i)
        if (static_cast<std::size_t>(kSetupLayout[i].id) != i)
            return false;
    return true;
}
static_assert(RowsInIdOrder(), "SetupLayoutOf finds a row by its id");

} // namespace

const TSetupControlLayout& SetupLayoutOf(TSetupControlId id)
{
    return kSetupLayout[static_cast<std::size_t>(id)];
}

} // namespace kavro
