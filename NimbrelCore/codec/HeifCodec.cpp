// HEIC, HEIF and AVIF through libheif: top-level images, Exif and XMP items, decoding.
#include <libheif/heif.h>

#include <climits>
#include <cstring>
#include <map>

#include "ByteView.h"
#include "Limits.h"
#include "codec/CodecParts.h"

namespace NimbrelEngine::codec {

namespace {

struct HandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;

// Matches are exact and case-sensitive. A brand in neither group, such as the generic "mif1",
// falls through to the HEIF type, so every brand gets some answer.
std::string typeFromBrand(std::string_view brand) {
    static constexpr std::string_view heic[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs"};
    for (auto b : heic)
        if (brand == b) return std::string(typeHEIC);
    if (brand == "avif" || brand == "avis") return std::string(typeAVIF);
    return std::string(typeHEIF);
}

// An Exif item starts with a 32-bit big-endian offset from its fifth byte to the TIFF header.
ByteSpan tiffInExifItem(ByteView item) {
    // With the usual offset of 6, "Exif\0\0" fills bytes 4 to 9 and the TIFF header starts at byte
    // 10. An offset of 0 puts the header at byte 4. The sum is done in 64 bits, so an offset near
    // 2^32 cannot wrap back into the item. An offset that leads to neither "II" nor "MM" falls
    // through to the check below.
    const auto offset = item.u32be(0);
    if (offset) {
        if (auto tiff = item.from(4 + std::int64_t(*offset)))
            if (tiff->matches(0, "II") || tiff->matches(0, "MM")) return tiff->span();
    }
    // Writers that put "Exif\0\0" before the header but count the offset as 0.
    if (auto tiff = item.from(10); tiff && item.matches(4, std::string_view("Exif\0\0", 6))) return tiff->span();
    return {};
}

// Little-endian samples of `bits` significant bits become host-order 16-bit samples spanning the
// full range: the bits are repeated below themselves, so v is v16 >> (16 - bits) again.
void widenSamples(std::uint8_t* plane, int stride, int samplesPerRow, int height, int bits) {
    // Works in place and needs `bits` from 8 to 16: below 8, the right shift by 2 * bits - 16
    // would be negative. decode() checks this range before calling.
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
        for (int i = 0; i < samplesPerRow; ++i) {
            std::uint8_t* at = row + 2 * i;
            // Assembled byte by byte, so the result does not depend on the host's byte order; the
            // mask drops anything stored above the significant bits.
            const unsigned v = (unsigned(at[1]) << 8 | at[0]) & ((1u << bits) - 1);
            // For 10 bits, 1023 becomes 65472 | 63 = 65535, so white stays full white, and 512
            // becomes 32768 | 32 = 32800, which gives 512 again when shifted right by 6. For 16
            // bits the value is unchanged.
            const auto wide = static_cast<std::uint16_t>(v << (16 - bits) | v >> (2 * bits - 16));
            std::memcpy(at, &wide, 2);
        }
    }
}

// Wraps one libheif context over bytes owned by the caller. open() fills ids_, and an image index
// is a position in that list; until open() succeeds the list is empty, so every index is refused.
// Handles are opened per call and released on return, while parsed Exif items stay cached for the
// life of the source.
class HeifSource final : public ImageSource {
public:
    explicit HeifSource(ByteSpan file) : bytes_(file), context_(heif_context_alloc()) {}
    ~HeifSource() override { heif_context_free(context_); }

    // False means the file cannot be read; a file over a resource limit throws ImageError large
    // instead.
    bool open() {
        if (!context_ || bytes_.size() > static_cast<std::size_t>(maxFileBytes)) return false;
        // Has to come before the read below, because libheif already copies metadata items while
        // it opens the file.
        checkHEIFItems(bytes_);
        // libheif keeps pointing into bytes_ after this call, which is why the file bytes must
        // outlive the source.
        if (heif_context_read_from_memory_without_copy(context_, bytes_.data(), bytes_.size(), nullptr).code !=
            heif_error_Ok)
            return false;
        const int n = heif_context_get_number_of_top_level_images(context_);
        if (n < 0) return false;
        if (n > limits::heifImages) throw ImageError(ImageError::large);
        // Sized for the announced count, then cut to the number of IDs really written, so no
        // unfilled ID can be opened. A file without images still opens, with a count of 0.
        ids_.resize(static_cast<std::size_t>(n));
        if (n > 0)
            ids_.resize(
                static_cast<std::size_t>(heif_context_get_list_of_top_level_image_IDs(context_, ids_.data(), n)));
        return true;
    }

    std::int64_t count() override { return static_cast<std::int64_t>(ids_.size()); }

    std::optional<std::string> typeIdentifier() override {
        const int length = static_cast<int>(std::min<std::size_t>(bytes_.size(), 64));
        const heif_brand2 brand = heif_read_main_brand(bytes_.data(), length);
        if (brand == 0) return std::nullopt;
        char fourcc[4] = {};
        heif_brand_to_fourcc(brand, fourcc);
        // The four characters have no terminating zero, so the length is given explicitly.
        return typeFromBrand(std::string_view(fourcc, 4));
    }

    // An index that cannot be opened gives empty properties. Width and height are those after
    // libheif's rotation and cropping, matching what decode() hands out, so no orientation is set.
    ImageProperties properties(std::int64_t index) override {
        ImageProperties p;
        const Handle handle = open(index);
        if (!handle) return p;
        if (const int w = heif_image_handle_get_width(handle.get()); w > 0) p.pixelWidth = w;
        if (const int h = heif_image_handle_get_height(handle.get()); h > 0) p.pixelHeight = h;
        for (const Item& item : metadata(handle.get(), "Exif", nullptr)) {
            if (!item.data) {
                // emplace keeps an existing group, so several unreadable items leave a single
                // entry under this key.
                p.groups.emplace(std::string(exifGroupKey) + std::string(notRead), unreadGroup("Exif"));
                continue;
            }
            // An item that describes several images is read once.
            auto cached = exifItems_.find(item.id);
            if (cached == exifItems_.end())
                cached = exifItems_.emplace(item.id, readExifMetadata(tiffInExifItem(ByteView(*item.data)), false)).first;
            const ExifMetadata& exif = cached->second;
            for (const auto& [key, group] : exif.groups) {
                // Entries are appended, so two Exif items that both carry a "{TIFF}" group end up
                // merged under that key.
                auto& entries = p.groups[key].entries;
                entries.insert(entries.end(), group.entries.begin(), group.entries.end());
            }
            // Items are read in order, so a later item's notice takes the place of an earlier one.
            if (exif.copyright) p.copyright = exif.copyright;
        }
        // Readable XMP is left to xmp(); only packets that could not be fetched are recorded here.
        for (const Item& item : metadata(handle.get(), "mime", "application/rdf+xml"))
            if (!item.data) p.groups.emplace("XMP" + std::string(notRead), unreadGroup("XMP"));
        return p;
    }

    // Joins the readable packets in item order with nothing between them. Returns nothing, not
    // empty bytes, when there is no readable packet.
    std::optional<Bytes> xmp(std::int64_t index) override {
        const Handle handle = open(index);
        if (!handle) return std::nullopt;
        std::optional<Bytes> joined;
        for (const Item& packet : metadata(handle.get(), "mime", "application/rdf+xml")) {
            if (!packet.data) continue;  // listed among the properties as not read
            if (!joined) joined.emplace();
            joined->insert(joined->end(), packet.data->begin(), packet.data->end());
        }
        return joined;
    }

    std::optional<DecodedImage> decode(std::int64_t index) override {
        const Handle handle = open(index);
        if (!handle) return std::nullopt;
        // Tests the declared size before any pixels are allocated; the size of the decoded plane
        // is tested again below.
        if (!withinPixelLimit(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get())))
            return std::nullopt;
        const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
        // Samples deeper than 8 bits are kept in 16-bit containers.
        const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
        heif_image* decoded = nullptr;
        // libaom decodes AV1 without writing to stderr (dav1d logs damaged streams there); an
        // image of another codec finds no "aom" decoder and falls back to the default one.
        heif_error error = decodeWith(handle.get(), alpha, deep, "aom", &decoded);
        // Only a missing decoder leads to the second attempt. Any other failure, such as damaged
        // data, is final.
        if (error.code == heif_error_Unsupported_feature && error.subcode == heif_suberror_Unsupported_codec)
            error = decodeWith(handle.get(), alpha, deep, nullptr, &decoded);
        if (error.code != heif_error_Ok || !decoded) {
            if (decoded) heif_image_release(decoded);
            return std::nullopt;
        }
        // Takes ownership before the checks below, so each early return frees the image. The
        // result shares it, which keeps `pixels` valid after this call.
        std::shared_ptr<heif_image> owner(decoded, heif_image_release);
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(decoded, heif_channel_interleaved, &stride);
        const int width = heif_image_get_width(decoded, heif_channel_interleaved);
        const int height = heif_image_get_height(decoded, heif_channel_interleaved);
        // The range is the number of significant bits, for example 10, not the 16 bits of the
        // container; widenSamples needs the former.
        const int bits = deep ? heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved) : 8;
        const int channels = alpha ? 4 : 3;
        const int pixelBytes = channels * (deep ? 2 : 1);
        // A row may be padded but never shorter than its pixels: 100 deep RGBA pixels need a
        // stride of at least 800 bytes.
        if (!plane || width < 1 || height < 1 || stride < width * pixelBytes || !withinPixelLimit(width, height) ||
            bits < 8 || bits > 16)
            return std::nullopt;
        if (deep) widenSamples(plane, stride, width * channels, height, bits);

        DecodedImage image;
        image.width = width;
        image.height = height;
        image.channels = channels;
        image.bitsPerSample = deep ? 16 : 8;
        image.pixelBytes = pixelBytes;
        image.alphaAssociated = heif_image_handle_is_premultiplied_alpha(handle.get()) != 0;
        image.stride = stride;
        image.pixels = plane;
        image.owner = owner;
        const auto profileType = heif_image_handle_get_color_profile_type(handle.get());
        // Both of these types hold ICC data; an nclx description has no ICC bytes to pass on.
        if (profileType == heif_color_profile_type_prof || profileType == heif_color_profile_type_rICC) {
            const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle.get());
            // The profile is stored in the file, so a size beyond the file's own is refused before
            // memory is allocated for it.
            if (size > 0 && size <= bytes_.size()) {
                Bytes profile(size);
                // Samples are always decoded to RGB here, even for a grey image, so a grey profile
                // would not fit them and is dropped.
                if (heif_image_handle_get_raw_color_profile(handle.get(), profile.data()).code == heif_error_Ok)
                    image.iccProfile = profileForSamples(profile, false);
            }
        }
        return image;
    }

private:
    // On failure *out is null again, so the caller can retry with the same pointer. A null
    // `decoder` lets libheif choose.
    static heif_error decodeWith(const heif_image_handle* handle, bool alpha, bool deep, const char* decoder,
                                 heif_image** out) {
        heif_decoding_options* options = heif_decoding_options_alloc();
        // Keeps deep samples at their own depth. The little-endian layouts chosen below are the
        // byte order widenSamples reads.
        options->convert_hdr_to_8bit = 0;
        options->decoder_id = decoder;
        const heif_chroma chroma =
            deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                 : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        const heif_error error = heif_decode_image(handle, out, heif_colorspace_RGB, chroma, options);
        heif_decoding_options_free(options);
        if (error.code != heif_error_Ok && *out) {
            heif_image_release(*out);
            *out = nullptr;
        }
        return error;
    }

    Handle open(std::int64_t index) {
        // Guards the subscript into ids_, negative indexes included; callers see a null handle.
        if (index < 0 || index >= count()) return nullptr;
        heif_image_handle* handle = nullptr;
        if (heif_context_get_image_handle(context_, ids_[static_cast<std::size_t>(index)], &handle).code !=
            heif_error_Ok)
            return nullptr;
        return Handle(handle);
    }

    // One metadata item; no data when libheif could not hand it out.
    struct Item {
        heif_item_id id = 0;
        std::optional<Bytes> data;
    };

    // The metadata items of one type (and content type, when given), each no longer than the file.
    std::vector<Item> metadata(const heif_image_handle* handle, const char* type, const char* contentType) {
        std::vector<Item> items;
        const int n = heif_image_handle_get_number_of_metadata_blocks(handle, type);
        if (n <= 0 || n > limits::fallbackImages) return items;
        std::vector<heif_item_id> ids(static_cast<std::size_t>(n));
        const int listed = heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), n);
        for (int i = 0; i < listed && i < n; ++i) {
            const heif_item_id id = ids[static_cast<std::size_t>(i)];
            if (contentType) {
                const char* actual = heif_image_handle_get_metadata_content_type(handle, id);
                if (!actual || std::strcmp(actual, contentType) != 0) continue;
            }
            const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
            // Empty items are skipped altogether, so they do not count as unread.
            if (size == 0) continue;
            // Starts without data and stays so when the size exceeds the file or the fetch fails;
            // properties() turns such an item into an unread group.
            Item item{id, std::nullopt};
            if (size <= bytes_.size()) {
                Bytes data(size);
                if (heif_image_handle_get_metadata(handle, id, data.data()).code == heif_error_Ok)
                    item.data = std::move(data);
            }
            items.push_back(std::move(item));
        }
        return items;
    }

    ByteSpan bytes_;
    heif_context* context_;
    std::vector<heif_item_id> ids_;
    // Keyed by item ID, not image index, so images sharing an item share the parsed result.
    std::map<heif_item_id, ExifMetadata> exifItems_;
};

}  // namespace

// Returns null for an unreadable file; an ImageError from open() passes through to the caller, and
// the context is freed either way.
std::unique_ptr<ImageSource> openHEIF(ByteSpan file) {
    auto source = std::make_unique<HeifSource>(file);
    if (!source->open()) return nullptr;
    return source;
}

}  // namespace NimbrelEngine::codec
