// The words that reveal a risk: the scanner's keywords, the clues that count only together, the
// PNG text keys that generators write, and the generator names looked for in tool and title fields.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string_view>

#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {

enum class Use : std::uint8_t {
    keyword,   // substring of the lower-cased text: the text carries the risk
    clue,      // substring of the lower-cased text: adds the risk only with the other clues of its rule
    chunkKey,  // exact keyword of a PNG text chunk: the chunk carries the risk whatever its text
    maker,     // lower case, a whole word of a tool, source or title value: the value names a generator
    tool,      // lower case, the first word(s) of a Software or CreatorTool value: the value names a generator
};

// Clues, one bit each. A rule adds its risk once enough of its clues are in the text.
namespace clues {
// Generation-parameter JSON keys, plain or inside an escaped JSON string; common words alone,
// so any three of the four kinds are needed.
constexpr std::uint8_t seed = 1, steps = 2, scale = 4, sampler = 8;
constexpr std::uint8_t generationKeys = seed | steps | scale | sampler;
// A Midjourney description: a parameter flag and its "Job ID:" line, both.
constexpr std::uint8_t flag = 16, jobId = 32;
constexpr std::uint8_t midjourney = flag | jobId;
// An XMP tool, source or title field (xmp:CreatorTool, tiff:Software, photoshop:Source,
// dc:title): its value is checked for a generator name.
constexpr std::uint8_t xmpTool = 64;
}  // namespace clues

struct Term {
    std::string_view text;
    Use use;
    Risk risk;
    std::uint8_t clue = 0;
};

// Keyword order inside a risk is never observable; entries of one risk stay together for reading.
inline constexpr std::array vocabulary = std::to_array<Term>({
    // AI provenance marks and IPTC digital source types, wherever they stand (XMP, IPTC IIM, JSON).
    {"c2pa", Use::keyword, Risk::provenance},
    {"contentcredentials", Use::keyword, Risk::provenance},
    {"trainedalgorithmicmedia", Use::keyword, Risk::provenance},
    {"algorithmicallyenhanced", Use::keyword, Risk::provenance},
    {"compositewithtrainedalgorithmicmedia", Use::keyword, Risk::provenance},
    {"algorithmicmedia", Use::keyword, Risk::provenance},
    {"ai-generated", Use::keyword, Risk::provenance},
    {"aigc", Use::keyword, Risk::provenance},
    {"aitraining", Use::keyword, Risk::provenance},
    {"aidigital", Use::keyword, Risk::provenance},
    {"aisystem", Use::keyword, Risk::provenance},
    {"generative ai", Use::keyword, Risk::provenance},
    {"digitalcreationtype=\"ai", Use::keyword, Risk::provenance},
    {"generativeaiprompt", Use::keyword, Risk::provenance},
    {"ai generated image", Use::keyword, Risk::provenance},  // NovelAI's Title, and captions saying so
    {"made with google ai", Use::keyword, Risk::provenance},  // the IPTC Credit Google's generators write
    {":creatortool", Use::clue, Risk::provenance, clues::xmpTool},
    {":software", Use::clue, Risk::provenance, clues::xmpTool},
    {":source", Use::clue, Risk::provenance, clues::xmpTool},  // photoshop:Source
    {":title", Use::clue, Risk::provenance, clues::xmpTool},   // dc:title, its value in an rdf:li

    // Generators and their parameter text.
    {"comfyui", Use::keyword, Risk::prompt},
    {"a1111", Use::keyword, Risk::prompt},
    {"automatic1111", Use::keyword, Risk::prompt},
    {"stable diffusion", Use::keyword, Risk::prompt},
    {"midjourney", Use::keyword, Risk::prompt},
    {"negative prompt:", Use::keyword, Risk::prompt},  // A1111 "parameters" text
    {"sampler:", Use::keyword, Risk::prompt},
    {"cfg scale:", Use::keyword, Risk::prompt},
    {"aiprompt", Use::keyword, Risk::prompt},
    {"generation data", Use::keyword, Risk::prompt},
    {"adobe firefly", Use::keyword, Risk::prompt},
    {"dall-e", Use::keyword, Risk::prompt},
    {"dall\u00B7e", Use::keyword, Risk::prompt},
    // JSON keys no other software writes; the open quote alone also matches \"key\" inside an
    // escaped JSON string.
    {"\"class_type", Use::keyword, Risk::prompt},  // ComfyUI graph node
    // "prompt" only as a key, with its colon: a quoted "Prompt" is common in other software's
    // configuration text (found in the trailing bytes of a 2003 camera photo).
    {"\"prompt\":", Use::keyword, Risk::prompt},
    {"\"prompt\\\":", Use::keyword, Risk::prompt},
    {"\"negative_prompt", Use::keyword, Risk::prompt},
    {"\"positive_prompt", Use::keyword, Risk::prompt},  // InvokeAI
    {"\"noise_schedule", Use::keyword, Risk::prompt},   // NovelAI Comment
    {"\"sampler_name", Use::keyword, Risk::prompt},
    {"\"cfg_scale", Use::keyword, Risk::prompt},
    {"\"guidance_scale", Use::keyword, Risk::prompt},       // Easy Diffusion
    {"\"num_inference_steps", Use::keyword, Risk::prompt},  // Easy Diffusion
    {"\"use_stable_diffusion_model", Use::keyword, Risk::prompt},
    // Common words, counted only as JSON keys (quote, word, quote, colon; or the escaped form).
    {"\"seed\":", Use::clue, Risk::prompt, clues::seed},
    {"\"seed\\\":", Use::clue, Risk::prompt, clues::seed},
    {"\"steps\":", Use::clue, Risk::prompt, clues::steps},
    {"\"steps\\\":", Use::clue, Risk::prompt, clues::steps},
    {"\"scale\":", Use::clue, Risk::prompt, clues::scale},
    {"\"scale\\\":", Use::clue, Risk::prompt, clues::scale},
    {"\"cfg\":", Use::clue, Risk::prompt, clues::scale},
    {"\"cfg\\\":", Use::clue, Risk::prompt, clues::scale},
    {"\"sampler\":", Use::clue, Risk::prompt, clues::sampler},
    {"\"sampler\\\":", Use::clue, Risk::prompt, clues::sampler},
    {"\"scheduler\":", Use::clue, Risk::prompt, clues::sampler},
    {"\"scheduler\\\":", Use::clue, Risk::prompt, clues::sampler},
    {"\"uc\":", Use::clue, Risk::prompt, clues::sampler},  // NovelAI's negative prompt
    {"\"uc\\\":", Use::clue, Risk::prompt, clues::sampler},
    // Midjourney's flags after the prompt, with its job line.
    {"--v ", Use::clue, Risk::prompt, clues::flag},
    {"--ar ", Use::clue, Risk::prompt, clues::flag},
    {"--niji", Use::clue, Risk::prompt, clues::flag},
    {"--style ", Use::clue, Risk::prompt, clues::flag},
    {"--chaos ", Use::clue, Risk::prompt, clues::flag},
    {"job id:", Use::clue, Risk::prompt, clues::jobId},

    {"gpslatitude", Use::keyword, Risk::gps},
    {"gpslongitude", Use::keyword, Risk::gps},
    {"gpsdestlatitude", Use::keyword, Risk::gps},
    {"gpsdestlongitude", Use::keyword, Risk::gps},

    {"serialnumber", Use::keyword, Risk::serial},
    {"serial number", Use::keyword, Risk::serial},
    {"serial_number", Use::keyword, Risk::serial},

    // PNG text keys, exactly as the generators write them.
    {"parameters", Use::chunkKey, Risk::prompt},  // A1111, Forge, Fooocus
    {"prompt", Use::chunkKey, Risk::prompt},      // ComfyUI API graph, Easy Diffusion
    {"workflow", Use::chunkKey, Risk::prompt},    // ComfyUI editor graph
    {"Dream", Use::chunkKey, Risk::prompt},       // early InvokeAI command line
    {"sd-metadata", Use::chunkKey, Risk::prompt},
    {"invokeai_metadata", Use::chunkKey, Risk::prompt},
    {"invokeai_graph", Use::chunkKey, Risk::prompt},
    {"fooocus_scheme", Use::chunkKey, Risk::prompt},
    {"generation_data", Use::chunkKey, Risk::prompt},
    {"sui_image_params", Use::chunkKey, Risk::prompt},  // SwarmUI
    {"negative_prompt", Use::chunkKey, Risk::prompt},   // Easy Diffusion's separate keys follow
    {"use_stable_diffusion_model", Use::chunkKey, Risk::prompt},
    {"num_inference_steps", Use::chunkKey, Risk::prompt},
    {"guidance_scale", Use::chunkKey, Risk::prompt},
    {"sampler_name", Use::chunkKey, Risk::prompt},

    // Generator names distinctive enough for any tool, source or title value.
    {"novelai", Use::maker, Risk::provenance},
    {"midjourney", Use::maker, Risk::provenance},
    {"nijijourney", Use::maker, Risk::provenance},
    {"dall-e", Use::maker, Risk::provenance},
    {"dall\u00B7e", Use::maker, Risk::provenance},
    {"stable diffusion", Use::maker, Risk::provenance},
    {"stablediffusion", Use::maker, Risk::provenance},
    {"sdxl", Use::maker, Risk::provenance},
    {"dreamstudio", Use::maker, Risk::provenance},
    {"comfyui", Use::maker, Risk::provenance},
    {"invokeai", Use::maker, Risk::provenance},
    {"fooocus", Use::maker, Risk::provenance},
    {"swarmui", Use::maker, Risk::provenance},
    {"stableswarmui", Use::maker, Risk::provenance},
    {"automatic1111", Use::maker, Risk::provenance},
    {"easy diffusion", Use::maker, Risk::provenance},
    {"adobe firefly", Use::maker, Risk::provenance},
    {"google imagen", Use::maker, Risk::provenance},
    // Names that are ordinary words too ("a firefly at dusk", Spanish "imagen"): only a tool name.
    {"firefly", Use::tool, Risk::provenance},
    {"imagen", Use::tool, Risk::provenance},
    {"draw things", Use::tool, Risk::provenance},
});

// Whether the clues seen so far, `latest` among them, complete the rule that `latest` belongs to.
constexpr bool completesRule(std::uint8_t latest, unsigned seen) {
    if ((latest & clues::generationKeys) != 0) return std::popcount(seen & clues::generationKeys) >= 3;
    if ((latest & clues::midjourney) != 0) return (seen & clues::midjourney) == clues::midjourney;
    return false;  // an XMP tool field: the scanner reads its value where it stands
}

// True when a PNG text chunk with this exact keyword is a generator's own record.
bool isGeneratorKey(std::string_view keyword);

// True when `value` of the metadata field `field` (Software, CreatorTool, Source, DocumentName or
// Title, any letter case; the EXIF reader passes its tag names) names an image generator.
bool namesGenerator(std::string_view field, std::string_view value);

// An XMP element's first rdf:li value ("<rdf:Alt><rdf:li xml:lang=...>value<"), when the item
// opens within xmpItemReach bytes; "" otherwise. The element text may be lower-cased.
inline constexpr std::size_t xmpItemReach = 96;
std::string_view xmpItemValue(std::string_view element);

// True when the text holds an XMP CreatorTool, Software, Source or title field whose value names
// a generator.
bool xmpToolNamesGenerator(std::string_view text);

// True when IPTC datasets in the bytes (markers 0x1C 2 N, a 16-bit length, the value) name a
// generator in the originating program (2:65), the source (2:115) or the object name (2:5).
bool iptcNamesGenerator(ByteSpan bytes);

// True when the bytes hold a JUMBF description box labelled as a manifest store: "c2pa", or
// "cai" as content credentials were labelled before.
bool holdsManifestStore(ByteSpan bytes);

}  // namespace NimbrelEngine
