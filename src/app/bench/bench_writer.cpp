/*
 * Turns decoded pictures into checksum lines and a raw video stream, both over the same cropped
 * bytes. The size must be known before a picture is hashed; the headers then go out once, ahead of
 * the first picture. Hashing changes nothing in the writer and may run on several threads, while
 * emitting advances the frame count and must be done by one caller at a time, in picture order. A
 * simple caller gets both steps in one call.
 */
#include "app/bench/bench_writer.h"

#include <openssl/evp.h>

#include <cinttypes>
#include <new>

namespace quon {

namespace {

// Fetched once: a fetch per picture would look the algorithm up each time.
const EVP_MD* Md5Algorithm() {
    // Initialisation of a local static is thread-safe, so several workers may make the first call
    // at once. The algorithm is kept for the life of the process.
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return algorithm;
}

}  // namespace

CFrameHasher::CFrameHasher() : context(EVP_MD_CTX_new()) {
    if (context == nullptr)
        throw std::bad_alloc();
}

CFrameHasher::~CFrameHasher() {
    EVP_MD_CTX_free(context);
}

void CFrameHasher::Begin() {
    // Starting again on the same context lets one hasher serve picture after picture without a new
    // allocation.
    EVP_DigestInit_ex2(context, Md5Algorithm(), nullptr);
}

void CFrameHasher::Update(const uint8_t* data, size_t size) {
    EVP_DigestUpdate(context, data, size);
}

std::string CFrameHasher::FinalHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context, digest, &size);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first, so the byte 0xa7 becomes "a7".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

CFrameWriter::CFrameWriter(CBenchOutput* md5Out, CBenchOutput* y4mOut) : md5Out(md5Out), y4mOut(y4mOut) {}

void CFrameWriter::SetPictureSize(uint32_t pictureWidth, uint32_t pictureHeight) {
    // Once a picture has been counted the size is fixed, because the headers already state it.
    if (frames == 0) {
        width = pictureWidth;
        height = pictureHeight;
    }
}

void CFrameWriter::SetFrameRate(CFrameRate frameRate) {
    // A rate with a zero in it is ignored and the earlier one stays, so the headers never state a
    // division by zero.
    if (frameRate.numerator != 0 && frameRate.denominator != 0)
        rate = frameRate;
}

void CFrameWriter::SizeFrom(const CConstFrameView& picture) {
    // Not `frames`: a worker may be counting while the decode thread asks.
    if (width == 0 || height == 0) {
        width = picture.width;
        height = picture.height;
    }
}

bool CFrameWriter::Failed() const {
    return (md5Out != nullptr && md5Out->Failed()) || (y4mOut != nullptr && y4mOut->Failed());
}

void CFrameWriter::WriteHeaders() {
    // The checksum header states a time base, the inverse of the rate: 25/1 appears there as 1/25
    // and in the Y4M header as F25:1.
    const uint32_t numerator = rate.numerator, denominator = rate.denominator;
    headersWritten = true;
    // As ffmpeg writes them: an unknown aspect is 0/1 here and 0:0 in Y4M.
    const CSampleAspect aspect = format.sampleAspect;
    const bool aspectKnown = aspect.numerator != 0 && aspect.denominator != 0;
    if (md5Out != nullptr) {
        md5Out->Print(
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
        // A value past the end of the table falls back to entry 0; the field order and range below
        // are guarded in the same way.
        const auto* siting = kSiting[format.chromaSiting <= kChromaTopLeft ? format.chromaSiting : 0];
        y4mOut->Print("YUV4MPEG2 W%u H%u F%u:%u I%c A%u:%u C420%s XYSCSS=420%s%s\n", width, height, numerator,
                      denominator, kFields[format.fieldOrder <= kBottomFieldFirst ? format.fieldOrder : 0],
                      aspectKnown ? aspect.numerator : 0, aspectKnown ? aspect.denominator : 0, siting[0],
                      siting[1], kRange[format.range <= kRangeFull ? format.range : 0]);
    }
}

template <typename Consumer>
void CFrameWriter::ForEachRun(const CConstFrameView& picture, std::vector<uint8_t>* copy,
                              Consumer consume) const {
    const uint32_t chromaWidth = (width + 1) / 2;
    const uint32_t chromaHeight = (height + 1) / 2;
    // Chroma is checked on its own because an odd size rounds up. A 175 wide crop needs 88 chroma
    // columns: a 176 wide frame has them, a 175 wide one gives only 87 and takes the copying path.
    const bool covers = picture.width >= width && picture.height >= height &&
                        picture.width / 2 >= chromaWidth && picture.height / 2 >= chromaHeight;
    if (!covers) {
        // What the frame lacks is written as zeros, as CropToYuv420 fills it.
        CropToYuv420(picture, width, height, copy);
        consume(copy->data(), copy->size());
        return;
    }
    auto plane = [&](const uint8_t* from, int32_t pitch, uint32_t columns, uint32_t rows) {
        // Without padding between rows the plane is one block and goes out in a single call;
        // otherwise the padding has to be skipped row by row.
        if (uint32_t(pitch) == columns) {
            consume(from, size_t(columns) * rows);
            return;
        }
        for (uint32_t r = 0; r < rows; ++r)
            consume(from + size_t(r) * size_t(pitch), columns);
    };
    plane(picture.y, picture.yPitch, width, height);
    plane(picture.cb, picture.chromaPitch, chromaWidth, chromaHeight);
    plane(picture.cr, picture.chromaPitch, chromaWidth, chromaHeight);
}

std::string CFrameWriter::Hash(const CConstFrameView& picture, CFrameHasher* with) const {
    if (md5Out == nullptr)
        return {};
    // A local buffer, not the `scratch` member: several threads may be in here at once, while Emit
    // has the member to itself.
    std::vector<uint8_t> copy;
    with->Begin();
    ForEachRun(picture, &copy, [with](const uint8_t* data, size_t size) { with->Update(data, size); });
    return with->FinalHex();
}

void CFrameWriter::Emit(const CConstFrameView& picture, const std::string& md5) {
    if (limit >= 0 && int64_t(frames) >= limit)
        return;
    if (!HasOutputs()) {
        // Only the count, so that timing runs measure the decoder.
        ++frames;
        return;
    }
    if (!headersWritten)
        WriteHeaders();
    // Numbering goes on from the first index: with 100 set there, three pictures get 100, 101 and
    // 102. Both outputs count the picture once.
    const uint64_t index = firstIndex + frames++;
    if (md5Out != nullptr) {
        md5Out->Print("0, %10" PRIu64 ", %10" PRIu64 ", %8d, %8zu, %s\n", index, index, 1,
                      Yuv420Size(width, height), md5.c_str());
    }
    if (y4mOut != nullptr) {
        y4mOut->Write("FRAME\n", 6);
        ForEachRun(picture, &scratch,
                   [this](const uint8_t* data, size_t size) { y4mOut->Write(data, size); });
    }
}

void CFrameWriter::Write(const CConstFrameView& picture) {
    if ((limit >= 0 && int64_t(frames) >= limit) || Failed())
        return;
    // The size has to come before the hash, which crops to it.
    SizeFrom(picture);
    Emit(picture, Hash(picture, &hasher));
}

void CFrameWriter::Finish() {
    // Without a size there is nothing to state, so a run that never learned one leaves its outputs
    // empty.
    if (!headersWritten && width != 0 && height != 0)
        WriteHeaders();
}

}  // namespace quon
