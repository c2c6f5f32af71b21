#include <gtest/gtest.h>

#include "NimbrelEngine.h"

using namespace NimbrelEngine;

TEST(Snapshot, DigestOfKnownMessages) {
    EXPECT_EQ(makeSnapshot({}, {}).sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(makeSnapshot({}, {}).bytes, 0);
    const auto abc = makeSnapshot(asBytes("abc"), {});
    EXPECT_EQ(abc.bytes, 3);
    // Its digest starts with byte 0xba and holds bytes below 16 (leading zeros kept).
    EXPECT_EQ(abc.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Snapshot, BlocksComeFromPartsInOrder) {
    Part p{{8, 33}, "IHDR", Role::image, {Risk::serial, Risk::gps, Risk::provenance}, "c", Bytes{1}, 3};
    const Block b = makeBlock(p);
    EXPECT_EQ(b, (Block{"IHDR", 25, {Risk::provenance, Risk::gps, Risk::serial}}));
    EXPECT_EQ(makeBlock(Part{{5, 5}, "x"}).bytes, 0);

    const std::vector<Block> blocks = {b, makeBlock(Part{{0, 8}, "PNG signature"})};
    const auto snapshot = makeSnapshot(asBytes("some file"), blocks);
    EXPECT_EQ(snapshot.bytes, 9);
    EXPECT_EQ(snapshot.blocks, blocks);
}
