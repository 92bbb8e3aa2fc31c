// Walking the set bits of a slot set quickly, a 64-bit word at a time.
#pragma once

#include "quillorn/block.h"

#include <bit>
#include <bitset>
#include <cstdint>

namespace quillorn {

// Calls f(i) for every set bit i of `bits`, in ascending order.
template <typename F>
void forEachSetBit(const std::bitset<kMaxBlocks>& bits, F&& f) {
    static_assert(kMaxBlocks % 64 == 0);
    const std::bitset<kMaxBlocks> lowWord(~uint64_t{0});
    for (int w = 0; w < kMaxBlocks / 64; ++w) {
        uint64_t word = ((bits >> (64 * w)) & lowWord).to_ullong();
        while (word != 0) {
            f(64 * w + std::countr_zero(word));
            word &= word - 1;
        }
    }
}

} // namespace quillorn
