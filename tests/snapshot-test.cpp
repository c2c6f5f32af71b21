/*
 * Checks that a snapshot records a file's length, its SHA-256 in lowercase hex and its blocks in
 * the order given. Fingerprint must reach the same result as makeSnapshot for the same bytes,
 * whatever their size.
 */
#include <gtest/gtest.h>

#include "Fingerprint.h"
#include "nimbrel/NimbrelEngine.h"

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
    // The size is the range's end minus its start, 33 - 8 = 25, and the risks are put in canonical
    // order.
    EXPECT_EQ(b, (Block{"IHDR", 25, {Risk::provenance, Risk::gps, Risk::serial}}));
    // An empty range is valid and gives size 0.
    EXPECT_EQ(makeBlock(Part{{5, 5}, "x"}).bytes, 0);

    const std::vector<Block> blocks = {b, makeBlock(Part{{0, 8}, "PNG signature"})};
    const auto snapshot = makeSnapshot(asBytes("some file"), blocks);
    EXPECT_EQ(snapshot.bytes, 9);
    EXPECT_EQ(snapshot.blocks, blocks);
}

TEST(Snapshot, FingerprintTakenBesideOtherWorkIsTheSameDigest) {
    // Sizes on both sides of where the digest moves to a second thread.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1'000'000}, std::size_t{1} << 20, std::size_t{5} << 20}) {
        Bytes file(size);
        // A xorshift generator gives the same varied bytes on every run, so skipped or swapped
        // stretches would change the digest. The seed must not be zero, or x would stay zero.
        std::uint32_t x = 2463534242u;
        for (std::uint8_t& b : file) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            b = static_cast<std::uint8_t>(x);
        }
        const std::vector<Block> blocks = {Block{"whole", static_cast<std::int64_t>(size), {}}};
        Fingerprint fingerprint(file);
        EXPECT_EQ(fingerprint.snapshot(blocks), makeSnapshot(file, blocks)) << size;
    }
    // FIPS 180-4's long message, a million times "a".
    const std::string million(1'000'000, 'a');
    EXPECT_EQ(Fingerprint(asBytes(million)).snapshot({}).sha256,
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}
