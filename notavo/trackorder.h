// The merge's order, and the only place that knows its rule: the next event
// is the one at the earliest tick, ties to the lowest track index. A
// tournament tree over the keys tick * 2^16 + index keeps the least key at
// its root; once a track's ticks have wrapped past 2^32, the keys no longer
// tell the order and the merge scans the tracks instead (the wrap fallback).
// Internal to the library: not installed.
#ifndef NOTAVO_TRACKORDER_H
#define NOTAVO_TRACKORDER_H

#include "notavointernal.h"

#include <vector>

class TrackOrder {
public:
    TrackOrder() : tree_(2 + pad, notavo::nokey) {}
    // Room for tracks keys, all of them nokey; false when out of memory.
    bool reset(size_t tracks);
    // The tracks the order holds: those of reset, fewer after trim.
    size_t tracks() const { return tracks_; }
    // Holds the first tracks only, every track after them done for good:
    // the tree shrinks to the fewest leaves that hold them; past them, as
    // far as leaves() showed before, every place is nokey.
    void trim(size_t tracks);

    // The least key (nokey when every track is done), its tick and track.
    uint64_t root() const { return tree_[1]; }
    // Whether key is at tick t (nokey is at none).
    static bool attick(uint64_t key, uint32_t t) { return key >> notavo::indexbits == t; }
    // Whether the root's track is i.
    bool first(size_t i) const { return notavo::keyindex(tree_[1]) == i; }

    // Puts key at track i's leaf and plays its path to the root again.
    NOTAVO_INLINE void put(size_t i, uint64_t key)
    {
        uint64_t *tree = tree_.data();
        size_t k = leaves_ + i;
        tree[k] = key;
        while (k > 1) {
            const uint64_t other = tree[k ^ 1];
            key = other < key ? other : key;
            k >>= 1;
            tree[k] = key;
        }
    }
    // The leaves, to be changed in place before rebuild(). After the last
    // leaf come pad more places, nokey like a done track's: the look for
    // the next track at a tick reads chainlook - 1 places after any track
    // up to the one past the last the order holds.
    static constexpr size_t pad = notavo::chainlook;
    uint64_t *leaves() { return tree_.data() + leaves_; }
    // Works out again the nodes above leaves lo to hi - 1.
    NOTAVO_INLINE void rebuild(size_t lo, size_t hi) { rebuildabove(leaves_ + lo, leaves_ + hi - 1); }

    // The tick before which track i comes first whatever its own key: the
    // least key of the other tracks, as a tick wider than 32 bits (above
    // every tick when all others are done).
    uint64_t others(size_t i) const
    {
        const uint64_t *tree = tree_.data();
        uint64_t key = notavo::nokey;
        for (size_t k = leaves_ + i; k > 1; k >>= 1) {
            const uint64_t other = tree[k ^ 1];
            key = other < key ? other : key;
        }
        return key >> notavo::indexbits;
    }
    // Track i at tick stays ahead of the others (the strict rule: at the
    // same tick a track of lower index comes first).
    static bool ahead(uint32_t tick, uint64_t others) { return uint64_t(tick) < others; }
    // The one question of a track's ticks taken alone, without the tree:
    // while track i comes first, the tick before which it stays first
    // (others); 0, before every tick, when another track comes first.
    uint64_t aloneuntil(size_t i) const { return first(i) ? others(i) : 0; }

    // ---------------------------------------------------------- the wrap
    // Once set, the keys no longer give the order: next() scans the tracks.
    void setwrapped() { wrapped_ = true; }
    bool wrapped() const { return wrapped_; }
    // The track whose event comes next, -1 when all are done. Tracks has
    // .done and .time for each track; the scan stops at the first track
    // at tick now, as nothing lies before it.
    template <class Tracks>
    int next(const Tracks &tracks, uint32_t now) const
    {
        if (wrapped_)
            return scan(tracks, now);
        return tree_[1] == notavo::nokey ? -1 : int(notavo::keyindex(tree_[1]));
    }
    template <class Tracks>
    static int scan(const Tracks &tracks, uint32_t now)
    {
        int best = -1;
        for (size_t i = 0; i < tracks.size(); ++i) {
            const auto &c = tracks[i];
            if (c.done || (best >= 0 && c.time >= tracks[size_t(best)].time))
                continue;
            best = int(i);
            if (c.time == now)
                break;
        }
        return best;
    }

    // Every node is the lesser of its children; the places past the
    // tracks (and the pad) are nokey.
    bool holds() const;

private:
    NOTAVO_INLINE void rebuildabove(size_t a, size_t b)
    {
        uint64_t *tree = tree_.data();
        while (a > 1) {
            a >>= 1;
            b >>= 1;
            for (size_t k = a; k <= b; ++k) {
                const uint64_t x = tree[2 * k], y = tree[2 * k + 1];
                tree[k] = x < y ? x : y;
            }
        }
    }

    std::vector<uint64_t> tree_; // leaves from leaves_ on, a done track's nokey, then pad
    size_t leaves_ = 1;          // a power of 2, at least the track count
    size_t tracks_ = 0;
    bool wrapped_ = false;
};

#endif
