/*
 * Turns pictures into checksum lines and a raw video stream, two outputs fed from the same cropped
 * bytes so that they describe identical data. Write crops a picture into a reused buffer, puts out
 * the headers if they are still due, then emits the bytes under a running index. Size, rate and
 * format have to be set before the first picture, since the headers are written once and state
 * what is known then. Finish covers a run that had no picture.
 */
#include "app/bench_writer.h"

#include <cinttypes>

#include "base/md5.h"

namespace quon {

CFrameWriter::CFrameWriter(std::FILE* md5Out, std::FILE* y4mOut) : md5Out(md5Out), y4mOut(y4mOut) {}

void CFrameWriter::SetPictureSize(uint32_t pictureWidth, uint32_t pictureHeight) {
    // Once a picture has been counted the size is fixed, so the frames of one run all match the
    // dimensions in the headers.
    if (frames == 0) {
        width = pictureWidth;
        height = pictureHeight;
    }
}

void CFrameWriter::SetFrameRate(CFrameRate frameRate) {
    // A rate with a zero in either part is ignored and the previous one stays, so the headers
    // never state a zero time base.
    if (frameRate.numerator != 0 && frameRate.denominator != 0)
        rate = frameRate;
}

void CFrameWriter::WriteHeaders() {
    // The time base is the inverse of the rate: 25/1 gives "#tb 0: 1/25" in the checksum header
    // and "F25:1" in the Y4M one.
    const uint32_t numerator = rate.numerator, denominator = rate.denominator;
    headersWritten = true;
    // As ffmpeg writes them: an unknown aspect is 0/1 here and 0:0 in Y4M.
    const CSampleAspect aspect = format.sampleAspect;
    const bool aspectKnown = aspect.numerator != 0 && aspect.denominator != 0;
    if (md5Out != nullptr) {
        std::fprintf(md5Out,
                     "#format: frame checksums\n#version: 2\n#hash: MD5\n#software: kelvra-bench\n"
                     "#tb 0: %u/%u\n#media_type 0: video\n#codec_id 0: rawvideo\n#dimensions 0: %ux%u\n"
                     "#sar 0: %u/%u\n#stream#, dts,        pts, duration,     size, hash\n",
                     denominator, numerator, width, height, aspectKnown ? aspect.numerator : 0,
                     aspectKnown ? aspect.denominator : 1);
    }
    if (y4mOut != nullptr) {
        static constexpr const char* kSiting[][2] = {
            {"jpeg", "JPEG"}, {"mpeg2", "MPEG2"}, {"paldv", "PALDV"}};
        static constexpr char kFields[] = {'p', 't', 'b'};
        static constexpr const char* kRange[] = {"", " XCOLORRANGE=LIMITED", " XCOLORRANGE=FULL"};
        // A value beyond the table falls back to entry 0 here, as do fields and range below, so an
        // unexpected value cannot index past the end.
        const auto* siting = kSiting[format.chromaSiting <= kChromaTopLeft ? format.chromaSiting : 0];
        std::fprintf(y4mOut, "YUV4MPEG2 W%u H%u F%u:%u I%c A%u:%u C420%s XYSCSS=420%s%s\n", width, height,
                     numerator, denominator,
                     kFields[format.fieldOrder <= kBottomFieldFirst ? format.fieldOrder : 0],
                     aspectKnown ? aspect.numerator : 0, aspectKnown ? aspect.denominator : 0, siting[0],
                     siting[1], kRange[format.range <= kRangeFull ? format.range : 0]);
    }
}

void CFrameWriter::Emit(const std::vector<uint8_t>& bytes, uint64_t index) {
    if (md5Out != nullptr) {
        CMd5 md5;
        // The hash covers the picture bytes alone, not the FRAME marker that goes to the Y4M
        // output.
        md5.Update(bytes.data(), bytes.size());
        const std::string hex = md5.FinalHex();
        std::fprintf(md5Out, "0, %10" PRIu64 ", %10" PRIu64 ", %8d, %8zu, %s\n", index, index, 1,
                     bytes.size(), hex.c_str());
    }
    if (y4mOut != nullptr) {
        std::fputs("FRAME\n", y4mOut);
        std::fwrite(bytes.data(), 1, bytes.size(), y4mOut);
    }
}

void CFrameWriter::Write(const CConstFrameView& picture) {
    if (limit >= 0 && int64_t(frames) >= limit)
        return;
    if (frames == 0 && (width == 0 || height == 0)) {
        width = picture.width;
        height = picture.height;
    }
    // Nothing to write: only the count, so that timing runs measure the decoder.
    if (md5Out == nullptr && y4mOut == nullptr) {
        ++frames;
        return;
    }
    CropToYuv420(picture, width, height, &cropped);
    if (!headersWritten)
        WriteHeaders();
    // The index is the count before this picture, so the first line carries 0 for both dts and
    // pts.
    Emit(cropped, frames++);
}

void CFrameWriter::Finish() {
    // With no size known there is nothing valid to state, and the outputs stay empty.
    if (!headersWritten && width != 0 && height != 0)
        WriteHeaders();
}

}  // namespace quon
