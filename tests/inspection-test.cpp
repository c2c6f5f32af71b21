// The inspection entry: the size limit, container recognition and where each file is sent.
#include <gtest/gtest.h>

#include "Bytes.h"
#include "ImageErrors.h"
#include "PngBuilder.h"
#include "containers/Containers.h"
#include "nimbrel/NimbrelEngine.h"

using namespace NimbrelEngine;
using namespace nimbrel::test;
using namespace std::literals;

TEST(Inspection, SizeLimitIsInclusive) {
    // A valid PNG of exactly the limit, padded by one private chunk; one byte more is refused.
    const Bytes head = join({PngBuilder::signature(), PngBuilder::ihdrChunk(), PngBuilder::idatChunk()});
    const Bytes tail = PngBuilder::iendChunk();
    const auto padding = static_cast<std::size_t>(maxFileBytes) - head.size() - tail.size() - 12;
    Bytes file = join({head, PngBuilder::chunk("prVt", Bytes(padding, 0x20)), tail});
    ASSERT_EQ(static_cast<std::int64_t>(file.size()), maxFileBytes);
    const Snapshot snapshot = audit(file);
    EXPECT_EQ(snapshot.bytes, maxFileBytes);
    EXPECT_EQ(snapshot.blocks.size(), 5u);

    file.push_back(0);
    EXPECT_IMAGE_ERROR(audit(file), ImageError::large);
    EXPECT_IMAGE_ERROR(readContainer(file), ImageError::large);
}

TEST(Inspection, RecognitionSendsEachFileToOneReader) {
    struct Case {
        const char* what;
        Bytes file;
        std::optional<ContainerKind> kind;  // nullopt: not a walked container
    };
    const std::vector<Case> cases = {
        {"empty", {}, std::nullopt},
        {"one byte", {0x89}, std::nullopt},
        {"seven signature bytes", bytesOf("\x89PNG\r\n\x1a"sv), std::nullopt},
        {"JPEG start only", {0xFF, 0xD8}, ContainerKind::jpeg},
        {"11 bytes of RIFF", bytesOf("RIFF\x03\x00\x00\x00WEB"sv), std::nullopt},
        {"RIFF sound", bytesOf("RIFF\x04\x00\x00\x00WAVE"sv), std::nullopt},
        {"RIFF WebP header only", bytesOf("RIFF\x04\x00\x00\x00WEBP"sv), ContainerKind::webp},
        {"damaged PNG", bytesOf("\x89PNG\r\n\x1a\nrest"sv), ContainerKind::png},
        {"GIF", bytesOf("GIF89a\x01\x00\x01\x00"sv), std::nullopt},
    };
    for (const Case& c : cases) {
        const ContainerFormat* format = recogniseContainer(ByteView(c.file));
        EXPECT_EQ(format ? std::optional(format->kind) : std::nullopt, c.kind) << c.what;
        // Every one of these is damaged or unsupported, so each fails as invalid: a recognised
        // file fails in its reader and never reaches the fallback.
        if (c.kind) {
            EXPECT_IMAGE_ERROR(readContainer(c.file), ImageError::invalid) << c.what;
        } else {
            EXPECT_EQ(readContainer(c.file), std::nullopt) << c.what;
        }
        EXPECT_IMAGE_ERROR(audit(c.file), ImageError::invalid) << c.what;
    }
}

TEST(Inspection, SnapshotListsEveryPartWithItsLengthAndRisks) {
    const Bytes file = PngBuilder::image({PngBuilder::textChunk("parameters", "Steps: 20, Sampler: Euler")});
    const Snapshot snapshot = audit(file);
    EXPECT_EQ(snapshot.bytes, static_cast<std::int64_t>(file.size()));
    const auto idat = static_cast<std::int64_t>(PngBuilder::idatChunk().size());
    const std::vector<Block> expected = {
        {"PNG signature", 8, {}}, {"IHDR", 25, {}}, {"tEXt", 12 + 11 + 25, {Risk::prompt}},
        {"IDAT", idat, {}},       {"IEND", 12, {}},
    };
    EXPECT_EQ(snapshot.blocks, expected);
    EXPECT_EQ(snapshot.risks(), (std::vector<Risk>{Risk::prompt}));
}
