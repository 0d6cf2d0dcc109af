// What the Ogg Theora source keeps of libogg, libtheora and libvorbis: their
// state, and libtheora's stripe callback, which needs their types. Only the
// source's own files include this.
#pragma once

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <vorbis/codec.h>

#include "ogg/theora_source.h"

namespace quon {

struct COggTheoraSource::CLibraries {
    ogg_sync_state sync;
    ogg_page page;
    ogg_stream_state vorbisStream;
    ogg_stream_state theoraStream;
    ogg_packet packet;
    th_info theoraInfo;
    th_comment theoraComment;
    th_setup_info* setupInfo = nullptr;
    th_dec_ctx* decoder = nullptr;
    vorbis_info vorbisInfo;
    vorbis_dsp_state vorbisDsp;
    vorbis_block vorbisBlock;
    vorbis_comment vorbisComment;

    // libtheora's stripe callback; `context` is the source.
    static void OnStripeDecoded(void* context, th_ycbcr_buffer buffer, int firstRow, int endRow);
    // Copies the picture rows that fragment rows [firstRow, endRow) complete
    // into the source's locked frame, subsampling 4:2:2 and 4:4:4 chroma to 4:2:0.
    static void CopyStripe(COggTheoraSource& self, int firstRow, th_ycbcr_buffer buffer, int endRow);
};

}  // namespace quon
