// The inspection entry: the size limit, container recognition and where each file is sent.
#include <gtest/gtest.h>

#include "NimbrelEngine.h"
#include "PngBuilder.h"
#include "containers/Containers.h"

using namespace NimbrelEngine;
using namespace std::literals;

namespace {

std::optional<ImageError::Member> auditFailure(const Bytes& file) {
    try {
        audit(file);
        return std::nullopt;
    } catch (const ImageError& e) {
        return e.member();
    }
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace

TEST(Inspection, SizeLimitIsInclusive) {
    // A valid PNG of exactly the limit, padded by one private chunk; one byte more is refused.
    const Bytes head = PngBuilder::join({PngBuilder::signature(), PngBuilder::ihdrChunk(), PngBuilder::idatChunk()});
    const Bytes tail = PngBuilder::iendChunk();
    const auto padding = static_cast<std::size_t>(maxFileBytes) - head.size() - tail.size() - 12;
    Bytes file = PngBuilder::join({head, PngBuilder::chunk("prVt", Bytes(padding, 0x20)), tail});
    ASSERT_EQ(static_cast<std::int64_t>(file.size()), maxFileBytes);
    const Snapshot snapshot = audit(file);
    EXPECT_EQ(snapshot.bytes, maxFileBytes);
    EXPECT_EQ(snapshot.blocks.size(), 5u);

    file.push_back(0);
    EXPECT_EQ(auditFailure(file), ImageError::large);
    EXPECT_THROW(readContainer(file), ImageError);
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
        {"seven signature bytes", text("\x89PNG\r\n\x1a"sv), std::nullopt},
        {"JPEG start only", {0xFF, 0xD8}, ContainerKind::jpeg},
        {"11 bytes of RIFF", text("RIFF\x03\x00\x00\x00WEB"sv), std::nullopt},
        {"RIFF sound", text("RIFF\x04\x00\x00\x00WAVE"sv), std::nullopt},
        {"RIFF WebP header only", text("RIFF\x04\x00\x00\x00WEBP"sv), ContainerKind::webp},
        {"damaged PNG", text("\x89PNG\r\n\x1a\nrest"sv), ContainerKind::png},
        {"GIF", text("GIF89a\x01\x00\x01\x00"sv), std::nullopt},
    };
    for (const Case& c : cases) {
        // Every one of these is damaged or unsupported, so each fails as invalid; what matters is
        // that readContainer claims exactly the files whose signature matched.
        if (c.kind) {
            EXPECT_THROW(readContainer(c.file), ImageError) << c.what;
        } else {
            EXPECT_EQ(readContainer(c.file), std::nullopt) << c.what;
        }
        EXPECT_EQ(auditFailure(c.file), ImageError::invalid) << c.what;
    }
}

TEST(Inspection, SnapshotsAreRepeatableAndListEveryPart) {
    const Bytes file = PngBuilder::image({PngBuilder::textChunk("parameters", "Steps: 20, Sampler: Euler")});
    const Snapshot a = audit(file);
    EXPECT_EQ(a, audit(file));
    EXPECT_EQ(a.bytes, static_cast<std::int64_t>(file.size()));
    EXPECT_EQ(a.sha256, sha256Hex(file));
    const auto parts = readContainer(file)->parts;
    ASSERT_EQ(a.blocks.size(), parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(a.blocks[i], makeBlock(parts[i]));
    EXPECT_EQ(a.risks(), (std::vector<Risk>{Risk::prompt}));
}
