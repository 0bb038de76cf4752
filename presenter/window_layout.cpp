/*
 * Finds a control's layout row by using its id as the array index, which a compile-time check of
 * the row order makes valid.
 */
#include "presenter/window_layout.h"

namespace kavro {

namespace {

constexpr bool RowsInIdOrder()
{
    for (std::size_t i = 0; i < kWindowLayout.size(); ++i)
        if (static_cast<std::size_t>(kWindowLayout[i].id) != i)
            return false;
    return true;
}
static_assert(RowsInIdOrder(), "LayoutOf finds a row by its id");

} // namespace

const TControlLayout& LayoutOf(TControlId id)
{
    return kWindowLayout[static_cast<std::size_t>(id)];
}

} // namespace kavro
