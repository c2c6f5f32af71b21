#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "Bytes.h"
#include "ImageErrors.h"
#include "Limits.h"
#include "Parts.h"
#include "PngBuilder.h"
#include "TiffBuilder.h"
#include "containers/Containers.h"
#include "nimbrel/NimbrelEngine.h"

using namespace NimbrelEngine;
using namespace nimbrel::test;
using namespace std::string_literals;

namespace {

using B = PngBuilder;

// The single part made for `chunk` in an otherwise minimal image.
Part partOf(const Bytes& chunk) {
    // The image is laid out as signature, IHDR, `chunk`, IDAT, IEND, so the chunk under test is
    // the part at index 2. A refused chunk throws out of this helper and fails the calling test.
    const auto parts = readPNGParts(B::image({chunk}));
    EXPECT_EQ(parts.size(), 5u);
    // EXPECT_EQ does not stop the function, so at() is what guards against a list that came back
    // too short.
    return parts.at(2);
}

// A chunk with a length field that disagrees with its data; the CRC fits the data.
Bytes withLength(Bytes chunk, std::uint32_t length) {
    // The length is the first four bytes of a chunk, most significant first: 0x01020304 is written
    // as 01 02 03 04. A PNG CRC covers the type and data but not the length, which is why it still
    // fits afterwards.
    for (int i = 0; i < 4; ++i) chunk[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    return chunk;
}

// Inverts the lowest bit of one byte in a copy. Offsets count from the start of the chunk: 0 to 3
// length, 4 to 7 type, data from 8, and the CRC in the last four bytes. An offset past the end
// throws.
Bytes flipped(Bytes bytes, std::size_t at) {
    bytes.at(at) ^= 0x01;
    return bytes;
}

// Drops the last `count` bytes of a copy. `count` must not exceed the size, because the unsigned
// subtraction would wrap.
Bytes cut(Bytes bytes, std::size_t count) {
    bytes.resize(bytes.size() - count);
    return bytes;
}

// A zlib stream of exactly `compressedSize` bytes inflating to `rawSize` zero bytes: most zeros
// deflated at level 9, the rest stored at level 0 so that the stored run trims the size.
Bytes zlibOfSizes(std::size_t compressedSize, std::size_t rawSize) {
    // A first guess at how many zeros to store. Eight MiB of zeros deflate to roughly 8 KB, so
    // about 8000 stored bytes bring the total near the 16,384 that the callers ask for.
    std::int64_t stored = 8000;
    for (int attempt = 0; attempt < 40; ++attempt) {
        const Bytes zeros(rawSize, 0);
        z_stream s{};
        deflateInit(&s, 9);
        // Twice the target plus some slack leaves room for an attempt that comes out too long, so
        // it can still finish and be measured. For 16,384 that is 33,792 bytes.
        Bytes out(compressedSize * 2 + 1024);
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        s.next_in = const_cast<Bytef*>(zeros.data());
        // Offers everything but the last `stored` zeros to the level 9 pass. `stored` has to stay
        // between 0 and rawSize, or this count no longer describes bytes that exist in `zeros`.
        s.avail_in = static_cast<uInt>(rawSize - static_cast<std::size_t>(stored));
        deflate(&s, Z_NO_FLUSH);
        // Switches to level 0 in the middle of the stream. Input already taken is still compressed
        // at the old level, so only what is offered from here on is stored.
        deflateParams(&s, 0, Z_DEFAULT_STRATEGY);
        // next_in has already advanced past the consumed zeros, so raising the count is enough to
        // hand over the held-back tail. Adding, instead of assigning, keeps any unconsumed input
        // counted.
        s.avail_in += static_cast<uInt>(stored);
        const int rc = deflate(&s, Z_FINISH);
        deflateEnd(&s);
        // A stream that ran out of output space has no valid end, and its size would steer the
        // next attempt wrongly.
        if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
        const auto size = static_cast<std::int64_t>(s.total_out);
        if (size == static_cast<std::int64_t>(compressedSize)) return Bytes(out.begin(), out.begin() + size);
        // A stored byte costs about one byte of output while a deflated zero costs almost none, so
        // the size error is also the correction. If an attempt gives 16,200 bytes for a target of
        // 16,384, `stored` grows by 184.
        stored += static_cast<std::int64_t>(compressedSize) - size;
    }
    // The correction need not settle, since one more stored byte can open another stored block
    // with its own header. The attempt limit turns that into a failed test instead of an endless
    // loop.
    throw std::runtime_error("no stream of that size");
}

// Signature, IHDR, IDAT, `extra` empty IDAT chunks, IEND: extra + 3 chunks after the signature.
Bytes manyChunks(std::size_t extra) {
    Bytes file = join({B::signature(), B::ihdrChunk(), B::idatChunk()});
    const Bytes empty = B::chunk("IDAT", Bytes{});
    // An empty chunk takes 12 bytes (length, type, CRC), and so does IEND, so extra + 1 times that
    // size covers all that is appended and the buffer never has to move.
    file.reserve(file.size() + (extra + 1) * empty.size());
    for (std::size_t i = 0; i < extra; ++i) file.insert(file.end(), empty.begin(), empty.end());
    const Bytes end = B::iendChunk();
    file.insert(file.end(), end.begin(), end.end());
    return file;
}

const std::string xmpPacket =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:rights><rdf:Alt>"
    "<rdf:li xml:lang='x-default'>\xC2\xA9 2024 Example</rdf:li></rdf:Alt></dc:rights>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";

}  // namespace

TEST(PngReader, MinimalImageIsFourImageParts) {
    const Bytes file = B::image();
    const auto parts = readPNGParts(file);
    // Fatal on a mismatch, because the lines below index into `parts` up to 3.
    ASSERT_EQ(names(parts), (std::vector<std::string>{"PNG signature", "IHDR", "IDAT", "IEND"}));
    for (const Part& p : parts) {
        EXPECT_EQ(p.role, Role::image);
        EXPECT_TRUE(p.risks.empty());
        EXPECT_FALSE(p.copyright || p.technical || p.group);
    }
    expectTiling(parts, static_cast<std::int64_t>(file.size()));
    EXPECT_EQ(parts[0].range, (ByteRange{0, 8}));
    // Ranges exclude their upper end. IHDR takes 12 bytes of framing plus 13 of data, so it runs
    // from 8 to 33.
    EXPECT_EQ(parts[1].range, (ByteRange{8, 33}));
    EXPECT_EQ(parts[3].range.size(), 12);
}

TEST(PngReader, EveryChunkIsItsOwnPartWithoutGaps) {
    // The s suffix keeps bytes behind a NUL. Without it the tIME data, 7 bytes here, would end at
    // its first zero. The two IDAT chunks stand next to each other to show that neighbours of one
    // type are not merged.
    const Bytes file = PngBuilder()
                           .ihdr()
                           .add("iCCP", "icc\0\0zzz"s)
                           .text("Comment", "hello")
                           .idat()
                           .add("IDAT", "more image data")
                           .add("tIME", "\x07\xe8\x01\x01\x00\x00\x00"s)
                           .iend()
                           .build();
    const auto parts = readPNGParts(file);
    EXPECT_EQ(names(parts),
              (std::vector<std::string>{"PNG signature", "IHDR", "iCCP", "tEXt", "IDAT", "IDAT", "tIME", "IEND"}));
    expectTiling(parts, static_cast<std::int64_t>(file.size()));
}

TEST(PngReader, RolesAndRisksByChunkType) {
    const std::vector<std::string> imageTypes = {"IHDR", "IDAT", "PLTE", "tRNS", "bKGD", "sBIT", "acTL", "fcTL", "fdAT",
                                                 "pHYs", "hIST", "sRGB", "gAMA", "cHRM", "cICP", "mDCV", "cLLI"};
    for (const auto& type : imageTypes) {
        // The payload holds words that do raise risks in a text chunk, so an empty risk set shows
        // that the contents of image chunks are not searched. The list also puts in a second IHDR
        // with 26 data bytes, which must be accepted here: the 13-byte rule is tested on the first
        // chunk.
        const Part p = partOf(B::chunk(type, "c2pa Copyright GPSLatitude"));
        EXPECT_EQ(p.name, type);
        EXPECT_EQ(p.role, Role::image) << type;
        EXPECT_TRUE(p.risks.empty()) << type;
    }

    struct Case {
        const char* type;
        std::string payload;
        Role role;
        RiskSet risks;
    };
    // caBX is flagged by its type whatever it holds, while caIX is flagged by its content alone.
    // The words "stable diffusion" in abCD raise nothing, because a chunk of unknown type is not
    // searched for phrases the way text chunks are.
    const Case cases[] = {
        {"iCCP", "c2pa profile\0\0Copyright"s, Role::color, {}},
        {"caBX", "anything at all", Role::metadata, {Risk::provenance}},
        {"tIME", "\x07\xe8\x01\x01\x00\x00\x00"s, Role::metadata, {}},
        {"sPLT", "palette\0\x08"s, Role::metadata, {}},
        {"abCD", "stable diffusion", Role::metadata, {}},
        // A manifest store in a chunk of another name: a JUMBF superbox labelled "cai".
        {"caIX",
         "\0\0\0\x30jumb\0\0\0\x1Ejumd"s + std::string(16, '\0') + "\x03"s + "cai\0"s,
         Role::metadata,
         {Risk::provenance}},
    };
    for (const auto& c : cases) {
        const Part p = partOf(B::chunk(c.type, c.payload));
        EXPECT_EQ(p.name, c.type);
        EXPECT_EQ(p.role, c.role) << c.type;
        EXPECT_EQ(p.risks, c.risks) << c.type;
        EXPECT_FALSE(p.copyright) << c.type;
    }
}

TEST(PngReader, NonASCIITypeIsNamedByItsUTF8Text) {
    // An invalid lead byte becomes U+FFFD, whose first UTF-8 byte (EF) has the ancillary bit set.
    const Part p = partOf(B::chunk(std::string("\x80") + "bcd", "x"));
    EXPECT_EQ(p.name, "\uFFFDbcd");
    EXPECT_EQ(p.role, Role::metadata);
    // A well-formed two-byte character whose lead byte (C3) has the bit clear is critical.
    EXPECT_REFUSED(readPNGParts(B::image({B::chunk("\u00E9cd", "x")})), "PNG unknown critical chunk");
}

TEST(PngReader, StructuralFaults) {
    const Bytes sig = B::signature(), ihdr = B::ihdrChunk(), idat = B::idatChunk(), iend = B::iendChunk();
    const Bytes text = B::textChunk("Comment", "hello");
    // Nine MiB of zeros compress to a few KB but inflate past the 8 MiB that a single stream may
    // reach.
    const Bytes bomb = B::zlib(Bytes(9 * 1024 * 1024, 0));
    // Builds the chunk with a CRC that fits, so a wrong length is the sole fault the reader can
    // report.
    const auto ihdrOf = [](std::size_t n) { return B::chunk("IHDR", Bytes(n, 1)); };
    struct Case {
        const char* name;
        Bytes file;
        std::string_view reason;
    };
    // Each file is meant to trip the named check and no earlier one. A length of 0xFFFFFFFF plus
    // 12 bytes of framing would wrap to 11 in 32-bit arithmetic, so that case catches a bounds
    // check done in 32 bits. The iTXt case with method 1 has flag 0, so the method must be 0 even
    // when the text is not compressed.
    const Case cases[] = {
        {"empty input", {}, "PNG ends before IEND"},
        {"signature only", sig, "PNG ends before IEND"},
        {"byte after IEND", join({B::image(), Bytes{0}}), "PNG bytes after IEND"},
        {"chunk after IEND", join({B::image(), text}), "PNG bytes after IEND"},
        {"no IEND", join({sig, ihdr, idat}), "PNG ends before IEND"},
        {"no IDAT", join({sig, ihdr, text, iend}), "PNG without IDAT"},
        {"IDAT after IEND", join({sig, ihdr, iend, idat}), "PNG bytes after IEND"},
        {"IEND with data", join({sig, ihdr, idat, B::chunk("IEND", "x")}), "PNG IEND holds data"},
        {"IHDR of 12 bytes", join({sig, ihdrOf(12), idat, iend}), "PNG IHDR not 13 bytes"},
        {"IHDR of 14 bytes", join({sig, ihdrOf(14), idat, iend}), "PNG IHDR not 13 bytes"},
        {"first chunk not IHDR", join({sig, text, ihdr, idat, iend}), "PNG first chunk is not IHDR"},
        {"fewer than 12 bytes left", join({sig, ihdr, idat, cut(iend, 1)}), "PNG chunk header cut off"},
        // One byte more than the rest of the file: a length of the chunk's whole size would take IEND as its data.
        {"length past the end", join({sig, ihdr, withLength(idat, static_cast<std::uint32_t>(idat.size()) + 1), iend}),
         "PNG chunk runs past the file"},
        {"length 0xFFFFFFFF", join({sig, ihdr, withLength(idat, 0xFFFFFFFF), iend}), "PNG chunk runs past the file"},
        {"flipped IHDR data", join({sig, flipped(ihdr, 10), idat, iend}), "PNG chunk CRC mismatch"},
        {"flipped image data", join({sig, ihdr, flipped(idat, 9), iend}), "PNG chunk CRC mismatch"},
        {"flipped IEND CRC", join({sig, ihdr, idat, flipped(iend, 11)}), "PNG chunk CRC mismatch"},
        {"flipped text data", B::image({flipped(text, 12)}), "PNG chunk CRC mismatch"},
        {"unknown critical chunk", B::image({B::chunk("ABCD", "x")}), "PNG unknown critical chunk"},
        {"unknown critical chunk, lower rest", B::image({B::chunk("Abcd", "x")}), "PNG unknown critical chunk"},
        {"text without keyword end", B::image({B::chunk("tEXt", "Comment")}), "PNG text keyword unterminated"},
        {"text with empty keyword", B::image({B::textChunk("", "x")}), "PNG text keyword empty"},
        {"text with 80-byte keyword", B::image({B::textChunk(std::string(80, 'k'), "x")}), "PNG text keyword too long"},
        {"zTXt without method", B::image({B::chunk("zTXt", "k\0"s)}), "PNG zTXt method missing"},
        {"zTXt method 1", B::image({B::ztxtChunk("k", "text", 1)}), "PNG zTXt method not 0"},
        {"zTXt broken stream", B::image({B::chunk("zTXt", "k\0\0garbage"s)}), "zlib stream broken"},
        {"zTXt empty stream", B::image({B::chunk("zTXt", "k\0\0"s)}), "zlib stream broken"},
        {"zTXt truncated stream",
         B::image({B::chunk("zTXt", join({bytesOf("k\0\0"s), cut(B::zlib("some text here"), 3)}))}),
         "zlib stream broken"},
        {"iTXt too short", B::image({B::chunk("iTXt", "k\0\0"s)}), "PNG iTXt header cut off"},
        {"iTXt flag 2", B::image({B::chunk("iTXt", "k\0\2\0\0\0text"s)}), "PNG iTXt compression flag above 1"},
        {"iTXt method 1", B::image({B::chunk("iTXt", "k\0\0\1\0\0text"s)}), "PNG iTXt method not 0"},
        {"iTXt language unterminated", B::image({B::chunk("iTXt", "k\0\0\0en"s)}), "PNG iTXt language unterminated"},
        {"iTXt translated keyword unterminated", B::image({B::chunk("iTXt", "k\0\0\0en\0Titel"s)}),
         "PNG iTXt translated keyword unterminated"},
        {"iTXt compressed broken stream", B::image({B::chunk("iTXt", "k\0\1\0\0\0text"s)}), "zlib stream broken"},
        {"zTXt inflating past the cap", B::image({B::chunk("zTXt", join({bytesOf("k\0\0"s), bomb}))}),
         tooLarge},
        {"iTXt inflating past the cap", B::image({B::chunk("iTXt", join({bytesOf("k\0\1\0\0\0"s), bomb}))}),
         tooLarge},
    };
    for (const auto& c : cases) EXPECT_REFUSED(readPNGParts(c.file), c.reason) << c.name;
}

TEST(PngReader, PartLimit) {
    // manyChunks adds IHDR, IDAT and IEND to the empty chunks, so subtracting 3 gives exactly
    // maxParts chunks.
    const Bytes atLimit = manyChunks(static_cast<std::size_t>(limits::maxParts) - 3);
    const auto parts = readPNGParts(atLimit);
    // The limit counts chunks; the signature is one part on top.
    EXPECT_EQ(static_cast<std::int64_t>(parts.size()), limits::maxParts + 1);
    EXPECT_EQ(parts.back().range.upper, static_cast<std::int64_t>(atLimit.size()));

    // One chunk more than the limit is refused outright, not cut down to the parts that fit.
    EXPECT_REFUSED(readPNGParts(manyChunks(static_cast<std::size_t>(limits::maxParts) - 2)), "PNG has too many parts");
}

TEST(PngReader, TextChunkRisksAndCopyright) {
    struct Case {
        const char* name;
        Bytes chunk;
        RiskSet risks;
        std::optional<std::string> copyright;
    };
    const Case cases[] = {
        {"harmless comment", B::textChunk("Comment", "a calm lake"), {}, std::nullopt},
        {"prompt keyword", B::textChunk("parameters", "a calm lake"), {Risk::prompt}, std::nullopt},
        {"prompt keyword capitalised", B::textChunk("Parameters", "a calm lake"), {Risk::prompt}, std::nullopt},
        {"prompt keyword with a space", B::ztxtChunk("Negative Prompt", "blurry"), {Risk::prompt}, std::nullopt},
        {"prompt keyword through Kelvin sign", B::textChunk("WOR\u212AFLOW", "{}"), {Risk::prompt}, std::nullopt},
        {"prompt keyword inside a longer one", B::textChunk("myworkflow", "a calm lake"), {}, std::nullopt},
        {"keyword and text joined by a space",
         B::textChunk("Negative", "prompt: blurry"),
         {Risk::prompt},
         std::nullopt},
        {"risk in the keyword", B::textChunk("GPSLatitude", "48"), {Risk::gps}, std::nullopt},
        // Generators' own keys carry a prompt whatever their text; exact spelling only.
        {"Dream key", B::textChunk("Dream", "\"a red fox\" -s 50 -S 42"), {Risk::prompt}, std::nullopt},
        {"dream in lower case", B::textChunk("dream", "last night"), {}, std::nullopt},
        {"sd-metadata key", B::ztxtChunk("sd-metadata", "{}"), {Risk::prompt}, std::nullopt},
        {"invokeai_metadata key", B::itxtChunk("invokeai_metadata", "{}", true), {Risk::prompt}, std::nullopt},
        {"invokeai_graph key", B::textChunk("invokeai_graph", "{}"), {Risk::prompt}, std::nullopt},
        {"fooocus_scheme key", B::textChunk("fooocus_scheme", "a1111"), {Risk::prompt}, std::nullopt},
        {"generation_data key", B::textChunk("generation_data", "{}"), {Risk::prompt}, std::nullopt},
        {"sui_image_params key", B::textChunk("sui_image_params", "{}"), {Risk::prompt}, std::nullopt},
        {"negative_prompt key", B::textChunk("negative_prompt", "blurry"), {Risk::prompt}, std::nullopt},
        {"Easy Diffusion key", B::textChunk("use_stable_diffusion_model", "sd-v1-5"), {Risk::prompt}, std::nullopt},
        {"NovelAI Comment",
         B::textChunk("Comment", R"({"steps": 28, "height": 1216, "scale": 5.0, "uc": "lowres", "seed": 1})"),
         {Risk::prompt},
         std::nullopt},
        // A generator named by the tool, source or title field.
        {"NovelAI as Software", B::textChunk("Software", "NovelAI"), {Risk::provenance}, std::nullopt},
        {"NovelAI Source",
         B::textChunk("Source", "Stable Diffusion XL C1E1DE52"),
         {Risk::provenance, Risk::prompt},
         std::nullopt},
        {"NovelAI Title", B::textChunk("Title", "AI generated image"), {Risk::provenance}, std::nullopt},
        {"generator name under another key", B::textChunk("Author", "NovelAI"), {}, std::nullopt},
        {"camera Software", B::textChunk("Software", "Ver.1.00"), {}, std::nullopt},
        {"Title naming an insect", B::textChunk("Title", "Firefly at dusk"), {}, std::nullopt},
        {"risk in the text",
         B::textChunk("Software", "Stable Diffusion"),
         {Risk::provenance, Risk::prompt},
         std::nullopt},
        {"risk in compressed text", B::ztxtChunk("Comment", "c2pa manifest"), {Risk::provenance}, std::nullopt},
        {"risk in compressed iTXt",
         B::itxtChunk("Comment", "Body Serial Number 42", true),
         {Risk::serial},
         std::nullopt},
        {"copyright trimmed", B::textChunk("Copyright", "  Example Studio  "), {}, "Example Studio"},
        {"tEXt copyright is ISO 8859-1", B::textChunk("copyright", "\xA9 Studio"), {}, "\xC2\xA9 Studio"},
        {"tEXt UTF-8 bytes read as ISO 8859-1", B::textChunk("Copyright", "\xC3\xA9"), {}, "\xC3\x83\xC2\xA9"},
        {"zTXt copyright is ISO 8859-1", B::ztxtChunk("COPYRIGHT", "\xA9 Zed"), {}, "\xC2\xA9 Zed"},
        {"iTXt copyright is UTF-8",
         B::itxtChunk("Copyright", "\xC2\xA9 Studio", false, "en", "Urheber"),
         {},
         "\xC2\xA9 Studio"},
        {"iTXt ill-formed UTF-8 replaced", B::itxtChunk("Copyright", "\xC3( Studio", true), {}, "\xEF\xBF\xBD( Studio"},
        {"empty copyright", B::textChunk("Copyright", ""), {}, std::nullopt},
        {"XMP packet", B::itxtChunk("XML:com.adobe.xmp", xmpPacket), {}, "\xC2\xA9 2024 Example"},
        {"keyword containing xmp", B::ztxtChunk("RawXMPData", xmpPacket), {}, "\xC2\xA9 2024 Example"},
        {"XMP packet under another keyword", B::textChunk("Comment", xmpPacket), {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const Part p = partOf(c.chunk);
        EXPECT_EQ(p.role, Role::metadata) << c.name;
        // Sets are compared whole, so a surplus risk fails the case just as a missing one does.
        EXPECT_EQ(p.risks, c.risks) << c.name;
        EXPECT_EQ(p.copyright, c.copyright) << c.name;
    }
}

// NovelAI writes the prompt as the Description; a Description elsewhere is a caption.
TEST(PngReader, NovelAIDescriptionIsThePrompt) {
    // Collects the risks of all parts in file order. With two chunks given there are six entries:
    // signature, IHDR, the two chunks at 2 and 3, IDAT, IEND.
    const auto risksOf = [](std::initializer_list<Bytes> chunks) {
        std::vector<RiskSet> risks;
        for (const Part& p : readPNGParts(B::image(chunks))) risks.push_back(p.risks);
        return risks;
    };
    const RiskSet none, prompt{Risk::prompt}, provenance{Risk::provenance};
    // The Description stands before the Software chunk that gives it its meaning, so its risk
    // cannot be settled until later chunks have been read. The next check swaps the order and must
    // find the same.
    EXPECT_EQ(risksOf({B::textChunk("Description", "a red fox"), B::textChunk("Software", "NovelAI")}),
              (std::vector<RiskSet>{none, none, prompt, provenance, none, none}));
    EXPECT_EQ(risksOf({B::textChunk("Software", "NovelAI"), B::itxtChunk("Description", "a red fox", true)}),
              (std::vector<RiskSet>{none, none, provenance, prompt, none, none}));
    EXPECT_EQ(risksOf({B::textChunk("Description", "a red fox"), B::textChunk("Software", "GIMP 2.10")}),
              (std::vector<RiskSet>{none, none, none, none, none, none}));
}

TEST(PngReader, ExifChunkTakesWhatTheExifReaderFinds) {
    TiffBuilder t(true);
    const auto exif = t.subDirectory(0, TiffBuilder::exifPointer);
    t.text(exif, 0xA431, "SN123");
    t.gps(0).text(0, 0x8298, "(c) Example");
    const Part found = partOf(B::exifChunk(t.build()));
    EXPECT_EQ(found.name, "eXIf");
    EXPECT_EQ(found.role, Role::metadata);
    EXPECT_EQ(found.risks, (RiskSet{Risk::gps, Risk::serial}));
    EXPECT_EQ(found.copyright, "(c) Example");

    // An eXIf chunk without data is accepted as metadata with no findings, not refused.
    const Part empty = partOf(B::exifChunk({}));
    EXPECT_EQ(empty.role, Role::metadata);
    EXPECT_TRUE(empty.risks.empty());
    EXPECT_FALSE(empty.copyright);
}

// ImageMagick and exiftool keep whole profiles as hexadecimal text; what they hold counts.
TEST(PngReader, RawProfilesInTextAreReadAsTheProfilesTheyHold) {
    // Writes the layout such profiles use: a newline, the name, the size in bytes as decimal text,
    // then the hex digits. The size counts profile bytes, not digits, so 25 bytes are announced as
    // 25 and followed by 50 digits.
    const auto raw = [](std::string_view name, const Bytes& profile) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string text(1, '\n');
        text.append(name).append(1, '\n').append(std::to_string(profile.size())).append(1, '\n');
        for (std::size_t i = 0; i < profile.size(); ++i) {
            // The high half comes first, so 0x1C becomes "1c".
            text += digits[profile[i] >> 4];
            text += digits[profile[i] & 15];
            // Breaks the line after 36 bytes, which is 72 digits, so the reader has to skip
            // newlines inside the hex data.
            if (i % 36 == 35) text += '\n';
        }
        return text + "\n";
    };
    TiffBuilder t(true);
    t.gps(0).text(0, 0x8298, "(c) Example");
    // The TIFF data follows a six-byte prefix, "Exif" and two NULs. The NULs are appended as
    // characters because a plain literal would lose them.
    const Bytes exif = join({bytesOf("Exif"s + '\0' + '\0'), t.build()});
    // An IPTC dataset 2:110 (Credit) as Google's generators write it.
    const Bytes iptc = join({bytesOf({0x1C, 2, 110, 0, 19}), bytesOf("Made with Google AI")});
    struct Case {
        std::string name;
        Bytes chunk;
        RiskSet risks;
        std::optional<std::string> copyright;
    };
    // A damaged profile is no reason to refuse the image: a size of 900 with four bytes behind it,
    // or digits that are not hexadecimal, just yields no findings. The iptc case names itself
    // "IPTC profile" in its header, so that line need not match the keyword.
    const std::vector<Case> cases = {
        {"EXIF with GPS", B::ztxtChunk("Raw profile type exif", raw("exif", exif)), {Risk::gps}, "(c) Example"},
        {"APP1 holding EXIF", B::ztxtChunk("Raw profile type APP1", raw("APP1", exif)), {Risk::gps}, "(c) Example"},
        {"IPTC credit of an AI image", B::ztxtChunk("Raw profile type iptc", raw("IPTC profile", iptc)), {Risk::provenance}, std::nullopt},
        {"a length past the data", B::textChunk("Raw profile type exif", "\nexif\n   900\n4d4d002a"), {}, std::nullopt},
        {"not hexadecimal", B::textChunk("Raw profile type iptc", "\niptc\n4\nzz00zz00"), {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const Part p = partOf(c.chunk);
        EXPECT_EQ(p.risks, c.risks) << c.name;
        EXPECT_EQ(p.copyright, c.copyright) << c.name;
    }
}

TEST(PngText, DecodeTextChunk) {
    // decodeTextChunk takes the chunk's data alone, without length, type or CRC, and the type
    // decides which header fields follow the keyword.
    const auto decode = [](const Bytes& payload, std::string_view type) { return decodeTextChunk(payload, type); };
    const auto s = [](std::string_view text) { return bytesOf(text); };

    auto t = decode(s("k\0"s), "tEXt");
    EXPECT_EQ(t.keyword, "k");
    EXPECT_TRUE(t.text.empty());

    // The longest keyword allowed must pass whole; the 80-byte keyword among the structural faults
    // covers the refusal.
    const std::string longest(static_cast<std::size_t>(limits::pngKeywordBytes), 'k');
    EXPECT_EQ(decode(s(longest + "\0x"s), "tEXt").keyword, longest);

    // Keywords are UTF-8 even in tEXt; the text bytes come back as they are.
    t = decode(s("\xC3\xA9t\xC3\xA9" + "\0\xE9"s), "tEXt");
    EXPECT_EQ(t.keyword, "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(t.text, s("\xE9"));

    // After the keyword's NUL come flag 0, method 0, the language "de", the translated keyword
    // "Titel" and the text. The original keyword is returned, not the translated one.
    t = decode(s("Title\0\0\0de\0Titel\0Hallo"s), "iTXt");
    EXPECT_EQ(t.keyword, "Title");
    EXPECT_EQ(t.text, s("Hallo"));

    // Flag 1 marks the text as compressed. Language and translated keyword are empty but keep
    // their NULs, and the zlib stream starts right behind them.
    t = decode(join({s("Title\0\1\0\0\0"s), B::zlib("Hallo")}), "iTXt");
    EXPECT_EQ(t.text, s("Hallo"));
    t = decode(join({s("Title\0\0"s), B::zlib("Hallo")}), "zTXt");
    EXPECT_EQ(t.text, s("Hallo"));
}

TEST(PngReader, InflatedTextOfOneFileIsCapped) {
    // Each chunk inflates to exactly the largest capacity: four fill the file's budget, five exceed it.
    const Bytes chunk = B::chunk("zTXt", join({bytesOf("Comment\0\0"s), zlibOfSizes(16'384, 8'388'608)}));
    static_assert(4 * 8'388'608 == limits::pngInflatedTextBytes);
    // Uncompressed text does not count: it is no larger than the file.
    const Bytes plain = B::textChunk("Comment", std::string(1'000'000, 'x'));
    // The four streams have used up the budget to the byte, so the two uncompressed texts would
    // push the file over it if they were counted. The ten parts are the signature, IHDR, six text
    // chunks, IDAT and IEND.
    const Bytes full = B::image({chunk, chunk, chunk, chunk, plain, B::itxtChunk("Comment", "x")});
    EXPECT_EQ(readPNGParts(full).size(), 10u);
    EXPECT_IMAGE_ERROR(readPNGParts(B::image({chunk, chunk, chunk, chunk, chunk})), ImageError::large);
}

TEST(PngInflate, StreamsAndFaults) {
    EXPECT_EQ(inflateZlib(B::zlib("hello")), bytesOf("hello"));
    // A valid stream with no output gives empty bytes, whereas empty input, tested below, is a
    // broken stream.
    EXPECT_TRUE(inflateZlib(B::zlib("")).empty());
    // Output beyond the first capacity makes it grow.
    const Bytes big(3'000'000, 'a');
    EXPECT_EQ(inflateZlib(B::zlib(big)), big);

    Bytes badChecksum = B::zlib("hello");
    // The last byte belongs to the Adler-32 checksum, so the data itself still inflates correctly
    // and just the final check can fail.
    badChecksum.back() ^= 1;
    EXPECT_REFUSED(inflateZlib(Bytes{}), "zlib stream broken");
    EXPECT_REFUSED(inflateZlib(bytesOf("not zlib at all")), "zlib stream broken");
    // Two of the four checksum bytes are gone. All the text can be inflated, yet the stream never
    // reaches its end, and partial output must not be returned.
    EXPECT_REFUSED(inflateZlib(cut(B::zlib("hello hello"), 2)), "zlib stream broken");
    EXPECT_REFUSED(inflateZlib(badChecksum), "zlib stream broken");
}

TEST(PngInflate, CapacityDoublesUpToItsLimit) {
    // A power-of-two start doubles to exactly 8 MiB, the first capacity past the growth limit.
    constexpr std::size_t cap = 8'388'608;
    static_assert(cap == 2 * limits::inflateGrowLimit);
    // 16,384 times 2 to the power of 9 is 8,388,608, so the sizes are picked to let doubling land
    // on the cap exactly. Output that just fills the buffer has to be accepted.
    EXPECT_EQ(inflateZlib(zlibOfSizes(16'384, cap)).size(), cap);
    // A single byte more needs another doubling, which is no longer allowed. The error is the one
    // for size, not the one for a broken stream.
    EXPECT_IMAGE_ERROR(inflateZlib(zlibOfSizes(16'384, cap + 1)), ImageError::large);
}
