#include "trackorder.h"

#include <algorithm>
#include <new>

using namespace notavo;

bool TrackOrder::reset(size_t tracks)
{
    leaves_ = 1;
    levels_ = 0;
    while (leaves_ < tracks) {
        leaves_ *= 2;
        ++levels_;
    }
    anystale_ = false;
    wrapped_ = false;
    try {
        tree_.assign(2 * leaves_, nokey);
        stale_.assign(leaves_ >> blockbits, 0);
    } catch (const std::bad_alloc &) {
        tree_.assign(2, nokey);
        leaves_ = 1;
        levels_ = 0;
        stale_.clear();
        return false;
    }
    return true;
}

void TrackOrder::sweptblocks(size_t first, size_t last)
{
    const size_t base = leaves_ >> blockbits;
    rebuildabove(base + first, base + last);
    std::fill(stale_.begin() + long(first), stale_.begin() + long(last) + 1, uint8_t(1));
    anystale_ = true;
}

void TrackOrder::sweptleaves(size_t lo, size_t hi, size_t failed)
{
    uint64_t *const block = blocks();
    if (failed != noblock) {
        // The block of the run that did not hold: its node from its leaves.
        const uint64_t *leaf = tree_.data() + leaves_ + (failed << blockbits);
        block[failed] = *std::min_element(leaf, leaf + blockleaves);
    }
    sweptblocks(lo >> blockbits, (hi - 1) >> blockbits);
}

// Works out again the nodes inside block b, which a sweep left stale.
NOTAVO_NOINLINE void TrackOrder::freshen(size_t b)
{
    rebuild(b << blockbits, (b << blockbits) + blockleaves);
    stale_[b] = 0;
}

void TrackOrder::freshenall()
{
    if (!anystale_)
        return;
    for (size_t b = 0; b < stale_.size(); ++b)
        if (stale_[b])
            freshen(b);
    anystale_ = false;
}

bool TrackOrder::holds() const
{
    size_t span = leaves_; // the leaves under each node of this level
    for (size_t level = 1; level < leaves_; level *= 2, span /= 2) {
        for (size_t k = level; k < 2 * level; ++k) {
            const size_t first = (k - level) * span;
            const size_t b = first >> blockbits;
            const bool instale = span <= blockleaves && b < stale_.size() && stale_[b];
            uint64_t want = std::min(tree_[2 * k], tree_[2 * k + 1]);
            if (span == blockleaves && instale)
                want = *std::min_element(tree_.begin() + long(leaves_ + first), tree_.begin() + long(leaves_ + first + span));
            else if (instale)
                continue;
            if (tree_[k] != want)
                return false;
        }
    }
    return true;
}
