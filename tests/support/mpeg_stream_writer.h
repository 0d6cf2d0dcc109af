// Hand-made MPEG-1 system streams and video elementary streams for tests:
// pack and system headers, packets with the optional header fields, and the
// sequence, group, picture and slice headers of the video layer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/bit_writer.h"

namespace kelvra_test {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes* to, const Bytes& bytes) {
    to->insert(to->end(), bytes.begin(), bytes.end());
}

// A 12-byte pack header with a zero SCR and a mux rate of 1.
inline Bytes PackHeader() {
    return {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x03};
}

struct SystemStreamEntry {
    uint8_t streamId;
    bool scale1024;      // STD_buffer_bound_scale
    uint16_t sizeBound;  // 13 bits
};

inline Bytes SystemHeader(const std::vector<SystemStreamEntry>& entries) {
    const uint32_t length = 6 + 3 * static_cast<uint32_t>(entries.size());
    Bytes out = {0x00, 0x00, 0x01, 0xBB, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                 // rate bound, audio bound / fixed / CSPS, locks / video bound, reserved
                 0x80, 0x00, 0x01, 0x04, 0xE1, 0xFF};
    for (const SystemStreamEntry& e : entries) {
        out.push_back(e.streamId);
        out.push_back(static_cast<uint8_t>(0xC0 | (e.scale1024 ? 0x20 : 0) | ((e.sizeBound >> 8) & 0x1F)));
        out.push_back(static_cast<uint8_t>(e.sizeBound));
    }
    return out;
}

inline Bytes SystemHeaderFor(const std::vector<uint8_t>& streamIds) {
    std::vector<SystemStreamEntry> entries;
    for (uint8_t id : streamIds)
        entries.push_back({id, id >= 0xE0 && id <= 0xEF, 46});
    return SystemHeader(entries);
}

struct PacketHeaderFields {
    int stuffing = 0;        // 0xFF bytes
    bool stdBuffer = false;  // STD_buffer_scale and STD_buffer_size
    int timeStamps = 0;      // 0 none, 1 PTS, 2 PTS and DTS
};

// The bytes between packet_length and the payload.
inline Bytes PacketHeaderBytes(const PacketHeaderFields& fields) {
    Bytes out(static_cast<size_t>(fields.stuffing), 0xFF);
    if (fields.stdBuffer)
        Append(&out, {0x60, 0x2E});
    if (fields.timeStamps == 1)
        Append(&out, {0x21, 0x00, 0x01, 0x00, 0x01});
    else if (fields.timeStamps == 2)
        Append(&out, {0x31, 0x00, 0x01, 0x00, 0x01, 0x11, 0x00, 0x01, 0x00, 0x01});
    else
        out.push_back(0x0F);
    return out;
}

// A packet whose packet_length is given as is, followed by exactly that many body bytes.
inline Bytes RawPacket(uint8_t streamId, const Bytes& body) {
    Bytes out = {0x00,
                 0x00,
                 0x01,
                 streamId,
                 static_cast<uint8_t>(body.size() >> 8),
                 static_cast<uint8_t>(body.size())};
    Append(&out, body);
    return out;
}

inline Bytes Packet(uint8_t streamId, const Bytes& payload, const PacketHeaderFields& fields = {}) {
    Bytes body = PacketHeaderBytes(fields);
    Append(&body, payload);
    return RawPacket(streamId, body);
}

inline Bytes EndCode() {
    return {0x00, 0x00, 0x01, 0xB9};
}

// Pack and system header (one video stream 0xE0), the elementary stream cut
// into video packets of at most `chunk` payload bytes, one pack each, and the end code.
inline Bytes WrapVideo(const Bytes& elementary, size_t chunk = 2000) {
    Bytes out = PackHeader();
    Append(&out, SystemHeaderFor({0xE0}));
    for (size_t at = 0; at < elementary.size(); at += chunk) {
        if (at != 0)
            Append(&out, PackHeader());
        const size_t n = std::min(chunk, elementary.size() - at);
        Append(&out, Packet(0xE0, Bytes(elementary.begin() + static_cast<long>(at),
                                        elementary.begin() + static_cast<long>(at + n))));
    }
    Append(&out, EndCode());
    return out;
}

// Video layer (ISO/IEC 11172-2 2.4.2).
struct SequenceHeaderFields {
    uint32_t width = 64;
    uint32_t height = 48;
    uint32_t aspect = 1;
    uint32_t rateCode = 3;
    uint32_t bitRate = 0x3FFFF;
    uint32_t vbvBufferSize = 20;
    bool constrained = false;
    const uint8_t* intraMatrix = nullptr;     // 64 bytes in transmission (zigzag) order
    const uint8_t* nonIntraMatrix = nullptr;  // likewise
};

inline void WriteSequenceHeader(BitWriter* w, const SequenceHeaderFields& f) {
    w->StartCode(0xB3).Bits(f.width, 12).Bits(f.height, 12).Bits(f.aspect, 4).Bits(f.rateCode, 4);
    w->Bits(f.bitRate, 18).Bits(1, 1).Bits(f.vbvBufferSize, 10).Bits(f.constrained ? 1 : 0, 1);
    for (const uint8_t* matrix : {f.intraMatrix, f.nonIntraMatrix}) {
        w->Bits(matrix != nullptr ? 1 : 0, 1);
        if (matrix != nullptr)
            for (int k = 0; k < 64; ++k)
                w->Byte(matrix[k]);
    }
}

struct GroupFields {
    bool dropFrame = false;
    uint32_t hours = 0, minutes = 0, seconds = 0, pictures = 0;
    bool closed = true;
    bool brokenLink = false;
};

inline void WriteGroup(BitWriter* w, const GroupFields& g = {}) {
    w->StartCode(0xB8).Bits(g.dropFrame, 1).Bits(g.hours, 5).Bits(g.minutes, 6).Bits(1, 1);
    w->Bits(g.seconds, 6).Bits(g.pictures, 6).Bits(g.closed, 1).Bits(g.brokenLink, 1);
}

// Coding types: 1 I, 2 P, 3 B, 4 D.
inline void WritePicture(BitWriter* w, uint32_t temporalReference, uint32_t type, uint32_t forwardFCode = 1,
                         uint32_t backwardFCode = 1, uint32_t vbvDelay = 0xFFFF) {
    w->StartCode(0x00).Bits(temporalReference, 10).Bits(type, 3).Bits(vbvDelay, 16);
    if (type == 2 || type == 3)
        w->Bits(0, 1).Bits(forwardFCode, 3);
    if (type == 3)
        w->Bits(0, 1).Bits(backwardFCode, 3);
    w->Bits(0, 1);  // extra_bit_picture
}

// A slice header without macroblocks: the next start code follows at once,
// so no macroblock is decoded whatever the macroblock layer does.
inline void WriteEmptySlice(BitWriter* w, uint32_t verticalPosition = 1, uint32_t quantiser = 8) {
    w->StartCode(static_cast<uint8_t>(verticalPosition)).Bits(quantiser, 5).Bits(0, 1);
}

// `count` intra macroblocks of 30 bits (34 in P and B pictures, of coding
// type `type`), each at the next address: every DC size 0 and an end of
// block. Their pixels do not matter, only where they end.
inline void WriteFlatIntraMacroblocks(BitWriter* w, int count, uint32_t type = 1) {
    for (int i = 0; i < count; ++i) {
        w->Bits(1, 1);  // address increment 1
        if (type == 1)
            w->Bits(1, 1);
        else
            w->Bits(0b00011, 5);
        for (int b = 0; b < 4; ++b)
            w->Bits(0b100, 3).Bits(0b10, 2);
        for (int b = 0; b < 2; ++b)
            w->Bits(0b00, 2).Bits(0b10, 2);
    }
}

// An I, P or B picture (with one slice) per entry of `order`, given as
// {temporal reference, type}, after a sequence header and a group. The slice
// is empty, or holds `macroblocks` flat intra macroblocks (all 12 of the
// default size make whole pictures).
struct CodedPicture {
    uint32_t temporalReference;
    uint32_t type;
};

inline Bytes VideoSequence(const std::vector<CodedPicture>& order, const SequenceHeaderFields& sequence = {},
                           bool endCode = true, int macroblocks = 0) {
    BitWriter w;
    WriteSequenceHeader(&w, sequence);
    WriteGroup(&w, GroupFields{.closed = false});
    for (const CodedPicture& p : order) {
        WritePicture(&w, p.temporalReference, p.type);
        WriteEmptySlice(&w);
        WriteFlatIntraMacroblocks(&w, macroblocks, p.type);
    }
    if (endCode)
        w.StartCode(0xB7);
    return w.Take();
}

}  // namespace kelvra_test
