// Writes the small TIFF, HEIC and AVIF fixtures of tests/data/fallback/ (built and run by
// tools/make-fallback-fixtures.sh). Every picture is the same four-colour quadrant pattern, so
// an orientation mistake shows as a swapped quadrant.
#include <libheif/heif.h>
#include <tiffio.h>
#include <exiv2/exiv2.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Indexed by quadrant: top left red, top right green, bottom left blue, bottom right near white.
// All four differ, so every rotation or mirroring gives a distinct arrangement.
constexpr std::uint8_t quadrant[4][3] = {{220, 20, 20}, {20, 200, 20}, {20, 20, 220}, {240, 240, 240}};

// Returns tightly packed RGB, three bytes per pixel with no padding between rows. Callers with a
// wider row stride have to copy row by row.
std::vector<std::uint8_t> pattern(int w, int h) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w * h * 3));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The lower half adds 2 and the right half adds 1. In a 16 x 12 picture, pixel (8, 5)
            // gets 0 + 1 = 1 and pixel (8, 6) gets 2 + 1 = 3.
            const int q = (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0);
            for (int c = 0; c < 3; ++c) px[static_cast<std::size_t>((y * w + x) * 3 + c)] = quadrant[q][c];
        }
    return px;
}

// Does not return, so callers go on using a handle after the check without an else branch. Files
// written earlier in the run stay on disk.
void fail(const std::string& what) {
    std::fprintf(stderr, "make-fallback-fixtures: %s\n", what.c_str());
    std::exit(1);
}

// The orientation is only recorded as a tag; the pixels are stored in the same order whatever its
// value.
void writeTIFFPage(TIFF* tif, int w, int h, int orientation) {
    const auto px = pattern(w, h);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // Puts the whole picture into one strip, so the single write to strip 0 below covers all rows:
    // 16 x 12 x 3 = 576 bytes before compression.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    if (TIFFWriteEncodedStrip(tif, 0, const_cast<std::uint8_t*>(px.data()), static_cast<tmsize_t>(px.size())) < 0)
        fail("strip");
    // Finishes the current page and starts an empty one, which lets repeated calls on the same
    // handle build a multi-page file.
    TIFFWriteDirectory(tif);
}

// The mode also sets the byte order: "wl" writes little-endian, "wb" big-endian. An existing file
// is overwritten.
void writeTIFF(const std::string& path, const char* mode, int pages, int orientation) {
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    if (!tif) fail("open " + path);
    for (int i = 0; i < pages; ++i) writeTIFFPage(tif, 16, 12, orientation);
    // Must come before Exiv2 opens the same path, since closing flushes what libtiff still holds.
    TIFFClose(tif);
}

const char* xmpPacket =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' "
    "xmlns:exif='http://ns.adobe.com/exif/1.0/'>"
    "<exif:GPSLatitude>51,30.0N</exif:GPSLatitude>"
    "<dc:rights><rdf:Alt><rdf:li xml:lang='x-default'>XMP Rights Holder</rdf:li></rdf:Alt></dc:rights>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";

void fillExif(Exiv2::ExifData& exif) {
    // Exiv2 picks the maker-note reader by this value, so it has to match the maker-note group
    // used for the serial number below.
    exif["Exif.Image.Make"] = "Canon";
    exif["Exif.Image.Model"] = "Model 7";
    exif["Exif.Image.Copyright"] = "\xC2\xA9 Example Studio";
    exif["Exif.Photo.BodySerialNumber"] = "SN-0042-BODY";
    exif["Exif.Photo.LensSerialNumber"] = "SN-0042-LENS";
    // The charset prefix is Exiv2 syntax that selects the character code; the comment text itself
    // is just "holiday".
    exif["Exif.Photo.UserComment"] = "charset=Ascii holiday";
    exif["Exif.Canon.SerialNumber"] = std::uint32_t(424242);
    exif["Exif.GPSInfo.GPSVersionID"] = "2 3 0 0";
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    // Degrees, minutes and seconds as fractions: 51° 30' 0" north, and below 0° 7' 0" west.
    exif["Exif.GPSInfo.GPSLatitude"].setValue("51/1 30/1 0/1");
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "W";
    exif["Exif.GPSInfo.GPSLongitude"].setValue("0/1 7/1 0/1");
}

void addMetadataToTIFF(const std::string& path, bool withIptc) {
    auto image = Exiv2::ImageFactory::open(path);
    // Loads the tags libtiff wrote, so that the copy taken next contains them and fillExif adds to
    // them instead of starting from an empty set.
    image->readMetadata();
    Exiv2::ExifData exif = image->exifData();
    fillExif(exif);
    image->setExifData(exif);
    if (withIptc) {
        Exiv2::IptcData iptc;
        iptc["Iptc.Application2.Byline"] = "Jane Photographer";
        iptc["Iptc.Application2.City"] = "Lisbon";
        iptc["Iptc.Application2.Copyright"] = "IPTC Copyright Holder";
        image->setIptcData(iptc);
    }
    image->setXmpPacket(xmpPacket);
    // The setters above change only the object in memory; this call puts the result into the file.
    image->writeMetadata();
}

void addGpsAltitude(const std::string& path) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    // Starts empty and does not merge the tags just read, so the set handed over holds nothing but
    // the two altitude entries, with a height of 12/1 metres.
    Exiv2::ExifData exif;
    exif["Exif.GPSInfo.GPSAltitudeRef"] = std::uint8_t(0);
    exif["Exif.GPSInfo.GPSAltitude"] = Exiv2::URational(12, 1);
    image->setExifData(exif);
    image->writeMetadata();
}

// The caller owns the returned image and has to release it.
heif_image* heifPattern(int w, int h) {
    heif_image* img = nullptr;
    heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
    heif_image_add_plane(img, heif_channel_interleaved, w, h, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    const auto px = pattern(w, h);
    // libheif may pad its rows, so the target advances by stride while the packed source advances
    // by w * 3, which is 192 bytes for a width of 64.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) plane[y * stride + x] = px[static_cast<std::size_t>(y * w * 3 + x)];
    return img;
}

// fillExif sets no orientation tag, so in the HEIF files the orientation comes solely from the
// encoding options.
std::vector<std::uint8_t> exifBlob() {
    Exiv2::ExifData exif;
    fillExif(exif);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return blob;
}

void writeHEIF(const std::string& path, heif_compression_format format, int images, int orientation, bool metadata) {
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    // Fails when the installed libheif has no encoder for the format; a full run needs both HEVC
    // and AV1.
    if (heif_context_get_encoder_for_format(ctx, format, &encoder).code != heif_error_Ok) fail("encoder");
    heif_encoder_set_lossy_quality(encoder, 60);
    heif_encoder_set_logging_level(encoder, 0);
    heif_encoding_options* options = heif_encoding_options_alloc();
    // libheif numbers these values as Exif does, and records the orientation as a transformation
    // while the pattern stays unrotated.
    options->image_orientation = static_cast<heif_orientation>(orientation);
    for (int i = 0; i < images; ++i) {
        heif_image* img = heifPattern(64, 32);
        heif_image_handle* handle = nullptr;
        if (heif_context_encode_image(ctx, img, encoder, options, &handle).code != heif_error_Ok)
            fail("encode " + path);
        // Metadata is attached through the handle of one encoded image, so this has to happen
        // before the handle is released. With several images, each gets its own copy.
        if (metadata) {
            const auto blob = exifBlob();
            heif_context_add_exif_metadata(ctx, handle, blob.data(), static_cast<int>(blob.size()));
            heif_context_add_XMP_metadata(ctx, handle, xmpPacket, static_cast<int>(std::string(xmpPacket).size()));
        }
        heif_image_handle_release(handle);
        heif_image_release(img);
    }
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
    // Up to here everything lives in the context; nothing reaches the disk earlier.
    if (heif_context_write_to_file(ctx, path.c_str()).code != heif_error_Ok) fail("write " + path);
    heif_context_free(ctx);
}

// 10-bit samples with alpha: the quadrant pattern widened to 10 bits, alpha falling from left
// to right, encoded as losslessly as the encoder allows.
void writeDeepHEIF(const std::string& path) {
    constexpr int w = 64, h = 32, bits = 10;
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code != heif_error_Ok)
        fail("encoder");
    heif_encoder_set_lossless(encoder, 1);
    heif_encoder_set_logging_level(encoder, 0);
    heif_image* img = nullptr;
    // Each pixel takes eight bytes: four channels of two bytes each, low byte first.
    heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RRGGBBAA_LE, &img);
    heif_image_add_plane(img, heif_channel_interleaved, w, h, bits);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    const auto px = pattern(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                // Multiplying by 4 scales 8 bits to 10, and (x + y) % 4 fills the two low bits,
                // which a reduction to 8 bits would lose. The largest colour is 240 * 4 + 3 = 963,
                // within 1023. Alpha runs from 1023 at x = 0 to 1023 - 63 * 15 = 78 at x = 63, so
                // no pixel is fully transparent.
                const int v = c < 3 ? px[static_cast<std::size_t>((y * w + x) * 3 + c)] * 4 + (x + y) % 4
                                    : 1023 - x * 15;
                // For red at (3, 0), v is 880 + 3 = 883, or 0x373, stored as 73 03.
                plane[y * stride + (x * 4 + c) * 2] = static_cast<std::uint8_t>(v);
                plane[y * stride + (x * 4 + c) * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
            }
    heif_image_handle* handle = nullptr;
    if (heif_context_encode_image(ctx, img, encoder, nullptr, &handle).code != heif_error_Ok) fail("encode " + path);
    heif_image_handle_release(handle);
    heif_image_release(img);
    heif_encoder_release(encoder);
    if (heif_context_write_to_file(ctx, path.c_str()).code != heif_error_Ok) fail("write " + path);
    heif_context_free(ctx);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) fail("usage: make-fallback-fixtures OUTPUT-FOLDER");
    const std::string dir = std::string(argv[1]) + "/";
    // Silences Exiv2's log output only; its exceptions still reach the handler below.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    try {
        writeTIFF(dir + "meta-le.tif", "wl", 1, ORIENTATION_TOPLEFT);
        addMetadataToTIFF(dir + "meta-le.tif", true);
        // Stored as 16 x 12 but shown as 12 x 16, turned clockwise: blue and red on top, near
        // white and green below.
        writeTIFF(dir + "meta-be-rot.tif", "wb", 1, ORIENTATION_RIGHTTOP);
        addMetadataToTIFF(dir + "meta-be-rot.tif", true);
        writeTIFF(dir + "plain.tif", "wl", 1, ORIENTATION_TOPLEFT);
        writeTIFF(dir + "two-pages.tif", "wl", 2, ORIENTATION_TOPLEFT);
        addMetadataToTIFF(dir + "two-pages.tif", false);
        writeTIFF(dir + "gps-altitude.tif", "wl", 1, ORIENTATION_TOPLEFT);
        addGpsAltitude(dir + "gps-altitude.tif");
    } catch (const Exiv2::AnyError& e) {
        fail(std::string("exiv2: ") + e.what());
    }
    writeHEIF(dir + "meta.heic", heif_compression_HEVC, 1, heif_orientation_normal, true);
    writeHEIF(dir + "meta.avif", heif_compression_AV1, 1, heif_orientation_normal, true);
    writeHEIF(dir + "two-images.heic", heif_compression_HEVC, 2, heif_orientation_normal, false);
    writeHEIF(dir + "rot90.heic", heif_compression_HEVC, 1, heif_orientation_rotate_90_cw, false);
    writeHEIF(dir + "mirror.heic", heif_compression_HEVC, 1, heif_orientation_flip_horizontally, false);
    // Turning clockwise and then flipping leaves red at the top left and near white at the bottom
    // right, and swaps green with blue.
    writeHEIF(dir + "transpose.heic", heif_compression_HEVC, 1, heif_orientation_rotate_90_cw_then_flip_horizontally,
              false);
    writeDeepHEIF(dir + "deep-alpha.heic");
    return 0;
}
