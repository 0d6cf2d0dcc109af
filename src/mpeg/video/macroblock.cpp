// Slice and macroblock layer. Placeholder until the macroblock layer lands:
// every macroblock is reported as bad data, so the decode step drops each
// slice and pictures keep whatever their buffers held.
#include "mpeg/video/decoder.h"

namespace quon {

void CMpeg1VideoDecoder::BuildMacroblockTables() {
    for (VlcEntry& e : addressIncrementTable)
        e = {-1, 0};
    for (VlcEntry& e : motionCodeTable)
        e = {-1, 0};
    for (MacroblockTypeEntry& e : pTypeTable)
        e = {};
    for (MacroblockTypeEntry& e : bTypeTable)
        e = {};
}

int32_t CMpeg1VideoDecoder::DecodeMacroblock() {
    return -1;
}

}  // namespace quon
