// The copyright notice of an XMP packet: the text of its rights elements and attributes.
#include <expat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "ByteView.h"
#include "Limits.h"
#include "analysis/TextHelpers.h"
#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {
namespace {

// Compared as written, prefix included; namespace prefixes are never resolved.
constexpr std::array<std::string_view, 2> rightsNames{"dc:rights", "tiff:copyright"};

bool equalsFolded(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) { return asciiLower(a) == b; });
}

// ASCII folding equals full lower-casing here: no other code point lower-cases into these names' letters.
bool isRightsName(std::string_view name) {
    return std::any_of(rightsNames.begin(), rightsNames.end(),
                       [name](std::string_view r) { return equalsFolded(name, r); });
}

// Matches "<!DOCTYPE" in any letter case; lossy UTF-8 decoding keeps every ASCII byte as itself and
// yields no other ASCII, so searching the bytes finds exactly what searching the decoded text would.
bool declaresDoctype(std::string_view document) {
    constexpr std::string_view marker = "<!doctype";
    return std::search(document.begin(), document.end(), marker.begin(), marker.end(),
                       [](char a, char b) { return asciiLower(a) == b; }) != document.end();
}

// True when text is nothing but characters that trimming removes from the ends.
bool onlyPadding(std::string_view text) {
    std::string probe;
    probe.reserve(text.size() + 1);
    probe.push_back('x');
    probe.append(text);
    return rightsText(probe) == "x";
}

// Event receiver for one packet; lives for one call.
struct RightsXML {
    XML_Parser parser = nullptr;
    std::int64_t depth = 0;
    std::optional<std::int64_t> inside;
    std::string text;
    // Expat reports CDATA text through the character handler; CDATA text is not collected.
    bool inCData = false;
    // Content refused at the cap would have made the rights longer than the limit.
    bool overflow = false;
    bool sawDoctype = false;

    void start(std::string_view name, const XML_Char** attributes) {
        ++depth;
        if (isRightsName(name)) inside = depth;
        for (const XML_Char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
            if (isRightsName(a[0])) {
                text = a[1];
                overflow = false;
            }
        }
    }

    void characters(std::string_view chunk) {
        if (inCData || !inside) return;
        if (static_cast<std::int64_t>(text.size()) < limits::rightsBytes) {
            text.append(chunk);
        } else if (!overflow && !onlyPadding(chunk)) {
            overflow = true;
        }
    }

    void end() {
        if (inside && *inside == depth) inside.reset();
        --depth;
    }
};

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** attributes) {
    static_cast<RightsXML*>(user)->start(name, attributes);
}

void XMLCALL onCharacters(void* user, const XML_Char* chunk, int length) {
    static_cast<RightsXML*>(user)->characters({chunk, static_cast<std::size_t>(length)});
}

void XMLCALL onEnd(void* user, const XML_Char*) { static_cast<RightsXML*>(user)->end(); }

void XMLCALL onCDataStart(void* user) { static_cast<RightsXML*>(user)->inCData = true; }

void XMLCALL onCDataEnd(void* user) { static_cast<RightsXML*>(user)->inCData = false; }

// The byte check cannot see a declaration in a non-UTF-8 encoding (UTF-16): stop before its subset.
void XMLCALL onDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* handler = static_cast<RightsXML*>(user);
    handler->sawDoctype = true;
    XML_StopParser(handler->parser, XML_FALSE);
}

struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

std::optional<std::string> xmpRights(ByteSpan packet) {
    const ByteView input(packet);
    if (input.size() > limits::xmpPacketBytes) return std::nullopt;
    const auto firstTag = input.find('<');
    if (!firstTag) return std::nullopt;
    const auto document = input.from(*firstTag);
    if (!document || declaresDoctype(document->text())) return std::nullopt;

    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser) return std::nullopt;
    RightsXML handler;
    handler.parser = parser.get();
    XML_SetUserData(parser.get(), &handler);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onCharacters);
    XML_SetCdataSectionHandler(parser.get(), onCDataStart, onCDataEnd);
    XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);

    const std::string_view bytes = document->text();
    const auto status = XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
    if (status != XML_STATUS_OK || handler.sawDoctype || handler.overflow) return std::nullopt;
    return rightsText(handler.text);
}

}  // namespace NimbrelEngine
