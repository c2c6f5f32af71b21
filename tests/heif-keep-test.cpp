// HEIC, HEIF and AVIF files cleaned in their own container: which items and boxes each policy
// removes, that every image item keeps its bytes, properties and references and still decodes to
// the same pixels (through libheif), where offsets land once bytes are cut, and hostile tables.
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include "HeifBuilder.h"
#include "ImageErrors.h"
#include "JpegBuilder.h"
#include "KeepFormat.h"
#include "containers/Containers.h"
#include "containers/Heif.h"

using namespace NimbrelEngine;
using namespace nimbrel::test;
namespace fs = std::filesystem;

namespace {

// A path that cannot be opened gives empty bytes, not an error.
Bytes readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The environment variable must be set before the tests run, as its value goes straight into a
// path.
Bytes fixture(std::string_view name) { return readBytes(fs::path(std::getenv("NIMBREL_TEST_DATA")) / "heif" / name); }

// A corpus file, or nothing when the shared corpus is not there.
std::optional<Bytes> corpusFile(std::string_view relative) {
    const fs::path path = fs::path(NIMBREL_SOURCE_DIR) / ".." / "shared" / "corpus" / "public" / relative;
    if (!fs::exists(path)) return std::nullopt;
    return readBytes(path);
}

// Every top-level image of the file decoded by libheif to interleaved RGBA, primary first.
std::vector<Bytes> decodeAll(const Bytes& file) {
    // An empty list means that libheif refused the file; an empty entry means that this one image
    // did not decode. Callers have to tell these apart from real pixels.
    std::vector<Bytes> out;
    heif_context* context = heif_context_alloc();
    // The context reads straight from the caller's bytes, so they must stay alive and unmoved
    // until it is freed; both ways out of this function free it first.
    if (heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr).code != heif_error_Ok) {
        heif_context_free(context);
        return out;
    }
    const int count = heif_context_get_number_of_top_level_images(context);
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    heif_context_get_list_of_top_level_image_IDs(context, ids.data(), count);
    heif_item_id primary = 0;
    heif_context_get_primary_image_ID(context, &primary);
    // The stable partition moves the primary to the front and leaves the others in their order, so
    // front() is the primary and two files can be compared entry by entry.
    std::stable_partition(ids.begin(), ids.end(), [&](heif_item_id id) { return id == primary; });
    for (const heif_item_id id : ids) {
        heif_image_handle* handle = nullptr;
        heif_image* image = nullptr;
        Bytes pixels;
        if (heif_context_get_image_handle(context, id, &handle).code == heif_error_Ok &&
            heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code ==
                heif_error_Ok) {
            int stride = 0;
            const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
            const int width = heif_image_get_width(image, heif_channel_interleaved);
            const int height = heif_image_get_height(image, heif_channel_interleaved);
            // Rows are copied without the padding after them, whose bytes are not part of the
            // picture. With a width of 3 and a stride of 16, 12 bytes are taken from offsets 0,
            // 16, 32 and so on.
            for (int y = 0; y < height; ++y)
                pixels.insert(pixels.end(), plane + y * stride, plane + y * stride + width * 4);
        }
        // Pushed even when decoding failed, so that the number of entries stays the number of
        // top-level images.
        out.push_back(std::move(pixels));
        heif_image_release(image);
        heif_image_handle_release(handle);
    }
    heif_context_free(context);
    return out;
}

// The item types of the file, in item order.
std::vector<std::string> itemTypes(const Bytes& file) {
    std::vector<std::string> out;
    for (const heif::Item& item : heif::readFile(file).items) out.push_back(item.partName());
    return out;
}

// What clean() asks of a kept copy, and that libheif sees the same images.
void expectSoundCopy(const Bytes& file, const Bytes& copy, Policy policy) {
    EXPECT_EQ(heifImagesChanged(file, copy), std::nullopt);
    for (const Part& part : readHEIFParts(copy)) {
        if (keeps(part, policy)) continue;
        EXPECT_TRUE(policy == Policy::rights && part.copyright && part.risks.empty()) << part.name;
    }
    const auto before = decodeAll(file);
    // The source must really have decoded: otherwise two empty results would compare equal and the
    // check below would prove nothing.
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(before.front().empty());
    EXPECT_EQ(decodeAll(copy), before);
}

// Gives the first match, or null. The pointer leads into the caller's vector, so it must not
// outlive it.
const Part* partNamed(const std::vector<Part>& parts, std::string_view name) {
    for (const Part& p : parts)
        if (p.name == name) return &p;
    return nullptr;
}

// Serves as the payload of both the C2PA items and the top-level box, so the tests put the same
// store in different places.
Bytes manifestStore() { return JpegBuilder::jumbfBox("c2pa", bytesOf("claim")); }

Bytes c2paUuidBox() {
    // In a uuid box the first 16 bytes of the body are the box's extended type; the content starts
    // after them.
    Bytes body =
        bytesOf({0xd8, 0xfe, 0xc3, 0xd6, 0x1b, 0x0e, 0x48, 0x3c, 0x92, 0x97, 0x58, 0x28, 0x87, 0x7e, 0xc4, 0x81});
    append(body, manifestStore());
    return heifBox("uuid", body);
}

// The photo of meta.heic (a one-tile grid), its Exif item and an AI-made XMP item, rewritten with
// the metadata first in mdat so that every image extent moves when it is cut out.
HeifPlan photoWithMetadataFirst() {
    HeifPlan plan = heifPlanOf(fixture("meta.heic"));
    std::stable_partition(plan.items.begin(), plan.items.end(),
                          [](const PlannedItem& i) { return i.type == "Exif" || i.type == "mime"; });
    // Moves the grid's description out of idat as well, so that its extent, like the tile's, lies
    // behind the metadata and has to be moved. Item ids are unchanged: 1 is the tile, 2 the grid,
    // 3 the Exif and 4 the XMP.
    for (PlannedItem& i : plan.items) i.inIdat = false;
    return plan;
}

}  // namespace

TEST(HeifKeep, RecognisesTheHeifFamilyByItsBrands) {
    // Builds the smallest input for the check: an ftyp with a major brand, four bytes of minor
    // version and one compatible brand, followed by an empty mdat.
    auto ftyp = [](std::string_view major, std::string_view compatible) {
        return join(
            {heifBox("ftyp", join({bytesOf(major), bytesOf({0, 0, 0, 0}), bytesOf(compatible)})), heifBox("mdat", {})});
    };
    EXPECT_TRUE(recognisesHEIF(ByteView(ftyp("heic", "mif1"))));
    // Here only the compatible brand belongs to the family, so looking at the major brand alone
    // would miss the file.
    EXPECT_TRUE(recognisesHEIF(ByteView(ftyp("isom", "avif"))));
    EXPECT_TRUE(recognisesHEIF(ByteView(ftyp("MiHE", "isom"))));
    EXPECT_FALSE(recognisesHEIF(ByteView(ftyp("mp41", "isom"))));
    EXPECT_FALSE(recognisesHEIF(ByteView(ftyp("qt  ", "heif"))));  // the minor version is no brand
    EXPECT_FALSE(recognisesHEIF(ByteView(bytesOf("\xFF\xD8\xFF\xE0"))));
}

TEST(HeifKeep, PartsNameItemsWithTheirRisksAndCopyrights) {
    const Bytes file = fixture("meta.heic");
    const auto parts = readHEIFParts(file);
    const Part* exif = partNamed(parts, "Exif");
    const Part* xmp = partNamed(parts, "mime application/rdf+xml");
    ASSERT_TRUE(exif && xmp);
    EXPECT_EQ(exif->role, Role::metadata);
    EXPECT_EQ(exif->risks, (RiskSet{Risk::gps, Risk::serial}));
    EXPECT_EQ(exif->copyright, "(c) Ada Lovelace");
    // 3 is also the id of the Exif item in this fixture.
    EXPECT_EQ(exif->group, 3);
    EXPECT_TRUE(xmp->risks.contains(Risk::prompt));
    EXPECT_EQ(xmp->copyright, "CC BY 4.0 Grace");
    const Part* tile = partNamed(parts, "hvc1");
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->role, Role::image);
    EXPECT_TRUE(partNamed(parts, "grid"));  // in idat
    EXPECT_TRUE(partNamed(parts, "iprp"));
    // Parts come in the order of their bytes in the file, not in item order, although some items
    // lie in idat inside the meta box and others in mdat.
    EXPECT_TRUE(std::ranges::is_sorted(parts, {}, [](const Part& p) { return p.range.lower; }));
}

TEST(HeifKeep, EachPolicyRemovesItsItemsAndKeepsEveryImage) {
    struct Case {
        const char* name;
        Bytes file;
        Policy policy;
        std::vector<std::string> items;  // left in the copy
    };
    // Carries the same manifest store in three ways at once: as a jumb item, as a mime item and in
    // a top-level uuid box. A policy that handled only one of them would leave provenance behind.
    HeifPlan c2pa = heifPlanOf(fixture("gps.avif"));
    const std::uint32_t jumbf = c2pa.nextId();
    c2pa.items.push_back({jumbf, "jumb", "", manifestStore(), true, false, std::nullopt, {}});
    c2pa.items.push_back({jumbf + 1, "mime", "application/c2pa", manifestStore(), true, false, std::nullopt, {}});
    c2pa.references.push_back({"cdsc", jumbf, {c2pa.primary}});
    c2pa.afterMeta.push_back(c2paUuidBox());
    // Padding carries no AI mark, so it tells the policies apart: ai leaves this box and full
    // removes it.
    c2pa.atEnd.push_back(heifBox("free", bytesOf("padding")));
    const Bytes signedFile = HeifWriter::write(c2pa);

    const std::vector<std::string> photo{"hvc1", "grid"};
    const Bytes metadataFirst = HeifWriter::write(photoWithMetadataFirst());
    const std::vector<Case> cases{
        {"real file, full", fixture("meta.heic"), Policy::full, photo},
        {"real file, ai keeps gps", fixture("meta.heic"), Policy::ai, {"hvc1", "grid", "Exif"}},
        {"real file, rights", fixture("meta.heic"), Policy::rights, {"hvc1", "grid", "Exif"}},
        {"metadata first, full", metadataFirst, Policy::full, photo},
        {"metadata first, ai", metadataFirst, Policy::ai, {"Exif", "hvc1", "grid"}},
        {"thumbnail, full", fixture("thumb.heic"), Policy::full, {"hvc1", "grid", "hvc1", "grid"}},
        {"av1 with gps, ai", fixture("gps.avif"), Policy::ai, {"av01", "Exif"}},
        {"av1 with gps, full", fixture("gps.avif"), Policy::full, {"av01"}},
        {"c2pa, ai", signedFile, Policy::ai, {"av01", "Exif"}},
        {"c2pa, full", signedFile, Policy::full, {"av01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes copy = keepHEIF(c.file, c.policy);
        EXPECT_EQ(itemTypes(copy), c.items);
        expectSoundCopy(c.file, copy, c.policy);
        for (const Part& part : readHEIFParts(copy)) {
            // Checked for each row, so even the policies that leave some metadata must leave
            // neither of these two risks.
            EXPECT_FALSE(part.risks.contains(Risk::provenance)) << part.name;
            EXPECT_FALSE(part.risks.contains(Risk::prompt)) << part.name;
        }
    }
    // The top-level C2PA and free boxes go too, each under its own policy.
    auto topTypes = [](const Bytes& f) {
        std::vector<std::string> out;
        for (const auto& b : heif::readFile(f).top) out.push_back(b.type);
        return out;
    };
    // The uuid box stood between meta and mdat, so cutting it also moves the media data behind it.
    EXPECT_EQ(topTypes(keepHEIF(signedFile, Policy::ai)), (std::vector<std::string>{"ftyp", "meta", "mdat", "free"}));
    EXPECT_EQ(topTypes(keepHEIF(signedFile, Policy::full)), (std::vector<std::string>{"ftyp", "meta", "mdat"}));
    // Nothing to remove: the very same bytes.
    EXPECT_EQ(keepHEIF(fixture("gps.avif"), Policy::ai), fixture("gps.avif"));
}

TEST(HeifKeep, CutBytesMoveEveryLaterExtent) {
    const Bytes file = HeifWriter::write(photoWithMetadataFirst());
    const Bytes copy = keepHEIF(file, Policy::full);
    const heif::File before = heif::readFile(file), after = heif::readFile(copy);
    const heif::Item* exif = before.item(3);
    const heif::Item* xmp = before.item(4);
    ASSERT_TRUE(exif && xmp);
    // Both metadata items have their bytes in front of the images, so an image extent moves by
    // their sum and by what the meta box loses. Say the Exif has 100 bytes, the XMP 300 and meta
    // shrinks by 150: an image at 1000 has to land at 1000 - 400 - 150 = 450.
    const std::int64_t cut = exif->extents[0].range.size() + xmp->extents[0].range.size();
    // The box at index 0 is ftyp and the one at index 1 is meta. Meta gets smaller because the
    // entries of the removed items go from its tables.
    const std::int64_t metaShrank = before.top[1].range.size() - after.top[1].range.size();
    EXPECT_GT(metaShrank, 0);
    for (const std::uint32_t id : {1u, 2u}) {
        const ByteRange old = before.item(id)->extents[0].range, now = after.item(id)->extents[0].range;
        EXPECT_EQ(now.lower, old.lower - cut - metaShrank) << id;
        EXPECT_EQ(now.size(), old.size());
    }
    // The file shrinks by exactly the same sum, so nothing else was cut or added.
    EXPECT_EQ(static_cast<std::int64_t>(copy.size()), static_cast<std::int64_t>(file.size()) - cut - metaShrank);
}

TEST(HeifKeep, RightsKeepsTheCopyrightsAsOneHiddenExifItem) {
    const Bytes file = fixture("meta.heic");
    const Bytes copy = keepHEIF(file, Policy::rights);
    const heif::File f = heif::readFile(copy);
    // The notice is appended behind the items that stay, hence the last one.
    const heif::Item& notice = f.items.back();
    EXPECT_EQ(notice.type, "Exif");
    // The fixture's ids run up to 4. Counting on from the largest id keeps the new one from
    // clashing with an item that is still there.
    EXPECT_EQ(notice.id, 5u);  // after the largest id
    EXPECT_TRUE(notice.hidden);
    EXPECT_EQ(notice.copyright, "(c) Ada Lovelace / CC BY 4.0 Grace");
    EXPECT_TRUE(notice.risks.empty());
    // Described image: the primary one; its data sits in a box of its own at the end.
    EXPECT_TRUE(std::ranges::any_of(f.m.references, [&](const heif::Reference& r) {
        return r.type == "cdsc" && r.from == notice.id && r.to == std::vector<std::uint32_t>{*f.m.primary};
    }));
    EXPECT_EQ(f.top.back().type, "mdat");
    // The notice's extent ends at the last byte of the file, so adding it moves no image bytes.
    EXPECT_EQ(notice.extents[0].range.upper, static_cast<std::int64_t>(copy.size()));
    // A file without a copyright gets none.
    EXPECT_EQ(itemTypes(keepHEIF(fixture("gps.avif"), Policy::rights)), (std::vector<std::string>{"av01"}));
    // Rights in an XMP packet kept in a top-level box.
    HeifPlan plan = heifPlanOf(fixture("gps.avif"));
    // The 16 bytes of the box's extended type come first and the packet is appended after them.
    Bytes xmp =
        bytesOf({0xbe, 0x7a, 0xcf, 0xcb, 0x97, 0xa9, 0x42, 0xe8, 0x9c, 0x71, 0x99, 0x94, 0x91, 0xe3, 0xaf, 0xac});
    append(
        xmp,
        bytesOf(
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
            "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:rights><rdf:Alt>"
            "<rdf:li xml:lang=\"x-default\">CC BY 4.0 Grace</rdf:li></rdf:Alt></dc:rights>"
            "</rdf:Description></rdf:RDF></x:xmpmeta>"));
    plan.atEnd.push_back(heifBox("uuid", xmp));
    const Bytes boxed = HeifWriter::write(plan);
    const Bytes boxedCopy = keepHEIF(boxed, Policy::rights);
    expectSoundCopy(boxed, boxedCopy, Policy::rights);
    EXPECT_EQ(heif::readFile(boxedCopy).items.back().copyright, "CC BY 4.0 Grace");
    EXPECT_FALSE(partNamed(readHEIFParts(boxedCopy), "XMP"));
}

TEST(HeifKeep, IdatIsRebuiltWithoutTheRemovedItems) {
    // The grid's description after an Exif item, both in idat.
    HeifPlan plan = heifPlanOf(fixture("meta.heic"));
    // Putting the Exif item first places its bytes ahead of the grid's in idat. Cutting them
    // therefore changes the grid's offset within idat, and a stale offset would describe a broken
    // grid.
    std::stable_partition(plan.items.begin(), plan.items.end(), [](const PlannedItem& i) { return i.type == "Exif"; });
    plan.item(3).inIdat = true;
    plan.item(2).inIdat = true;
    const Bytes file = HeifWriter::write(plan);
    for (const Policy policy : {Policy::full, Policy::rights}) {
        const Bytes copy = keepHEIF(file, policy);
        const heif::File f = heif::readFile(copy);
        ASSERT_TRUE(f.m.idat);
        // What is left is the 8-byte box header and the grid's description: 8 bytes of description
        // would make a box of 16. This holds under rights too, so the notice is not put into idat.
        EXPECT_EQ(f.m.children[*f.m.idat].range.size(), 8 + static_cast<std::int64_t>(plan.item(2).data.size()));
        expectSoundCopy(file, copy, policy);
    }
}

TEST(HeifKeep, BytesSharedWithAnImageStay) {
    // An Exif item whose extent is the tile's own bytes: the tile keeps them.
    HeifPlan plan = heifPlanOf(fixture("gps.avif"));
    // The item has no data of its own; the primary's id in the last but one field makes it share
    // that item's extent. Removing the item must drop only its entries, as cutting its extent
    // would destroy the picture.
    plan.items.push_back({plan.nextId(), "mime", "application/rdf+xml", {}, true, false, plan.primary, {}});
    const Bytes file = HeifWriter::write(plan);
    const Bytes copy = keepHEIF(file, Policy::full);
    EXPECT_EQ(itemTypes(copy), (std::vector<std::string>{"av01"}));
    expectSoundCopy(file, copy, Policy::full);
}

TEST(HeifKeep, AnExtentToTheEndOfTheFileGetsItsLength) {
    // The image last in the file, its extent's length 0: it runs to the end, where under `rights`
    // the copyright's box is added. (libheif reads only the copy, whose length is written out.)
    HeifPlan plan = heifPlanOf(fixture("gps.avif"));
    // Reversing the items puts the image's bytes last in mdat, which is the last box here. Only
    // then does an extent to the end of the file cover the image and nothing else.
    std::ranges::reverse(plan.items);
    const Bytes original = HeifWriter::write(plan);
    const heif::File parsed = heif::readFile(original);
    const heif::Item& image = *parsed.item(plan.primary);
    Bytes file = original;
    // The entry ends with its extent's 4-byte length. Zeroing it changes no box size, so the rest
    // of the file stays valid.
    std::fill_n(file.begin() + image.ilocEntry.upper - 4, 4, 0);
    // Confirms that the zero is read as "to the end" and gives the same range as the written
    // length did; without this the loop below could be testing something else.
    ASSERT_EQ(heif::readFile(file).item(plan.primary)->extents[0].range, image.extents[0].range);
    const auto pixels = decodeAll(original);
    ASSERT_TRUE(!pixels.empty() && !pixels.front().empty());
    for (const Policy policy : {Policy::full, Policy::rights}) {
        const Bytes copy = keepHEIF(file, policy);
        // If the length stayed 0 in the copy, the box added under rights would count as image data
        // and this size would grow.
        EXPECT_EQ(heif::readFile(copy).item(plan.primary)->extents[0].range.size(), image.extents[0].range.size());
        EXPECT_EQ(heifImagesChanged(file, copy), std::nullopt);
        EXPECT_EQ(decodeAll(copy), pixels);
    }
}

TEST(HeifKeep, MultiImageFilesAreCleanedWhole) {
    HeifPlan plan = heifPlanOf(fixture("multi.heic"));
    const Bytes exif = heifPlanOf(fixture("meta.heic")).item(3).data;
    const std::uint32_t id = plan.nextId();
    // Inserted at the front so that its bytes precede both images, and both have to move when a
    // policy cuts it.
    plan.items.insert(plan.items.begin(), {id, "Exif", "", exif, true, false, std::nullopt, {}});
    plan.references.push_back({"cdsc", id, {plan.primary}});
    const Bytes file = HeifWriter::write(plan);
    for (const Policy policy : Policy::allCases) {
        const Bytes copy = keepHEIF(file, policy);
        // Both images must still be listed. Comparing the primary alone would not notice a lost
        // second one.
        EXPECT_EQ(decodeAll(copy).size(), 2u);
        expectSoundCopy(file, copy, policy);
    }
}

TEST(HeifKeep, RealFilesFromTheCorpus) {
    // An iPhone grid with Exif, gain maps, data in idat, and an image sequence with Exif and XMP.
    const std::vector<std::string> files{
        "exif-samples/heic/IMG_5195.HEIC", "libavif/tests/data/seine_hdr_gainmap_small_srgb.avif",
        "libavif/tests/data/draw_points_idat.avif", "libavif/tests/data/paris_icc_exif_xmp.avif",
        "libavif/tests/data/colors-animated-8bpc-alpha-exif-xmp.avif"};
    int found = 0;
    for (const std::string& name : files) {
        const auto file = corpusFile(name);
        // Each file may be missing on its own; the test is skipped only when none was found.
        if (!file) continue;
        ++found;
        SCOPED_TRACE(name);
        const auto pixels = decodeAll(*file);
        for (const Policy policy : Policy::allCases) {
            const Bytes copy = keepHEIF(*file, policy);
            EXPECT_EQ(heifImagesChanged(*file, copy), std::nullopt);
            // A copy equal to its source needs no second decoding.
            if (copy != *file) {
                EXPECT_EQ(decodeAll(copy), pixels);
            }
            // The other policies may rightly leave some metadata, so only full is held to leaving
            // none.
            if (policy != Policy::full) continue;
            for (const Part& part : readHEIFParts(copy)) EXPECT_NE(part.role, Role::metadata) << part.name;
        }
    }
    if (found == 0) GTEST_SKIP() << "the shared corpus is not there";
}

TEST(HeifKeep, SequencesKeepTheirChunkOffsetsAndLoseTheirMetadata) {
    // Hand-made: an Exif item first in mdat, then the image that a track's two chunks point into;
    // the track has a meta box and the movie a udta box with a prompt.
    const Bytes file = fixture("sequence.avif");
    // Finds the first stco box by searching for its type as text. Four bytes of version and flags
    // follow the type, then the count, then the offsets. With the type at 500, the count is read
    // at 508 and the offsets at 512, 516 and so on.
    auto chunkOffsets = [](const Bytes& f) {
        std::vector<std::uint32_t> out;
        const ByteView view(f);
        const std::string_view text(reinterpret_cast<const char*>(f.data()), f.size());
        const std::size_t at = text.find("stco");
        for (std::uint32_t k = 0; k < *view.u32be(static_cast<std::int64_t>(at) + 8); ++k)
            out.push_back(*view.u32be(static_cast<std::int64_t>(at) + 12 + 4 * k));
        return out;
    };
    auto movieParts = [](const Bytes& f) {
        std::vector<std::string> out;
        for (const Part& p : readHEIFParts(f))
            if (p.name.starts_with("moov ")) out.push_back(p.name);
        return out;
    };
    // Makes sure that both boxes are seen in the source, so their absence from the copy means
    // something.
    EXPECT_EQ(movieParts(file), (std::vector<std::string>{"moov meta", "moov udta"}));
    for (const Policy policy : {Policy::ai, Policy::full}) {
        const Bytes copy = keepHEIF(file, policy);
        EXPECT_EQ(heifImagesChanged(file, copy), std::nullopt);
        EXPECT_TRUE(movieParts(copy).empty());
        const auto before = chunkOffsets(file), after = chunkOffsets(copy);
        ASSERT_EQ(after.size(), before.size());
        // Chunk offsets count from the start of the file, so they go stale when anything before
        // them is cut. The old and new numbers may differ, but the 16 bytes they point at must be
        // the same.
        for (std::size_t k = 0; k < before.size(); ++k)
            EXPECT_TRUE(std::equal(file.begin() + before[k], file.begin() + before[k] + 16, copy.begin() + after[k]));
        // Item order need not follow the order of the data: the Exif item comes first in mdat but
        // second in this list.
        EXPECT_EQ(itemTypes(copy),
                  policy == Policy::ai ? (std::vector<std::string>{"av01", "Exif"}) : std::vector<std::string>{"av01"});
    }
}

TEST(HeifKeep, ChangedImagesAreNamed) {
    const Bytes file = fixture("meta.heic");
    const heif::File f = heif::readFile(file);
    // Each edit starts from a fresh copy of the fixture, so one change cannot hide or cause the
    // result of another.
    auto changed = [&](auto&& edit) {
        Bytes copy = file;
        edit(copy);
        return heifImagesChanged(file, copy);
    };
    const heif::Item& tile = *f.item(1);
    // Flips one bit inside the tile's data, which leaves all tables and sizes intact.
    EXPECT_EQ(changed([&](Bytes& c) { c[tile.extents[0].range.lower + 20] ^= 1; }),
              "its hvc1 item 1 has other data in the copy");
    // The second property is the image's size. Its last byte is the low byte of the height, so the
    // flip changes the height by one.
    const heif::Box& ispe = f.m.properties[1];
    EXPECT_EQ(changed([&](Bytes& c) { c[ispe.range.upper - 1] ^= 1; }),
              "its hvc1 item 1 has other properties in the copy");
    // Byte 16 of the infe entry is the first letter of the item type, after 8 bytes of header, 4
    // of version and flags, 2 of id and 2 of protection index. The tile becomes an Xvc1 item, so
    // no hvc1 item has id 1.
    EXPECT_EQ(changed([&](Bytes& c) { c[tile.infe.lower + 16] = 'X'; }), "its hvc1 item 1 is not in the copy");
    // Byte 11 is the last byte of the flags, whose lowest bit marks a hidden item. Clearing it
    // would show the tile as a picture of its own.
    EXPECT_EQ(changed([&](Bytes& c) { c[tile.infe.lower + 11] = 0; }),
              "its hvc1 item 1 is shown differently in the copy");
    // The last byte of the primary item box is the low byte of the item id; 1 names the tile in
    // place of the grid.
    EXPECT_EQ(changed([&](Bytes& c) { c[f.m.children[1].range.upper - 1] = 1; }),
              "the copy names another primary image");
    // One byte less makes the last box run past the end of the file, so the copy fails to parse
    // before any image is compared.
    EXPECT_EQ(changed([](Bytes& c) { c.resize(c.size() - 1); }), "the copy's boxes could not be read back");
    EXPECT_EQ(changed([](Bytes&) {}), std::nullopt);
}

TEST(HeifKeep, LayoutsItCannotKeepFallBack) {
    // Metadata whose bytes lie outside the media data; an image inside a box the policy drops.
    HeifPlan outside = heifPlanOf(fixture("gps.avif"));
    outside.atEnd.push_back(heifBox("free", {}));
    Bytes file = HeifWriter::write(outside);
    const heif::File f = heif::readFile(file);
    // Point the Exif extent into the free box's header: still inside the file.
    const heif::Item& exif = *f.item(2);
    // The last 8 bytes of the entry are a 4-byte offset and a 4-byte length, both overwritten
    // below.
    const auto at = static_cast<std::size_t>(exif.ilocEntry.upper - 8);
    const auto freeAt = static_cast<std::uint32_t>(f.top.back().range.lower);
    // Written high byte first, as box fields are: an offset of 0x00012345 becomes 00 01 23 45.
    file[at] = static_cast<std::uint8_t>(freeAt >> 24), file[at + 1] = static_cast<std::uint8_t>(freeAt >> 16);
    file[at + 2] = static_cast<std::uint8_t>(freeAt >> 8), file[at + 3] = static_cast<std::uint8_t>(freeAt);
    // A length of 8 covers exactly the header of the empty free box, so the range is valid and
    // only its place is unusual.
    file[at + 4] = 0, file[at + 5] = 0, file[at + 6] = 0, file[at + 7] = 8;
    EXPECT_THROW(keepHEIF(file, Policy::full), FormatNotKept);
    // clean() rebuilds such a file as a TIFF and says why in the audit record.
    const CleanCopy rebuilt = clean(file, Policy::full, CodecCopy::keepFormat);
    EXPECT_EQ(rebuilt.fileExtension, "tiff");
    EXPECT_EQ(rebuilt.report.copyMethod, CopyMethod::rebuiltTIFFFallback);
    EXPECT_TRUE(rebuilt.report.method.starts_with("ImageIO rebuilt TIFF (format not kept: ")) << rebuilt.report.method;

    HeifPlan constructed = heifPlanOf(fixture("gps.avif"));
    // Version 0 of the table has no construction method, so the entry needs version 1 for the byte
    // changed below to exist.
    constructed.ilocVersion = 1;
    Bytes byItems = HeifWriter::write(constructed);
    const heif::File g = heif::readFile(byItems);
    // In version 1 a 2-byte construction field follows the 2-byte item id, with the method in its
    // lowest bits: byte 3 of the entry.
    byItems[static_cast<std::size_t>(g.item(1)->ilocEntry.lower + 3)] = 2;  // construction from other items
    EXPECT_THROW(keepHEIF(byItems, Policy::full), FormatNotKept);
}

TEST(HeifKeep, HostileTablesAreRefused) {
    const Bytes file = fixture("gps.avif");
    const heif::File f = heif::readFile(file);
    const heif::Box& meta = f.top[1];
    const heif::Box& iloc = f.m.children[*f.m.iloc];
    const heif::Item& image = *f.item(1);
    // Overwrites bytes in place and never changes the length of the file, so each case breaks one
    // field and all other offsets stay right.
    auto patched = [&](std::int64_t at, std::initializer_list<int> bytes) {
        Bytes copy = file;
        std::size_t k = static_cast<std::size_t>(at);
        for (const int b : bytes) copy[k++] = static_cast<std::uint8_t>(b);
        return copy;
    };
    // Where the image's 4-byte offset starts; its 4-byte length follows.
    const std::int64_t extent = image.ilocEntry.upper - 8;
    // Each row damages one field. Three examples: 0x24 in the iloc table asks for 2-byte offsets
    // and 4-byte lengths; writing 0, 1 as the id of item 2 makes a second item 1; 0x8F in ipma is
    // the essential bit with property index 15, more than the file has. A box size of 0 means "to
    // the end", which is accepted at file level only.
    const std::vector<std::tuple<const char*, Bytes, const char*>> broken{
        {"meta past the file", patched(meta.range.lower, {0, 0, 0x7F, 0}), "HEIF box runs past its parent"},
        {"iloc version 3", patched(iloc.body, {3}), "HEIF iloc version unknown"},
        {"iloc field size 2", patched(iloc.body + 4, {0x24}), "HEIF iloc field size unknown"},
        {"extent past the file", patched(extent, {0, 0, 0x7F, 0}), "HEIF extent outside its data"},
        {"duplicate item id", patched(f.item(2)->infe.lower + 12, {0, 1}), "HEIF item id twice"},
        {"iloc names no item", patched(image.ilocEntry.lower, {0, 9}), "HEIF iloc names no item"},
        {"property index past ipco", patched(f.m.maps[0].entries[0].entry.lower + 3, {0x8F}),
         "HEIF ipma names no property"},
        {"no ftyp first", patched(4, {'f', 'r', 'e', 'e'}), "HEIF does not start with ftyp"},
        {"a box inside meta running to the end", patched(f.m.children[0].range.lower, {0, 0, 0, 0}),
         "HEIF box size 0 below file level"},
    };
    for (const auto& [name, bad, reason] : broken) {
        SCOPED_TRACE(name);
        // Reading and cleaning must both refuse, and for the same reason, so a damaged table never
        // leads to a half-made copy.
        EXPECT_REFUSED(readHEIFParts(bad), reason);
        EXPECT_REFUSED(keepHEIF(bad, Policy::full), reason);
    }

    // Ten thousand items sharing one extent: refused before any is read.
    HeifPlan many = heifPlanOf(file);
    const std::uint32_t first = many.nextId();
    // Each of these items has no data and borrows the extent of item 2. A small file could so ask
    // for a lot of reading: an extent of 1,000 bytes would be read 10,000 times, 10 MB in all.
    for (std::uint32_t k = 0; k < 10'000; ++k) many.items.push_back({first + k, "Exif", "", {}, true, false, 2, {}});
    many.ilocVersion = 1;
    const Bytes crowded = HeifWriter::write(many);
    // The tables are well formed here, so the refusal is about size and not about a broken
    // structure.
    EXPECT_IMAGE_ERROR(readHEIFParts(crowded), ImageError::large);
    EXPECT_IMAGE_ERROR(keepHEIF(crowded, Policy::full), ImageError::large);
}

TEST(HeifKeep, CleanKeepsTheFormatEndToEnd) {
    const Bytes file = fixture("meta.heic");
    const CleanCopy copy = clean(file, Policy::full, CodecCopy::keepFormat);
    EXPECT_EQ(copy.report.copyMethod, CopyMethod::keptFormat);
    EXPECT_EQ(copy.fileExtension, "heic");
    EXPECT_TRUE(copy.report.after.risks().empty());
    // The copy from clean() is byte for byte what keepHEIF returns, so the tests above that call
    // keepHEIF directly hold for this path too.
    EXPECT_EQ(copy.data, keepHEIF(file, Policy::full));
}
