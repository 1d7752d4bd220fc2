#include "trackorder.h"

#include <algorithm>
#include <new>

using namespace notavo;

bool TrackOrder::reset(size_t tracks)
{
    leaves_ = 1;
    while (leaves_ < tracks)
        leaves_ *= 2;
    wrapped_ = false;
    try {
        tree_.assign(2 * leaves_ + pad, nokey);
    } catch (const std::bad_alloc &) {
        tree_.assign(2 + pad, nokey);
        leaves_ = 1;
        tracks_ = 0;
        return false;
    }
    tracks_ = tracks;
    return true;
}

void TrackOrder::trim(size_t tracks)
{
    NOTAVO_ASSERT(tracks <= tracks_);
    tracks_ = tracks;
    size_t leaves = 1;
    while (leaves < tracks)
        leaves *= 2;
    // The leaves move down to their new place; the vector keeps its size.
    if (leaves != leaves_)
        std::copy(tree_.begin() + ptrdiff_t(leaves_), tree_.begin() + ptrdiff_t(leaves_ + tracks),
                  tree_.begin() + ptrdiff_t(leaves));
    std::fill(tree_.begin() + ptrdiff_t(leaves + tracks), tree_.end(), nokey);
    leaves_ = leaves;
    rebuildabove(leaves, 2 * leaves - 1);
}

bool TrackOrder::holds() const
{
    for (size_t k = 1; k < leaves_; ++k)
        if (tree_[k] != std::min(tree_[2 * k], tree_[2 * k + 1]))
            return false;
    for (size_t k = leaves_ + tracks_; k < 2 * leaves_ + pad; ++k)
        if (tree_[k] != nokey)
            return false;
    return true;
}
