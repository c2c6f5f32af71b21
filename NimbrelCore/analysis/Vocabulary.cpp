// Lookups in the vocabulary that are not substring scans: PNG text keys, generator names in tool
// and title fields, and JUMBF manifest store labels.
#include "analysis/Vocabulary.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ByteView.h"
#include "Limits.h"
#include "analysis/TextHelpers.h"

namespace NimbrelEngine {

namespace {

std::string asciiLowered(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), asciiLower);
    return out;
}

bool isWordByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Whether `word` stands in the lower-cased `text` with no letter or digit against either end.
bool containsWord(std::string_view text, std::string_view word) {
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        if ((at == 0 || !isWordByte(text[at - 1])) && (end == text.size() || !isWordByte(text[end]))) return true;
    }
    return false;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Where `word` next occurs in text[from...]; glibc's memmem skips far faster than a search by first byte.
std::size_t findIn(std::string_view text, std::string_view word, std::size_t from) {
    if (from > text.size()) return std::string_view::npos;
    const void* at = ::memmem(text.data() + from, text.size() - from, word.data(), word.size());
    return at == nullptr ? std::string_view::npos
                         : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

constexpr std::array<std::string_view, 5> generatorFields = {"software", "creatortool", "source", "documentname",
                                                             "title"};

}  // namespace

std::string_view xmpItemValue(std::string_view element) {
    const std::size_t item = element.substr(0, xmpItemReach).find("<rdf:li");
    if (item == std::string_view::npos) return {};
    const std::size_t open = element.find('>', item);
    if (open == std::string_view::npos) return {};
    const std::size_t close = element.find('<', open + 1);
    return close == std::string_view::npos ? std::string_view{} : element.substr(open + 1, close - open - 1);
}

namespace {

// The value of an XMP property written as an attribute (name="value"), as an element
// (name>value<), or as the first item of a language alternative or list (dc:title).
std::string_view xmpValue(std::string_view text, std::size_t afterName) {
    const std::string_view rest = text.substr(afterName);
    if (rest.starts_with("=\"") || rest.starts_with("='")) {
        const std::size_t close = rest.find(rest[1], 2);
        return close == std::string_view::npos ? std::string_view{} : rest.substr(2, close - 2);
    }
    if (rest.starts_with(">")) {
        const std::size_t close = rest.find('<', 1);
        if (close == std::string_view::npos) return {};
        if (close == 1) return xmpItemValue(rest.substr(1));
        return rest.substr(1, close - 1);
    }
    return {};
}

}  // namespace

bool isGeneratorKey(std::string_view keyword) {
    return std::ranges::any_of(vocabulary, [&](const Term& t) { return t.use == Use::chunkKey && t.text == keyword; });
}

bool namesGenerator(std::string_view field, std::string_view value) {
    const auto sameField = [&](std::string_view name) {
        return std::ranges::equal(field, name, [](char a, char b) { return asciiLower(a) == b; });
    };
    if (std::ranges::none_of(generatorFields, sameField)) return false;
    const bool toolField = sameField("software") || sameField("creatortool");
    const std::string_view kept = trimmed(value);
    std::array<char, 128> buffer;  // tool and title values are short; a longer one is copied
    std::string longer;
    std::string_view lowered;
    if (kept.size() <= buffer.size()) {
        std::ranges::transform(kept, buffer.begin(), asciiLower);
        lowered = {buffer.data(), kept.size()};
    } else {
        longer = asciiLowered(kept);
        lowered = longer;
    }
    return std::ranges::any_of(vocabulary, [&](const Term& t) {
        if (t.use == Use::maker) return containsWord(lowered, t.text);
        if (t.use == Use::tool && toolField)
            return lowered.starts_with(t.text) &&
                   (lowered.size() == t.text.size() || !isWordByte(lowered[t.text.size()]));
        return false;
    });
}

bool xmpToolNamesGenerator(std::string_view text) {
    for (const std::string_view qualified : {std::string_view(":CreatorTool"), std::string_view(":Software"),
                                             std::string_view(":Source"), std::string_view(":title")}) {
        const std::string_view field = qualified.substr(1);
        // A packet repeats one tool in every description; each different value is read once in a row.
        std::string_view previous;
        bool first = true;
        for (std::size_t at = findIn(text, qualified, 0); at != std::string_view::npos;
             at = findIn(text, qualified, at + 1)) {
            const std::string_view value = xmpValue(text, at + qualified.size());
            if (!first && value == previous) continue;
            if (namesGenerator(field, value)) return true;
            previous = value;
            first = false;
        }
    }
    return false;
}

bool iptcNamesGenerator(ByteSpan bytes) {
    const ByteView view(bytes);
    const std::string_view text = view.text();
    struct Dataset {
        char number;
        std::string_view field;
    };
    constexpr std::array<Dataset, 3> datasets = {{{65, "software"}, {115, "source"}, {5, "title"}}};
    for (const Dataset& d : datasets) {
        const char marker[] = {'\x1C', '\x02', d.number};
        const std::string_view tag(marker, 3);
        for (std::size_t at = text.find(tag); at != std::string_view::npos; at = text.find(tag, at + 1)) {
            const auto start = static_cast<std::int64_t>(at) + 3;
            const auto length = view.u16be(start);
            if (!length || *length > limits::toolNameBytes) continue;
            const auto value = view.sub(start + 2, *length);
            if (value && namesGenerator(d.field, value->text())) return true;
        }
    }
    return false;
}

bool holdsManifestStore(ByteSpan bytes) {
    const ByteView view(bytes);
    const std::string_view text = view.text();
    // A description box: its type "jumd", a 16-byte content type, the toggles, then (toggle bit 1)
    // the label up to a NUL.
    constexpr std::int64_t labelOffset = 4 + 16 + 1;
    for (std::size_t at = text.find("jumd"); at != std::string_view::npos; at = text.find("jumd", at + 1)) {
        const auto start = static_cast<std::int64_t>(at);
        const auto toggles = view.u8(start + labelOffset - 1);
        if (!toggles || (*toggles & 0x02) == 0) continue;
        for (const std::string_view label : {std::string_view("c2pa"), std::string_view("cai")}) {
            const auto end = view.u8(start + labelOffset + static_cast<std::int64_t>(label.size()));
            if (view.matches(start + labelOffset, label) && end && (*end == 0 || *end == '.')) return true;
        }
    }
    return false;
}

}  // namespace NimbrelEngine
