// Fills a prediction table from one set of block kernels, as the plain and
// SSE4.1 versions of the exact mode both do.
#pragma once

#include <utility>

#include "mpeg/video/dsp.h"

namespace quon {

// Kernels::Single<Kind, Residual> and Kernels::Bidirectional<ForwardKind,
// BackwardKind, Residual> for every half-pel case.
template <typename Kernels>
class CExactBlockTable {
public:
    // The exact mode has no 16 x 16 kernels: its macroblocks go block by block.
    static void Fill(CPredictionKernels* k) {
        FillKinds(k, std::make_integer_sequence<int32_t, 4>{});
        for (int32_t forward = 0; forward < 4; ++forward) {
            k->singleLuma[forward] = nullptr;
            for (auto& kernel : k->bidirectionalLuma[forward])
                kernel = nullptr;
        }
    }

private:
    template <int32_t... Kinds>
    static void FillKinds(CPredictionKernels* k, std::integer_sequence<int32_t, Kinds...> kinds) {
        ((k->single[Kinds][0] = Kernels::template Single<Kinds, false>,
          k->single[Kinds][1] = Kernels::template Single<Kinds, true>, FillBackward<Kinds>(k, kinds)),
         ...);
    }

    template <int32_t Forward, int32_t... Kinds>
    static void FillBackward(CPredictionKernels* k, std::integer_sequence<int32_t, Kinds...>) {
        ((k->bidirectional[Forward][Kinds][0] = Kernels::template Bidirectional<Forward, Kinds, false>,
          k->bidirectional[Forward][Kinds][1] = Kernels::template Bidirectional<Forward, Kinds, true>),
         ...);
    }
};

}  // namespace quon
