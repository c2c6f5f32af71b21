// Checked reads: what ByteCursor reads, where it moves, and which reason a read that does not fit
// refuses with.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ByteCursor.h"
#include "ImageErrors.h"

using namespace NimbrelEngine;
using namespace nimbrel::test;

namespace {

const Bytes bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

}  // namespace

TEST(ByteCursor, ReadsInOrderAndAtOffsets) {
    ByteCursor c(ByteView(bytes), "cut off");
    EXPECT_EQ(c.u8(), 0x01);
    EXPECT_EQ(c.u16be(), 0x0203);
    EXPECT_EQ(c.u16le(), 0x0504);
    EXPECT_EQ(c.position(), 5);
    EXPECT_EQ(c.uintBE(3), 0x060708u);
    EXPECT_EQ(c.uintBE(0), 0u);
    EXPECT_EQ(c.left(), 1);
    EXPECT_EQ(c.rest().copy(), Bytes{0x09});
    EXPECT_EQ(c.left(), 0);
    EXPECT_TRUE(c.rest().empty());

    c.seek(1);
    EXPECT_EQ(c.u32be(), 0x02030405u);
    EXPECT_EQ(c.bytes(2).copy(), (Bytes{0x06, 0x07}));
    c.skip(1);
    EXPECT_EQ(c.u8(), 0x09);
    // Reads at an offset leave the position alone.
    EXPECT_EQ(c.u32leAt(0), 0x04030201u);
    EXPECT_EQ(c.u32beAt(5), 0x06070809u);
    EXPECT_EQ(c.u16beAt(7), 0x0809);
    EXPECT_EQ(c.sub(8, 1).copy(), Bytes{0x09});
    EXPECT_TRUE(c.from(9).empty());
    EXPECT_EQ(c.position(), 9);
}

TEST(ByteCursor, ReadsThatDoNotFitRefuseWithTheirReason) {
    const ByteCursor c(ByteView(bytes), "cut off");
    // Each read one byte past the end, at a negative offset, and one naming its own reason.
    EXPECT_REFUSED(c.u8At(9), "cut off");
    EXPECT_REFUSED(c.u16beAt(8), "cut off");
    EXPECT_REFUSED(c.u32leAt(6), "cut off");
    EXPECT_REFUSED(c.sub(5, 5), "cut off");
    EXPECT_REFUSED(c.from(10), "cut off");
    EXPECT_REFUSED(c.u8At(-1), "cut off");
    EXPECT_REFUSED(c.sub(-1, 2), "cut off");
    EXPECT_REFUSED(c.sub(0, -1), "cut off");
    EXPECT_REFUSED(c.u32beAt(7, "length cut off"), "length cut off");

    ByteCursor at(ByteView(bytes), "cut off", 7);
    EXPECT_REFUSED(at.u32be(), "cut off");
    EXPECT_REFUSED(at.uintBE(3), "cut off");
    EXPECT_REFUSED(at.bytes(3, "piece cut off"), "piece cut off");
    EXPECT_EQ(at.position(), 7);  // a refused read does not move it
    at.seek(10);
    EXPECT_REFUSED(at.rest(), "cut off");
}

TEST(ByteCursor, TheReasonIsNeverPartOfTheMessage) {
    const ImageError plain(ImageError::invalid);
    const ImageError reasoned(ImageError::invalid, "PNG chunk CRC mismatch");
    EXPECT_EQ(reasoned.message(), plain.message());
    EXPECT_EQ(reasoned, plain);
    EXPECT_EQ(reasoned.reason(), "PNG chunk CRC mismatch");
    EXPECT_TRUE(plain.reason().empty());
}
