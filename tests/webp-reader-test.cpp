/*
 * Builds small WebP files in memory and checks how readWebPParts splits them into parts, which
 * roles and findings those get, and how malformed files are refused. RiffBuilder calls are chained
 * in file order, and plain build() writes a RIFF size that fits. Most accepted files go through
 * read(), which checks the tiling first; refused files and those at the part limit call
 * readWebPParts directly. Part 0 is the 12-byte RIFF header, so chunks count from index 1.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Bytes.h"
#include "ImageErrors.h"
#include "Limits.h"
#include "Parts.h"
#include "RiffBuilder.h"
#include "containers/Containers.h"
#include "nimbrel/NimbrelEngine.h"

using namespace NimbrelEngine;
using namespace nimbrel::test;
using B = RiffBuilder;

namespace {

// Reads the file and checks that its parts tile it; WebP parts carry no replacement and no group.
std::vector<Part> read(const Bytes& file) {
    auto parts = readWebPParts(file);
    expectTiling(parts, static_cast<std::int64_t>(file.size()));
    for (const Part& p : parts) EXPECT_FALSE(p.technical || p.group) << p.name;
    return parts;
}

std::vector<Role> roles(const std::vector<Part>& parts) {
    std::vector<Role> out;
    for (const Part& p : parts) out.push_back(p.role);
    return out;
}

// Little-endian TIFF: IFD0 with a copyright, a body serial number and a GPS pointer.
Bytes exifWithCopyright(std::string_view copyright) {
    Bytes t{'I', 'I', 42, 0};
    putLE(t, 8, 4);
    putLE(t, 3, 2);
    // The text follows the directory: 8 header bytes, 2 for the entry count, 3 entries of 12 and 4
    // for the next-directory offset put it at 50. Another entry would move it, so this 3, the
    // count written above and the table must change together.
    const auto valueAt = static_cast<std::uint32_t>(8 + 2 + 3 * 12 + 4);
    const auto count = static_cast<std::uint32_t>(copyright.size() + 1);
    // Tags ascend, as TIFF asks. The serial number fits in its entry: 0x00333231 in little-endian
    // is 31 32 33 00, the text "123" with its NUL. The GPS offset 4000 lies past the end of the
    // block, so the GPS finding expected below has to come from the pointer alone.
    for (auto [tag, type, n, value] :
         {std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>{0x8298, 2, count, valueAt},
          {0x8825, 4, 1, 4000},
          {0xA431, 2, 4, 0x00333231}}) {
        putLE(t, tag, 2);
        putLE(t, type, 2);
        putLE(t, n, 4);
        putLE(t, value, 4);
    }
    putLE(t, 0, 4);
    t.insert(t.end(), copyright.begin(), copyright.end());
    t.push_back(0);
    return t;
}

// Odd length on purpose: the pad byte after it must not reach the analysers.
const std::string xmpPacket =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    " <rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:Iptc4xmpExt=\"http://iptc.org/std/Iptc4xmpExt/2008-02-29/\""
    " Iptc4xmpExt:DigitalSourceType=\"http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia\">\n"
    "  <dc:description>Negative prompt: blurry</dc:description>\n"
    "  <dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">\xC2\xA9 2024 Example</rdf:li></rdf:Alt></dc:rights>\n"
    " </rdf:Description>\n"
    "</rdf:RDF></x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>\n";

}  // namespace

TEST(WebPReader, SimpleFilesListHeaderAndBitstream) {
    const auto lossy = read(B::lossy());
    ASSERT_EQ(lossy.size(), 2u);
    EXPECT_EQ(lossy[0], (Part{{0, 12}, "RIFF WEBP", Role::image, {}, {}, {}, {}}));
    EXPECT_EQ(lossy[1], (Part{{12, 12 + 8 + 38}, "VP8 ", Role::image, {}, {}, {}, {}}));

    // The 17-byte lossless payload is followed by its pad byte, which belongs to the chunk's part.
    const auto lossless = read(B::lossless());
    ASSERT_EQ(lossless.size(), 2u);
    EXPECT_EQ(lossless[1].name, "VP8L");
    EXPECT_EQ(lossless[1].range, (ByteRange{12, 12 + 8 + 17 + 1}));
}

TEST(WebPReader, ExtendedFileRolesAndMetadataFindings) {
    ASSERT_EQ(xmpPacket.size() % 2, 1u);
    // The 33-byte profile is odd too, so a reader that forgot its pad byte would look for VP8L one
    // byte early.
    const Bytes file = B().vp8x(B::iccFlag | B::exifFlag | B::xmpFlag)
                           .chunk("ICCP", Bytes(33, 0x11))
                           .vp8l()
                           .chunk("EXIF", exifWithCopyright("\xC2\xA9 Example Studio"))
                           .chunk("XMP ", xmpPacket)
                           .build();
    const auto parts = read(file);
    EXPECT_EQ(names(parts), (std::vector<std::string>{"RIFF WEBP", "VP8X", "ICCP", "VP8L", "EXIF", "XMP "}));
    EXPECT_EQ(roles(parts),
              (std::vector<Role>{Role::image, Role::image, Role::color, Role::image, Role::metadata, Role::metadata}));
    EXPECT_EQ(parts[1].range, (ByteRange{12, 30}));
    for (int i : {0, 1, 2, 3}) {
        EXPECT_TRUE(parts[i].risks.empty()) << parts[i].name;
        EXPECT_FALSE(parts[i].copyright) << parts[i].name;
    }

    EXPECT_EQ(parts[4].risks, (RiskSet{Risk::gps, Risk::serial}));
    EXPECT_EQ(parts[4].copyright, "\xC2\xA9 Example Studio");
    EXPECT_EQ(parts[5].risks, (RiskSet{Risk::provenance, Risk::prompt}));
    EXPECT_EQ(parts[5].copyright, "\xC2\xA9 2024 Example");
}

TEST(WebPReader, OtherChunksAreMetadataAndC2PAIsProvenance) {
    // Parts 0 to 2 are the RIFF header, VP8X and VP8, so the chunks under test are 3 and 4. The
    // C2PA payload is just the letters "jumb", with no manifest store behind them.
    const auto parts = read(B().vp8x().vp8().chunk("C2PA", "jumb").chunk("abcd", "Stable Diffusion").build());
    EXPECT_EQ(parts[3].role, Role::metadata);
    EXPECT_EQ(parts[3].risks, RiskSet{Risk::provenance});
    // Only EXIF and XMP payloads are analysed; other chunk types carry no findings.
    EXPECT_EQ(parts[4].role, Role::metadata);
    EXPECT_TRUE(parts[4].risks.empty());

    // A manifest store labelled "cai" (content credentials before the C2PA name) in a chunk of another name.
    const std::string caiStore = std::string("\0\0\0\x30jumb\0\0\0\x1Ejumd", 16) + std::string(16, '\0') +
                                 std::string("\x03") + std::string("cai\0", 4);
    // The lengths given to std::string keep the embedded NULs, and "\x03" stands apart from "cai"
    // because the hex escape would swallow the c and the a. The store has 16 + 16 + 1 + 4 = 37
    // bytes, so its first 36 lose just the NUL that ends the label; 36 is even, so no pad byte
    // takes its place.
    const auto cai = read(B().vp8x().vp8().chunk("CAI ", caiStore).chunk("abcd", caiStore.substr(0, 36)).build());
    EXPECT_EQ(cai[3].risks, RiskSet{Risk::provenance});
    EXPECT_TRUE(cai[4].risks.empty());  // the label cut off

    // A made-up chunk type is allowed in the simple format too.
    const auto simple = read(B().vp8l().chunk("abcd", Bytes{}).build());
    EXPECT_EQ(names(simple), (std::vector<std::string>{"RIFF WEBP", "VP8L", "abcd"}));
    EXPECT_EQ(simple[2].role, Role::metadata);

    // Chunk types compare case-sensitively: "exif" is just another metadata chunk, even in the simple format.
    const auto lower = read(B().vp8l().chunk("exif", exifWithCopyright("x")).chunk("iccp", "x").build());
    // In upper case both would be refused here for lack of a VP8X.
    EXPECT_EQ(roles(lower), (std::vector<Role>{Role::image, Role::image, Role::metadata, Role::metadata}));
    EXPECT_FALSE(lower[2].copyright);
}

TEST(WebPReader, FourCCNamesAreLossyUTF8) {
    // The c is joined on separately because \xFF would otherwise take it as another hex digit.
    const auto parts = read(B().vp8l().chunk("X\xC3\xA9Y", "").chunk(std::string("ab\xFF") + "c", "").build());
    EXPECT_EQ(parts[2].name, "X\xC3\xA9Y");
    EXPECT_EQ(parts[3].name, "ab\uFFFDc");
}

TEST(WebPReader, AnimationFramesAreOnePartEach) {
    const Bytes file = B().vp8x(B::animationFlag | B::alphaFlag).anim().anmf().anmf({B::vp8lChunk()}).build();
    const auto parts = read(file);
    EXPECT_EQ(names(parts), (std::vector<std::string>{"RIFF WEBP", "VP8X", "ANIM", "ANMF", "ANMF"}));
    for (const Part& p : parts) EXPECT_EQ(p.role, Role::image) << p.name;
    // Chunk header, 16-byte frame header, then the sub-chunks with their own headers and padding:
    // 24 + 10 + 46 = 80 here, 24 + 26 = 50 for the lone VP8L below.
    EXPECT_EQ(parts[3].range.size(), 8 + 16 + (8 + 2) + (8 + 38));
    EXPECT_EQ(parts[4].range.size(), 8 + 16 + (8 + 17 + 1));
}

TEST(WebPReader, StructuralFaultsAreInvalid) {
    const Bytes lossless = B::lossless();
    Bytes extraByte = lossless;
    extraByte.push_back(0);
    Bytes shortFile(lossless.begin(), lossless.begin() + 11);

    // A whole valid payload, frame header and padded VP8L, which one case nests as it is. The four
    // letters added to its copy are too few for an 8-byte sub-chunk header.
    const Bytes subHeaderOnly = B::anmfPayload({B::vp8lChunk()});
    Bytes truncatedSubHeader = subHeaderOnly;
    truncatedSubHeader.insert(truncatedSubHeader.end(), {'A', 'L', 'P', 'H'});
    // A sub-chunk that would need the frame's own pad byte runs past the payload.
    Bytes intoFramePad = B::anmfPayload({});
    {
        // Left unpadded, so the payload is 16 + 8 + 17 = 41 bytes and the frame itself gets a pad
        // byte.
        const Bytes c = B::chunkBytes("VP8L", B::vp8lPayload(), false);
        intoFramePad.insert(intoFramePad.end(), c.begin(), c.end());
        // Low byte of the sub-chunk's size, after its four type letters. With 18 instead of 17 it
        // needs 26 bytes where the payload has 25 left.
        intoFramePad[16 + 4] = 18;
    }

    // The RIFF size counts what follows its own field: 4 for WEBP and 8 + 17 + 1 for the chunk
    // make 30. A chunk size of 0xffffffff tests overflow: adding the 8-byte header in 32 bits
    // would wrap to 7 and seem to fit, so the bounds check needs wider numbers.
    const std::vector<std::tuple<const char*, Bytes, const char*>> cases{
        {"extra byte after the last chunk", extraByte, "WebP RIFF size is not the file's"},
        {"RIFF size one larger than the file allows", B().vp8l().buildWithSize(30 + 1),
         "WebP RIFF size is not the file's"},
        {"RIFF size one smaller", B().vp8l().buildWithSize(30 - 1), "WebP RIFF size is not the file's"},
        {"shorter than the RIFF header", shortFile, "WebP RIFF header cut off"},
        {"only the RIFF header", B().build(), "WebP without image data"},
        {"odd chunk without its pad byte", B().chunk("VP8L", B::vp8lPayload(), false).build(),
         "WebP chunk runs past the file"},
        {"chunk header cut short", B().vp8l().raw({'a', 'b', 'c', 'd', 0}).build(), "WebP chunk header cut off"},
        {"chunk runs past the end", B().vp8l().raw({'a', 'b', 'c', 'd', 9, 0, 0, 0, 1}).build(),
         "WebP chunk runs past the file"},
        {"chunk size near 4 GiB", B().vp8l().raw({'a', 'b', 'c', 'd', 0xff, 0xff, 0xff, 0xff}).build(),
         "WebP chunk runs past the file"},
        {"VP8X as the second chunk", B().vp8l().vp8x().build(), "WebP VP8X is not the first chunk"},
        {"VP8X twice", B().vp8x().vp8x().vp8l().build(), "WebP VP8X is not the first chunk"},
        {"VP8X of size 12", B().chunk("VP8X", Bytes(12, 0)).vp8l().build(), "WebP VP8X of the wrong size"},
        {"VP8X of size 9", B().chunk("VP8X", Bytes(9, 0)).vp8l().build(), "WebP VP8X of the wrong size"},
        {"no bitstream, only VP8X and ALPH", B().vp8x(B::alphaFlag).alph().build(), "WebP without image data"},
        {"bitstream type in other case", B().chunk("vp8l", B::vp8lPayload()).build(), "WebP without image data"},
        {"simple file with EXIF", B().vp8l().chunk("EXIF", exifWithCopyright("x")).build(),
         "WebP extended chunk without VP8X"},
        {"simple file with ICCP", B().chunk("ICCP", Bytes(4, 0)).vp8l().build(), "WebP extended chunk without VP8X"},
        {"simple file with XMP", B().vp8l().chunk("XMP ", xmpPacket).build(), "WebP extended chunk without VP8X"},
        {"simple file with ANMF", B().anim().anmf().build(), "WebP extended chunk without VP8X"},
        {"ANMF of size 15", B().vp8x().chunk("ANMF", Bytes(15, 0)).vp8l().build(), "WebP frame header cut off"},
        {"ANMF with no sub-chunk", B().vp8x().anim().anmf({}).build(), "WebP frame without a bitstream"},
        {"ANMF with only ALPH", B().vp8x().anim().anmf({B::alphChunk()}).build(), "WebP frame without a bitstream"},
        {"ANMF with an XMP sub-chunk",
         B().vp8x().anim().anmf({B::vp8lChunk(), B::chunkBytes("XMP ", bytesOf("x"))}).build(),
         "WebP frame holds another chunk"},
        {"ANMF with a nested ANMF", B().vp8x().anim().anmf({B::chunkBytes("ANMF", subHeaderOnly)}).build(),
         "WebP frame holds another chunk"},
        {"ANMF with a truncated sub-chunk header", B().vp8x().anim().chunk("ANMF", truncatedSubHeader).build(),
         "WebP frame chunk header cut off"},
        {"ANMF sub-chunk into the frame's pad byte", B().vp8x().anim().chunk("ANMF", intoFramePad).build(),
         "WebP frame chunk runs past its frame"},
    };
    for (const auto& [what, file, reason] : cases) EXPECT_REFUSED(readWebPParts(file), reason) << what;
}

TEST(WebPReader, PartLimit) {
    // A chunk is still read while the list holds maxParts parts; with one part more it is refused.
    B builder;
    // Gives 2 parts, the RIFF header and VP8L; the loop adds maxParts - 1 more. With a limit of 10
    // that would be 2 + 9 = 11 parts, the most that is accepted. The builder stays usable after
    // build(), so the last chunk below extends the same file.
    builder.vp8l();
    const Bytes empty = B::chunkBytes("abcd", {});
    for (std::int64_t i = 2; i <= limits::maxParts; ++i) builder.raw(empty);
    EXPECT_EQ(static_cast<std::int64_t>(readWebPParts(builder.build()).size()), limits::maxParts + 1);

    builder.raw(empty);
    EXPECT_REFUSED(readWebPParts(builder.build()), "WebP has too many parts");
}
