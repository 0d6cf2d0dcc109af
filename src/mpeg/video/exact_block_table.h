// Fills a prediction table from one set of block kernels, as the plain and
// SSE4.1 versions of the exact mode both do.
#pragma once

#include <utility>

#include "mpeg/video/dsp.h"

namespace quon {

// Kernels::Single<Kind, Residual>, Kernels::Bidirectional<ForwardKind,
// BackwardKind, Residual> and the 16 x 16 Kernels::SingleLuma<Kind> and
// Kernels::BidirectionalLuma<ForwardKind, BackwardKind> for every half-pel case.
template <typename Kernels>
class CExactBlockTable {
public:
    static void Fill(CPredictionKernels* k) { FillKinds(k, std::make_integer_sequence<int32_t, 4>{}); }

private:
    template <int32_t... Kinds>
    static void FillKinds(CPredictionKernels* k, std::integer_sequence<int32_t, Kinds...> kinds) {
        ((k->single[Kinds][0] = Kernels::template Single<Kinds, false>,
          k->single[Kinds][1] = Kernels::template Single<Kinds, true>,
          k->singleLuma[Kinds] = Kernels::template SingleLuma<Kinds>, FillBackward<Kinds>(k, kinds)),
         ...);
    }

    template <int32_t Forward, int32_t... Kinds>
    static void FillBackward(CPredictionKernels* k, std::integer_sequence<int32_t, Kinds...>) {
        ((k->bidirectional[Forward][Kinds][0] = Kernels::template Bidirectional<Forward, Kinds, false>,
          k->bidirectional[Forward][Kinds][1] = Kernels::template Bidirectional<Forward, Kinds, true>,
          k->bidirectionalLuma[Forward][Kinds] = Kernels::template BidirectionalLuma<Forward, Kinds>),
         ...);
    }
};

}  // namespace quon
