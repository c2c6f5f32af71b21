/*
 * Pins down how risks, policies and copy methods are turned into text and read back. Most of the
 * JSON tests begin with the one report that sampleReport builds, turn it into JSON with toJson,
 * change one member and hand it to reportFromJson. The reader must then give the expected value or
 * throw std::invalid_argument. Stored texts and short keys are two separate spellings, and the
 * tests check that neither is taken for the other.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <utility>

#include "nimbrel/AuditJson.h"
#include "nimbrel/NimbrelEngine.h"

using namespace NimbrelEngine;

// A list's order comes from Risk itself and not from insertion: serial goes in first and twice,
// yet comes out once and last.
TEST(Records, RiskListsAreCanonicalAndDistinct) {
    RiskSet set;
    for (Risk r : {Risk::serial, Risk::gps, Risk::provenance, Risk::serial}) set.insert(r);
    EXPECT_EQ(set.list(), (std::vector<Risk>{Risk::provenance, Risk::gps, Risk::serial}));

    // The snapshot merges the risks of its blocks. Serial is met first and in both blocks, but is
    // listed once, after prompt.
    Snapshot snap{0, "", {Block{"a", 1, {Risk::serial}}, Block{"b", 2, {Risk::prompt, Risk::serial}}}};
    EXPECT_EQ(snap.risks(), (std::vector<Risk>{Risk::prompt, Risk::serial}));
    EXPECT_TRUE(Snapshot{}.risks().empty());
}

namespace {
// The values cover the edges of the JSON form: a size of -1, a name outside ASCII, a block without
// risks and one with three. Changing any of them means changing the expected text in the next test
// too.
MetadataAuditReport sampleReport() {
    Snapshot before{120,
                    std::string(64, 'a'),
                    {Block{"IHDR", 25, {}}, Block{"Image 1 · GPS", -1, {Risk::gps}},
                     Block{"tEXt", 30, {Risk::provenance, Risk::prompt, Risk::serial}}}};
    Snapshot after{60, std::string(64, 'b'), {Block{"IHDR", 25, {}}}};
    return MetadataAuditReport{"public.heic", Policy::rights, "Original image bitstream", CopyMethod::containerUnits,
                               before, after};
}
}  // namespace

TEST(Records, JsonTextIsSortedPrettyAndEscapedAndReadsBack) {
    const std::string expected = R"({
  "after": {
    "blocks": [
      {
        "bytes": 25,
        "name": "IHDR",
        "risks": []
      }
    ],
    "bytes": 60,
    "sha256": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
  },
  "before": {
    "blocks": [
      {
        "bytes": 25,
        "name": "IHDR",
        "risks": []
      },
      {
        "bytes": -1,
        "name": "Image 1 · GPS",
        "risks": [
          "GPS Location"
        ]
      },
      {
        "bytes": 30,
        "name": "tEXt",
        "risks": [
          "AI Provenance",
          "Prompt Leak",
          "Device Serial"
        ]
      }
    ],
    "bytes": 120,
    "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
  },
  "format": "public.heic",
  "method": "Original image bitstream",
  "policy": "Keep Copyright\/ICC Only"
})";
    const std::string text = jsonText(toJson(sampleReport()));
    EXPECT_EQ(text, expected);
    // Parsing turns "\/" back into "/", so the policy text matches again and the whole report
    // compares equal.
    EXPECT_EQ(reportFromJson(nlohmann::json::parse(text)), sampleReport());
}

// In both tables nullopt marks a text that must be refused. Case is not folded and spaces are not
// trimmed: "gps location" and "GPS Location " both throw.
TEST(Records, JsonReadTakesPoliciesAndRisksOnlyByTheirExactTexts) {
    const std::vector<std::pair<std::string, std::optional<Policy>>> policies = {
        {"Keep Copyright/ICC Only", Policy::rights},
        {"Strip AI & C2PA Only", Policy::ai},
        {"Full Zero-Trace Strip", Policy::full},
        {"Full zero-trace strip", std::nullopt},
        {"full", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, policy] : policies) {
        nlohmann::json j = toJson(sampleReport());
        j["policy"] = text;
        if (policy) EXPECT_EQ(reportFromJson(j).policy, *policy) << text;
        else EXPECT_THROW(reportFromJson(j), std::invalid_argument) << text;
    }
    const std::vector<std::pair<std::string, std::optional<Risk>>> risks = {
        {"AI Provenance", Risk::provenance},
        {"Prompt Leak", Risk::prompt},
        {"GPS Location", Risk::gps},
        {"Device Serial", Risk::serial},
        {"gps location", std::nullopt},
        {"GPS Location ", std::nullopt},
        {"GPS", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, risk] : risks) {
        nlohmann::json j = toJson(Block{"x", 1, {}});
        // The braces make a JSON array holding one string, which is the shape the reader expects
        // for risks.
        j["risks"] = {text};
        if (risk) EXPECT_EQ(blockFromJson(j).risks, std::vector<Risk>{*risk}) << text;
        else EXPECT_THROW(blockFromJson(j), std::invalid_argument) << text;
    }
}

// The spelling passed to fromText decides which set of texts is accepted: "full" is a policy as a
// key, while the stored text "Full Zero-Trace Strip" is not.
TEST(Records, KeysAreReadOnlyAsKeysAndStoredTextsOnlyAsStored) {
    const std::vector<std::pair<std::string, std::optional<Policy>>> keys = {
        {"rights", Policy::rights}, {"ai", Policy::ai}, {"full", Policy::full},
        {"Full", std::nullopt},     {"Full Zero-Trace Strip", std::nullopt},
    };
    for (const auto& [text, policy] : keys) EXPECT_EQ(Policy::fromText(text, Spelling::key), policy) << text;
    // Looping over allCases takes in a newly added risk as well. Without Spelling::key the same
    // key must give nothing, so a key may not equal a stored text.
    for (Risk risk : Risk::allCases) {
        EXPECT_EQ(Risk::fromText(risk.key(), Spelling::key), risk);
        EXPECT_EQ(Risk::fromText(risk.key()), std::nullopt);
    }
}

// A fallback text carries a free reason, so it is recognised by its lead and its closing
// parenthesis. Dropping that parenthesis, or writing "(too large)" without the lead, makes the
// text unreadable.
TEST(Records, MethodTextsSayHowTheCopyWasMadeAndWhyItsFormatWasNotKept) {
    const std::vector<std::pair<std::string, std::optional<CopyMethod>>> methods = {
        {"Original image bitstream", CopyMethod::containerUnits},
        {"Image data rewritten to erase text hidden in the pixels", CopyMethod::rewrittenImage},
        {"Original image bitstream in its own container", CopyMethod::keptFormat},
        {"ImageIO rebuilt TIFF", CopyMethod::rebuiltTIFF},
        {"ImageIO rebuilt TIFF (format not kept: the copy would be too large)", CopyMethod::rebuiltTIFFFallback},
        {"ImageIO rebuilt TIFF (format not kept: the copy would be too large", std::nullopt},
        {"ImageIO rebuilt TIFF (too large)", std::nullopt},
        {"Original image bitstream ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, method] : methods) {
        nlohmann::json j = toJson(sampleReport());
        j["method"] = text;
        if (method) EXPECT_EQ(reportFromJson(j).copyMethod, *method) << text;
        else EXPECT_THROW(reportFromJson(j), std::invalid_argument) << text;
    }
    // The reason is everything between the lead and the last parenthesis, parentheses of its own included.
    const std::string fallback = CopyMethod(CopyMethod::rebuiltTIFFFallback).text("a box (iref) is not handled");
    EXPECT_EQ(fallback, "ImageIO rebuilt TIFF (format not kept: a box (iref) is not handled)");
    // Ending at the first closing parenthesis would give "a box (iref" instead.
    EXPECT_EQ(CopyMethod::fallbackReason(fallback), "a box (iref) is not handled");
    EXPECT_EQ(CopyMethod::fallbackReason("ImageIO rebuilt TIFF"), std::nullopt);
}

TEST(Records, JsonReadRejectsMissingKeysWrongTypesAndUnknownTexts) {
    const nlohmann::json good = toJson(sampleReport());
    // Works on a fresh copy each time, so every case differs from the good report by a single
    // change.
    auto mutate = [&](auto&& change) {
        nlohmann::json j = good;
        change(j);
        return j;
    };
    // The empty object in place of the block list matters because looping over it would look just
    // like a report with no blocks. The short keys "rights" and "gps" are refused since a report
    // holds stored texts.
    const std::vector<nlohmann::json> bad = {
        mutate([](auto& j) { j.erase("method"); }),
        mutate([](auto& j) { j["policy"] = "rights"; }),
        mutate([](auto& j) { j["before"]["bytes"] = "120"; }),
        mutate([](auto& j) { j["before"]["bytes"] = 1.5; }),
        mutate([](auto& j) { j["after"]["blocks"][0]["risks"] = {"gps"}; }),
        mutate([](auto& j) { j["after"]["blocks"][0].erase("risks"); }),
        mutate([](auto& j) { j["after"]["blocks"] = nlohmann::json::object(); }),
    };
    // The JSON library's own exceptions do not derive from std::invalid_argument, so one that
    // escaped the reader would fail here.
    for (const auto& j : bad) EXPECT_THROW(reportFromJson(j), std::invalid_argument) << j.dump();
    // Unknown members are ignored, not refused.
    EXPECT_EQ(reportFromJson(mutate([](auto& j) { j["extra"] = 1; })), sampleReport());
}
