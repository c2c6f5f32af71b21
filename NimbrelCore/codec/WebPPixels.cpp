// Text hidden in a still WebP's lossless samples (a VP8L image, or the ALPH plane of a lossy one):
// libwebp decodes only the leading pixels to look, and a clean copy's chunk is encoded anew,
// losslessly, with the hidden text erased.
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "ByteView.h"
#include "Limits.h"
#include "analysis/HiddenText.h"
#include "containers/Containers.h"

namespace NimbrelEngine {

namespace {

constexpr std::int64_t chunkHeaderBytes = 8;
// A VP8L bitstream opens with its signature byte and 32 bits of size, alpha hint and version; an
// ALPH chunk holds the image stream that follows them.
constexpr std::int64_t losslessHeaderBytes = 5;
// The ALPH header byte for an unfiltered, losslessly compressed plane without pre-processing.
constexpr std::uint8_t losslessAlpha = 1;

struct Image {
    PixelShape shape;
    std::optional<std::size_t> lossless;  // the VP8L part
    std::optional<std::size_t> alpha;     // the ALPH part beside a lossy VP8 image
};

std::optional<Image> imageOf(const std::vector<Part>& parts, ByteSpan file) {
    Image image;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].name == "ANMF") return std::nullopt;  // frames of an animation are not looked into
        if (parts[i].name == "VP8L") image.lossless = i;
        if (parts[i].name == "ALPH") image.alpha = i;
    }
    if (image.lossless) image.alpha.reset();
    if (!image.lossless && !image.alpha) return std::nullopt;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK || features.has_animation)
        return std::nullopt;
    image.shape = {features.width, features.height, features.has_alpha != 0, image.lossless.has_value()};
    return image;
}

struct Decoded {
    WebPDecoderConfig config;
    Decoded() { WebPInitDecoderConfig(&config); }
    ~Decoded() { WebPFreeDecBuffer(&config.output); }
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;
    const WebPRGBABuffer& rgba() const { return config.output.u.RGBA; }
    std::uint8_t* pixel(std::int64_t x, std::int64_t y) const {
        return rgba().rgba + y * rgba().stride + x * 4;
    }
};

// RGBA samples of the image's top-left `width` x `height` pixels; false when they cannot be decoded.
bool decode(ByteSpan file, std::int64_t width, std::int64_t height, Decoded& out) {
    WebPDecoderConfig& config = out.config;
    config.output.colorspace = MODE_RGBA;
    config.options.use_cropping = 1;
    config.options.crop_left = 0;
    config.options.crop_top = 0;
    config.options.crop_width = static_cast<int>(width);
    config.options.crop_height = static_cast<int>(height);
    const VP8StatusCode status = WebPDecode(file.data(), file.size(), &config);
    if (status == VP8_STATUS_OUT_OF_MEMORY) throw std::bad_alloc();
    return status == VP8_STATUS_OK;
}

std::optional<Bytes> leadingSamples(ByteSpan file, const PixelShape& shape, std::int64_t pixels) {
    const std::int64_t height = shape.height;
    Decoded decoded;
    if (!decode(file, (pixels + height - 1) / height, std::min(pixels, height), decoded)) return std::nullopt;
    Bytes out(static_cast<std::size_t>(pixels * bytesPerSampledPixel));
    for (std::int64_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = decoded.pixel(i / height, i % height);
        std::copy(p, p + bytesPerSampledPixel, out.begin() + i * bytesPerSampledPixel);
    }
    return out;
}

std::optional<HiddenText> hiddenText(ByteSpan file, const Image& image) {
    return findHiddenText(image.shape, [&](std::int64_t pixels) { return leadingSamples(file, image.shape, pixels); });
}

struct PictureFree {
    void operator()(WebPPicture* p) const { WebPPictureFree(p); }
};
struct WriterFree {
    void operator()(WebPMemoryWriter* w) const { WebPMemoryWriterClear(w); }
};

// The payload of the VP8L chunk of a lossless WebP encoding of the picture.
Bytes encodeLossless(WebPPicture& picture) {
    WebPConfig config;
    if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, 2)) throw std::logic_error("libwebp refused its own preset");
    config.exact = 1;  // colour under transparent pixels is kept too
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    const std::unique_ptr<WebPMemoryWriter, WriterFree> written(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    if (!WebPEncode(&config, &picture)) {
        if (picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
        throw std::logic_error("libwebp could not encode a picture it decoded");
    }
    // libwebp's own file, walked as any other: its one VP8L chunk holds the image.
    const ByteSpan riff(writer.mem, writer.size);
    for (const Part& part : readWebPParts(riff))
        if (part.name == "VP8L")
            return Bytes(riff.begin() + part.range.lower + chunkHeaderBytes,
                         riff.begin() + part.range.lower + chunkHeaderBytes + *ByteView(riff).u32le(part.range.lower + 4));
    throw std::logic_error("libwebp wrote no lossless image");
}

Bytes rewrittenChunk(ByteSpan file, const Image& image, const HiddenText& hidden) {
    const std::int64_t width = image.shape.width, height = image.shape.height;
    Decoded decoded;
    if (!decode(file, width, height, decoded)) throw ImageError(ImageError::invalid);
    for (std::int64_t i = 0; i < hidden.pixels; ++i) {
        std::uint8_t* p = decoded.pixel(i / height, i % height);
        if (hidden.channels == HiddenChannels::alpha) p[3] = erasedAlpha(p[3]);
        else std::transform(p, p + 3, p, erasedColour);
    }

    WebPPicture picture;
    if (!WebPPictureInit(&picture)) throw std::logic_error("libwebp version mismatch");
    const std::unique_ptr<WebPPicture, PictureFree> owned(&picture);
    picture.use_argb = 1;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    if (image.lossless) {
        if (!WebPPictureImportRGBA(&picture, decoded.rgba().rgba, decoded.rgba().stride)) throw std::bad_alloc();
        return webpChunk("VP8L", encodeLossless(picture));
    }
    // The alpha plane alone, as the green samples of an opaque picture: how an ALPH chunk stores it.
    if (!WebPPictureAlloc(&picture)) throw std::bad_alloc();
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            picture.argb[y * picture.argb_stride + x] = 0xFF000000u | (std::uint32_t{decoded.pixel(x, y)[3]} << 8);
    const Bytes stream = encodeLossless(picture);
    Bytes payload{losslessAlpha};
    payload.insert(payload.end(), stream.begin() + losslessHeaderBytes, stream.end());
    return webpChunk("ALPH", payload);
}

}  // namespace

void markWebPHiddenText(std::vector<Part>& parts, ByteSpan file) {
    const auto image = imageOf(parts, file);
    if (!image) return;
    const auto hidden = hiddenText(file, *image);
    if (!hidden) return;
    parts[image->lossless ? *image->lossless : *image->alpha].risks.merge(hidden->risks);
}

std::vector<std::optional<Bytes>> eraseWebPHiddenText(const std::vector<Part>& parts, ByteSpan file) {
    const auto image = imageOf(parts, file);
    if (!image) return {};
    const auto hidden = hiddenText(file, *image);
    if (!hidden) return {};
    if (image->shape.width * image->shape.height > limits::hiddenTextPixels) throw ImageError(ImageError::large);
    std::vector<std::optional<Bytes>> replaced(parts.size());
    replaced[image->lossless ? *image->lossless : *image->alpha] = rewrittenChunk(file, *image, *hidden);
    return replaced;
}

}  // namespace NimbrelEngine
