#include <gtest/gtest.h>

#include "AuditJson.h"
#include "NimbrelEngine.h"

using namespace NimbrelEngine;

TEST(Records, RiskAndPolicyTextsAreExact) {
    EXPECT_EQ(Risk(Risk::provenance).rawValue(), "AI Provenance");
    EXPECT_EQ(Risk(Risk::prompt).rawValue(), "Prompt Leak");
    EXPECT_EQ(Risk(Risk::gps).rawValue(), "GPS Location");
    EXPECT_EQ(Risk(Risk::serial).rawValue(), "Device Serial");
    EXPECT_EQ(Policy(Policy::rights).rawValue(), "Keep Copyright/ICC Only");
    EXPECT_EQ(Policy(Policy::ai).rawValue(), "Strip AI & C2PA Only");
    EXPECT_EQ(Policy(Policy::full).rawValue(), "Full Zero-Trace Strip");
    for (Risk r : Risk::allCases) EXPECT_EQ(Risk::fromText(r.rawValue()), r);
    for (Policy p : Policy::allCases) EXPECT_EQ(Policy::fromText(p.rawValue()), p);
    for (const char* bad : {"gps location", "GPS Location ", "GPS", ""}) EXPECT_FALSE(Risk::fromText(bad)) << bad;
    EXPECT_FALSE(Policy::fromText("Full zero-trace strip"));
}

TEST(Records, ErrorMessagesAreExact) {
    EXPECT_STREQ(ImageError(ImageError::invalid).what(), "The file is damaged or its container is unsupported.");
    EXPECT_STREQ(ImageError(ImageError::large).what(), "This image exceeds the local processing limit.");
    EXPECT_STREQ(ImageError(ImageError::fallbackPolicy).what(),
                 "For ImageIO formats, select a privacy or copyright preset to export a rebuilt TIFF.");
    EXPECT_STREQ(ImageError(ImageError::fallbackFrames).what(),
                 "This ImageIO container has multiple images. Export each frame separately.");
}

TEST(Records, RiskListsAreCanonicalAndDistinct) {
    RiskSet set;
    for (Risk r : {Risk::serial, Risk::gps, Risk::provenance, Risk::serial}) set.insert(r);
    EXPECT_EQ(set.list(), (std::vector<Risk>{Risk::provenance, Risk::gps, Risk::serial}));

    Snapshot snap{0, "", {Block{"a", 1, {Risk::serial}}, Block{"b", 2, {Risk::prompt, Risk::serial}}}};
    EXPECT_EQ(snap.risks(), (std::vector<Risk>{Risk::prompt, Risk::serial}));
    EXPECT_TRUE(Snapshot{}.risks().empty());
}

namespace {
MetadataAuditReport sampleReport() {
    Snapshot before{120, std::string(64, 'a'),
                    {Block{"IHDR", 25, {}}, Block{"Image 1 · GPS", -1, {Risk::gps}}, Block{"tEXt", 30, {Risk::provenance, Risk::prompt}}}};
    Snapshot after{60, std::string(64, 'b'), {Block{"IHDR", 25, {}}}};
    return MetadataAuditReport{"public.heic", Policy::rights, "Original image bitstream", before, after};
}
}  // namespace

TEST(Records, JsonHasSortedKeysEscapedSolidusAndRoundTrips) {
    const MetadataAuditReport report = sampleReport();
    const std::string text = jsonText(toJson(report));
    // Keys alphabetical at each level, every "/" escaped, empty risks kept as [].
    EXPECT_LT(text.find("\"after\""), text.find("\"before\""));
    EXPECT_LT(text.find("\"before\""), text.find("\"format\""));
    EXPECT_LT(text.find("\"format\""), text.find("\"method\""));
    EXPECT_LT(text.find("\"method\""), text.find("\"policy\""));
    EXPECT_NE(text.find("\"Keep Copyright\\/ICC Only\""), std::string::npos);
    EXPECT_EQ(text.find("y/I"), std::string::npos);
    EXPECT_NE(text.find("\"risks\": []"), std::string::npos);
    EXPECT_NE(text.find("\"bytes\": -1"), std::string::npos);
    EXPECT_NE(text.find("Image 1 · GPS"), std::string::npos);

    const auto back = reportFromJson(nlohmann::json::parse(text));
    EXPECT_EQ(back, report);
}

TEST(Records, JsonReadRejectsMissingKeysWrongTypesAndUnknownTexts) {
    const nlohmann::json good = toJson(sampleReport());
    auto mutate = [&](auto&& change) {
        nlohmann::json j = good;
        change(j);
        return j;
    };
    const std::vector<nlohmann::json> bad = {
        mutate([](auto& j) { j.erase("method"); }),
        mutate([](auto& j) { j["policy"] = "rights"; }),
        mutate([](auto& j) { j["before"]["bytes"] = "120"; }),
        mutate([](auto& j) { j["before"]["bytes"] = 1.5; }),
        mutate([](auto& j) { j["after"]["blocks"][0]["risks"] = {"gps"}; }),
        mutate([](auto& j) { j["after"]["blocks"][0].erase("risks"); }),
        mutate([](auto& j) { j["after"]["blocks"] = nlohmann::json::object(); }),
    };
    for (const auto& j : bad) EXPECT_THROW(reportFromJson(j), std::invalid_argument) << j.dump();
    EXPECT_EQ(reportFromJson(mutate([](auto& j) { j["extra"] = 1; })), sampleReport());
}
