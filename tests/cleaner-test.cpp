// The cleaning pipeline: which parts each policy keeps, the copyright-only unit, WebP fix-ups,
// and the before/after audit record.
#include <gtest/gtest.h>

#include <string>

#include "ImageErrors.h"
#include "JpegBuilder.h"
#include "Parts.h"
#include "PngBuilder.h"
#include "RiffBuilder.h"
#include "TiffBuilder.h"
#include "containers/Containers.h"
#include "nimbrel/NimbrelEngine.h"

using namespace NimbrelEngine;
using namespace nimbrel::test;

namespace {

// Runs clean() on small images assembled in memory and compares the copies byte for byte, or part
// by part, with images built without the removed metadata. The helpers make the inputs: one EXIF
// block or XMP packet per call, with only the fields a test asks for. Results are read back
// through readContainer() and audit(), so a test checks both the bytes and what the report says
// about them. No state is shared between tests beyond constants.
constexpr std::uint16_t copyrightTag = 0x8298;
constexpr std::uint16_t bodySerialTag = 0xA431;

Bytes exifWith(std::string_view copyright, bool gps = false, bool serial = false) {
    TiffBuilder t;
    if (!copyright.empty()) t.text(0, copyrightTag, copyright);
    if (gps) t.gps(0);
    if (serial) t.text(t.subDirectory(0, TiffBuilder::exifPointer), bodySerialTag, "SN-0042");
    return t.build();
}

// With empty `rights` the whole dc:rights element is missing, not merely blank. `extra` is
// inserted unescaped inside rdf:Description, so it has to be well-formed markup itself.
std::string xmpPacket(std::string_view rights, std::string_view extra = "") {
    std::string s =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\">";
    if (!rights.empty())
        s.append("<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">")
            .append(rights)
            .append("</rdf:li></rdf:Alt></dc:rights>");
    s.append(extra).append("</rdf:Description></rdf:RDF></x:xmpmeta>");
    return s;
}

// Dereferences the result of readContainer() without checking it, so it may only be given files
// whose container can be read. Damaged input belongs in RefusesWhatItCannotRead, which calls
// clean() directly.
std::vector<Part> partsOf(const Bytes& file) { return readContainer(file)->parts; }

// The bytes of every colour-profile part, in file order.
std::vector<Bytes> colourUnits(const Bytes& file) {
    std::vector<Bytes> out;
    // A range is half-open: `lower` is the first byte of the part and `upper` the one after its
    // last, so the pair can be used directly as iterators into the file.
    for (const Part& p : partsOf(file))
        if (p.role == Role::color) out.emplace_back(file.begin() + p.range.lower, file.begin() + p.range.upper);
    return out;
}

const std::string promptText = "masterpiece, lighthouse\nNegative prompt: blurry\nSteps: 20, Sampler: Euler";

}  // namespace

// A policy that removes nothing must hand back the input itself: the same bytes, and equal audit
// records before and after.
TEST(Cleaner, KeepsFilesThatHaveNothingToRemove) {
    // ai keeps a gps/serial-only part; full keeps a file without metadata; both byte for byte.
    const Bytes gpsPng = PngBuilder::image({PngBuilder::exifChunk(exifWith("", true, true))});
    const Bytes gpsJpeg = JpegBuilder().exif(exifWith("", true, true)).image().build();
    for (const Bytes& file : {gpsPng, gpsJpeg}) {
        const CleanCopy copy = clean(file, Policy::ai);
        EXPECT_EQ(copy.data, file);
        EXPECT_EQ(copy.report.before, copy.report.after);
        EXPECT_EQ(copy.report.after.risks(), (std::vector<Risk>{Risk::gps, Risk::serial}));
    }
    // One bare image of each container, so that full has nothing to take out of any of them.
    for (const Bytes& file : {PngBuilder::image(), JpegBuilder().image().build(), RiffBuilder().vp8l().build()}) {
        const CleanCopy copy = clean(file, Policy::full);
        EXPECT_EQ(copy.data, file);
        EXPECT_EQ(copy.report.method, "Original image bitstream");
        EXPECT_EQ(copy.report.copyMethod, CopyMethod::containerUnits);
    }
}

TEST(Cleaner, RightsJoinsDistinctCopyrightsIntoOneUnitWhereTheFirstStood) {
    // The notice "(c) Ada" stands in both EXIF and IPTC and a second one in XMP. The joined text
    // names each once, in file order: "(c) Ada / CC BY 4.0 Grace". The comment and the GPS entry
    // are there to be dropped.
    const Bytes file = JpegBuilder()
                           .exif(exifWith("(c) Ada", true))
                           .comment("hello")
                           .xmp(xmpPacket("CC BY 4.0 Grace"))
                           .iptc("(c) Ada")
                           .image()
                           .build();
    const CleanCopy copy = clean(file, Policy::rights);
    const auto parts = partsOf(copy.data);
    const Bytes expected = copyrightBlock("(c) Ada / CC BY 4.0 Grace", ContainerKind::jpeg);
    // SOI, then the copyright-only APP1 where the EXIF segment was, then the image segments.
    ASSERT_GE(parts.size(), 2u);
    // Index 0 is SOI, so index 1 is where the EXIF segment stood in the input.
    EXPECT_EQ(Bytes(copy.data.begin() + parts[1].range.lower, copy.data.begin() + parts[1].range.upper), expected);
    EXPECT_EQ(parts[1].copyright, "(c) Ada / CC BY 4.0 Grace");
    int copyrighted = 0;
    // has_value() adds 1 for each part with a notice; a total of 1 shows that the XMP and IPTC
    // copies went once their text was merged.
    for (const Part& p : parts) copyrighted += p.copyright.has_value();
    EXPECT_EQ(copyrighted, 1);
    EXPECT_TRUE(copy.report.after.risks().empty());
    EXPECT_EQ(copy.report.format, "JPEG");
    EXPECT_EQ(copy.fileExtension, "jpg");
    EXPECT_EQ(copy.report.before, audit(file));
    EXPECT_EQ(copy.report.after, audit(copy.data));
}

TEST(Cleaner, RightsWritesTheSameOrEquivalentTextOnce) {
    // "é" precomposed and decomposed are canonically equivalent: one notice, as first seen.
    const std::string composed = "\xC2\xA9 Caf\xC3\xA9";
    // C3 A9 is the single code point U+00E9, while 65 CC 81 is a plain "e" followed by the
    // combining accent U+0301. The bytes differ, so comparing bytes alone would give two notices.
    const std::string decomposed = "\xC2\xA9 Cafe\xCC\x81";
    const Bytes file =
        PngBuilder::image({PngBuilder::exifChunk(exifWith(composed)), PngBuilder::textChunk("Comment", "x"),
                           PngBuilder::exifChunk(exifWith(decomposed)), PngBuilder::exifChunk(exifWith(composed))});
    const CleanCopy copy = clean(file, Policy::rights);
    const auto parts = partsOf(copy.data);
    // Three EXIF chunks and a comment shrink to one iTXt chunk, which stands where the first EXIF
    // chunk was. Its text must be the composed spelling, because that was met first.
    EXPECT_EQ(names(parts), (std::vector<std::string>{"PNG signature", "IHDR", "iTXt", "IDAT", "IEND"}));
    EXPECT_EQ(parts[2].copyright, composed);
}

TEST(Cleaner, RightsWithoutCopyrightRemovesAllMetadata) {
    const Bytes file = PngBuilder::image(
        {PngBuilder::textChunk("parameters", promptText), PngBuilder::exifChunk(exifWith("", true, true))});
    for (Policy p : {Policy::rights, Policy::full}) {
        const CleanCopy copy = clean(file, p);
        EXPECT_EQ(copy.data, PngBuilder::image()) << p.rawValue();
        EXPECT_TRUE(copy.report.after.risks().empty());
    }
}

TEST(Cleaner, RightsLimitIsCheckedOnTheJoinedText) {
    // Two notices joined with " / " (3 bytes): 4093 + 3 = 4096 passes, one byte more fails.
    const std::string a(2000, 'a');
    // 2000 + 3 + 2093 = 4096 is the last length that fits; with 2094 the sum is 4097. Each notice
    // alone is far below the limit, so a check made per notice would let both through.
    for (std::size_t bLength : {2093u, 2094u}) {
        const std::string b(bLength, 'b');
        const Bytes file = PngBuilder::image({PngBuilder::exifChunk(exifWith(a)), PngBuilder::exifChunk(exifWith(b))});
        if (a.size() + 3 + bLength <= 4096) {
            const CleanCopy copy = clean(file, Policy::rights);
            EXPECT_EQ(partsOf(copy.data)[2].copyright, a + " / " + b);
        } else {
            // A text over the limit refuses the whole copy instead of being shortened. The same
            // file passes under full, which writes no notice.
            EXPECT_IMAGE_ERROR(clean(file, Policy::rights), ImageError::large);
            EXPECT_NO_THROW(clean(file, Policy::full));
        }
    }
}

// One XMP packet holds both a notice and a prompt. rights lifts the notice into a unit of its own,
// whereas ai drops the flagged part whole and the notice goes with it.
TEST(Cleaner, CopyrightOfAPromptPartSurvivesRightsButNotAi) {
    const Bytes file =
        JpegBuilder().xmp(xmpPacket("(c) Ada", "<x:prompt>\"prompt\": \"a cat\"</x:prompt>")).image().build();
    // Asserted first because the rest means nothing unless the scan flags this packet as a prompt.
    ASSERT_TRUE(partsOf(file)[1].risks.contains(Risk::prompt));
    EXPECT_EQ(partsOf(clean(file, Policy::rights).data)[1].copyright, "(c) Ada");
    const CleanCopy ai = clean(file, Policy::ai);
    EXPECT_EQ(ai.data, JpegBuilder().image().build());
}

// The JFIF segment is reduced, not removed: under rights and full the result equals a file built
// with jfif() and no thumbnail. ai leaves the segment as it is.
TEST(Cleaner, JfifThumbnailIsReplacedByItsTechnicalBytes) {
    const Bytes file = JpegBuilder().jfif(2, 1).image().build();
    const Bytes bare = JpegBuilder().jfif().image().build();
    EXPECT_EQ(clean(file, Policy::rights).data, bare);
    EXPECT_EQ(clean(file, Policy::full).data, bare);
    EXPECT_EQ(clean(file, Policy::ai).data, file);
}

TEST(Cleaner, TrailingDataAndMultiPictureIndexGoUnderEveryPolicy) {
    // The MPF index points at the images in the trailing data, so it goes with them; an APP2 of
    // another kind is an ordinary metadata segment.
    const Bytes mpf = JpegBuilder::segment(0xE2, bytesOf(std::string_view("MPF\0MM\0*\0\0\0\x08", 12)));
    // Starts with the same three letters but has "-" where the index has a NUL, so a test on "MPF"
    // alone would wrongly drop it.
    const Bytes otherApp2 = JpegBuilder::segment(0xE2, bytesOf("MPF-like"));
    const Bytes gps = JpegBuilder::exifSegment(exifWith("(c) Ada", true));
    // A complete second JPEG whose only finding is a serial number. The primary image has only
    // GPS, so a serial in the audit can come from nowhere but the trailing data.
    const Bytes gainMap = JpegBuilder().exif(exifWith("", false, true)).image().build();
    const Bytes primary = JpegBuilder().add(gps).add(mpf).add(otherApp2).image().build();
    const Bytes file = join({primary, gainMap});

    const Bytes rightsOnly = JpegBuilder().add(copyrightBlock("(c) Ada", ContainerKind::jpeg)).image().build();
    // ai keeps the GPS segment and the other APP2 and loses only the index and the trailing image;
    // rights and full lose both APP2 segments as well.
    const std::vector<std::pair<Policy, Bytes>> expected = {
        {Policy::rights, rightsOnly},
        {Policy::ai, JpegBuilder().add(gps).add(otherApp2).image().build()},
        {Policy::full, JpegBuilder().image().build()},
    };
    for (const auto& [policy, bytes] : expected) {
        const CleanCopy copy = clean(file, policy);
        EXPECT_EQ(copy.data, bytes) << policy.rawValue();
        EXPECT_EQ(copy.report.before.blocks.back().name, "Trailing data");
        EXPECT_EQ(copy.report.before.risks(), (std::vector<Risk>{Risk::gps, Risk::serial}));
        EXPECT_EQ(copy.report.after, audit(copy.data));
    }
    // Without trailing data nothing the index points at is gone: ai keeps it.
    EXPECT_EQ(clean(primary, Policy::ai).data, primary);
}

TEST(Cleaner, WebPFlagsAndRiffSizeFollowTheKeptChunks) {
    const std::uint8_t flags =
        RiffBuilder::iccFlag | RiffBuilder::alphaFlag | RiffBuilder::exifFlag | RiffBuilder::xmpFlag;
    const Bytes file = RiffBuilder()
                           .vp8x(flags)
                           .chunk("ICCP", Bytes(20, 0x11))
                           .alph()
                           .vp8()
                           .chunk("EXIF", exifWith("(c) Ada", true))
                           .chunk("XMP ", xmpPacket("", "<a>Stable Diffusion</a>"))
                           .build();
    // The RIFF size is little-endian in bytes 4 to 7 and counts what follows it, which is why it
    // must equal the file length less 8.
    auto riffSize = [](const Bytes& b) {
        return std::uint32_t(b[4]) | (b[5] << 8) | (b[6] << 16) | (std::uint32_t(b[7]) << 24);
    };
    // The 12-byte RIFF header and the 8-byte header of the VP8X chunk come first, so the flags are
    // at offset 20.
    auto vp8xFlags = [](const Bytes& b) { return b[20]; };

    const CleanCopy full = clean(file, Policy::full);
    EXPECT_EQ(vp8xFlags(full.data), RiffBuilder::iccFlag | RiffBuilder::alphaFlag);
    EXPECT_EQ(riffSize(full.data), full.data.size() - 8);
    EXPECT_EQ(names(partsOf(full.data)), (std::vector<std::string>{"RIFF WEBP", "VP8X", "ICCP", "ALPH", "VP8 "}));
    EXPECT_EQ(full.report.format, "WebP");
    EXPECT_EQ(full.fileExtension, "webp");

    const CleanCopy rights = clean(file, Policy::rights);
    EXPECT_EQ(vp8xFlags(rights.data), RiffBuilder::iccFlag | RiffBuilder::alphaFlag | RiffBuilder::exifFlag);
    EXPECT_EQ(riffSize(rights.data), rights.data.size() - 8);
    const auto parts = partsOf(rights.data);
    EXPECT_EQ(parts.back().name, "EXIF");
    EXPECT_EQ(parts.back().copyright, "(c) Ada");

    // ai keeps the gps-only EXIF chunk and drops the prompt XMP.
    const CleanCopy ai = clean(file, Policy::ai);
    EXPECT_EQ(vp8xFlags(ai.data), flags & ~RiffBuilder::xmpFlag);
    EXPECT_EQ(ai.report.after.risks(), (std::vector<Risk>{Risk::gps}));
}

TEST(Cleaner, LargeFilesAreFingerprintedAndVerifiedLikeSmallOnes) {
    // Several MiB of private chunks between metadata, so that both digests run on a second thread.
    const Bytes filler = PngBuilder::chunk("prVt", Bytes(3 << 20, 0x5A));
    const Bytes file = PngBuilder::image({PngBuilder::textChunk("parameters", promptText), filler, filler,
                                          PngBuilder::exifChunk(exifWith("(c) Ada", true))});
    for (Policy policy : Policy::allCases) {
        const CleanCopy copy = clean(file, policy);
        EXPECT_EQ(copy.report.before, audit(file)) << policy.rawValue();
        EXPECT_EQ(copy.report.before.sha256, sha256Hex(file));
        EXPECT_EQ(copy.report.after, audit(copy.data)) << policy.rawValue();
        EXPECT_EQ(copy.report.after.sha256, sha256Hex(copy.data));
        // Every policy has something to remove here, the prompt at least, so a copy as long as the
        // input would mean that nothing was cleaned.
        EXPECT_LT(copy.data.size(), file.size());
    }
}

TEST(Cleaner, RefusesWhatItCannotRead) {
    // A signature with no chunks after it, an SOI followed by a byte that starts no marker, a
    // format that is not supported, and an empty file. All four must give the same error under
    // every policy.
    const std::vector<Bytes> bad = {
        bytesOf("\x89PNG\r\n\x1a\n"),
        Bytes{0xFF, 0xD8, 0x00},
        bytesOf("GIF89a not really"),
        Bytes{},
    };
    for (const Bytes& file : bad)
        for (Policy p : Policy::allCases) EXPECT_IMAGE_ERROR(clean(file, p), ImageError::invalid) << p.rawValue();
}

TEST(Cleaner, ColourProfileSurvivesEveryPolicyByteForByte) {
    // Words the scan would flag, so that only the role can keep the profile.
    const Bytes profile = bytesOf("profile c2pa GPSLatitude SerialNumber Stable Diffusion");
    const std::string xmpPrompt = xmpPacket("CC BY Grace", "<a>Stable Diffusion</a>");
    const Bytes exif = exifWith("(c) Ada", true, true);
    struct Case {
        const char* what;
        Bytes unit;
        Bytes file;
    };
    // An iCCP chunk holds the profile name, a NUL, the compression method 0 and then the zlib
    // stream; the two zero bytes are the NUL and the method.
    const Bytes png = PngBuilder::chunk("iCCP", join({bytesOf("icc"), Bytes{0, 0}, PngBuilder::zlib(profile)}));
    const Bytes jpeg = JpegBuilder::iccSegment(1, 1, profile);
    const Bytes webp = RiffBuilder::chunkBytes("ICCP", profile);
    const std::vector<Case> cases = {
        {"PNG iCCP", png,
         PngBuilder::image({png, PngBuilder::exifChunk(exif), PngBuilder::textChunk("parameters", promptText)})},
        {"JPEG APP2 ICC", jpeg, JpegBuilder().add(jpeg).exif(exif).xmp(xmpPrompt).image().build()},
        {"WebP ICCP", webp,
         RiffBuilder()
             .vp8x(RiffBuilder::iccFlag | RiffBuilder::exifFlag | RiffBuilder::xmpFlag)
             .raw(webp)
             .vp8l()
             .chunk("EXIF", exif)
             .chunk("XMP ", xmpPrompt)
             .build()},
    };
    for (const Case& c : cases) {
        // Checks the input first: if the profile were not recognised there, two empty lists would
        // compare equal below and prove nothing.
        ASSERT_EQ(colourUnits(c.file), std::vector<Bytes>{c.unit}) << c.what;
        for (Policy p : Policy::allCases) {
            const CleanCopy copy = clean(c.file, p);
            // The copy must also be shorter, so a clean that returned the file untouched could not
            // pass by keeping the profile.
            EXPECT_LT(copy.data.size(), c.file.size()) << c.what << ", " << p.rawValue();
            EXPECT_EQ(colourUnits(copy.data), std::vector<Bytes>{c.unit}) << c.what << ", " << p.rawValue();
        }
    }
}
