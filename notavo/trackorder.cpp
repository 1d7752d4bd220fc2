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
        return false;
    }
    return true;
}

bool TrackOrder::holds() const
{
    for (size_t k = 1; k < leaves_; ++k)
        if (tree_[k] != std::min(tree_[2 * k], tree_[2 * k + 1]))
            return false;
    return true;
}
