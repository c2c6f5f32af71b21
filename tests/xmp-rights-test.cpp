#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Limits.h"
#include "nimbrel/NimbrelEngine.h"

using namespace NimbrelEngine;

namespace {

// A packet as cameras and editors write it; body goes inside the one rdf:Description.
std::string packet(const std::string& body, const std::string& descriptionAttributes = "") {
    // The dc and tiff prefixes used by the cases are declared here. descriptionAttributes lands
    // directly before the closing bracket of the start tag, so a caller has to begin it with a
    // space.
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
           " xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"" +
           descriptionAttributes + ">\n" + body +
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

// The item is inserted as raw XML without escaping, which lets a case pass entities, CDATA or
// comments. The line breaks and indentation around rdf:li fall inside dc:rights, so cases built
// with this also check that outer white space is trimmed.
std::string altRights(const std::string& item) {
    return "   <dc:rights>\n"
           "    <rdf:Alt>\n"
           "     <rdf:li xml:lang=\"x-default\">" +
           item +
           "</rdf:li>\n"
           "    </rdf:Alt>\n"
           "   </dc:rights>\n";
}

std::optional<std::string> rights(const std::string& bytes) { return xmpRights(asBytes(bytes)); }

// Every byte widened to two, low byte first: ASCII text as UTF-16LE.
std::string utf16le(const std::string& ascii) {
    std::string out;
    // "<d" becomes the bytes 3C 00 64 00. The zeros between the letters keep a search for the
    // plain bytes of "<!DOCTYPE" from matching.
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// The name is printed when a case fails. The input is a std::string because some cases contain
// zero bytes.
struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> expected;
};

// Each entity from l1 to l9 consists of ten references to the one before it. Written out in full,
// &l9; would be 10^9 copies of "lol", or three billion bytes, from a document whose definitions
// hold only 40 bytes of references each.
std::string laughs(const std::string& use) {
    std::string dtd = "<!DOCTYPE x:xmpmeta [\n <!ENTITY l0 \"lol\">\n";
    for (int i = 1; i < 10; ++i) {
        std::string prev = "&l" + std::to_string(i - 1) + ";";
        std::string ten;
        for (int k = 0; k < 10; ++k) ten += prev;
        dtd += " <!ENTITY l" + std::to_string(i) + " \"" + ten + "\">\n";
    }
    return dtd + "]>\n" + packet(altRights(use));
}

}  // namespace

TEST(XmpRights, Cases) {
    // The cases that expect this text to be refused hold only while limits::rightsBytes is below
    // 5000.
    const std::string longText(5000, 'R');
    // The longest accepted notice. Wrapped by altRights it still passes, so the indentation around
    // it does not count towards the cap, while further visible text in a later item makes the
    // whole result empty.
    const std::string exact(static_cast<std::size_t>(limits::rightsBytes), 'R');
    // Collected text follows a few rules. Element text appends, so A then B gives "AB", whereas a
    // rights attribute replaces what was gathered: "Old" followed by an attribute "New" gives
    // "New". The end of a nested rights element stops collection, which is why the C in the nested
    // case is lost. A later syntax error discards a notice that was already complete. The
    // identifier case passes the length 29 explicitly, 28 characters and a zero, because the zero
    // would otherwise end the string early.
    const Case cases[] = {
        {"one language item, indented", packet(altRights("\xC2\xA9 2024 Example")), "\xC2\xA9 2024 Example"},
        {"two language items keep the padding between them",
         packet("   <dc:rights>\n"
                "    <rdf:Alt>\n"
                "     <rdf:li xml:lang=\"x-default\">\xC2\xA9 A</rdf:li>\n"
                "     <rdf:li xml:lang=\"de\">\xC2\xA9 B</rdf:li>\n"
                "    </rdf:Alt>\n"
                "   </dc:rights>\n"),
         "\xC2\xA9 A\n     \xC2\xA9 B"},
        {"tiff:Copyright element", packet("   <tiff:Copyright>Jane Roe</tiff:Copyright>\n"), "Jane Roe"},
        {"names are compared folded", packet("   <DC:RIGHTS>Jane Roe</DC:RIGHTS>\n"), "Jane Roe"},
        {"attribute on the description", packet("", " tiff:Copyright=\"\xC2\xA9 Attr\""), "\xC2\xA9 Attr"},
        {"element after an attribute appends", packet("<dc:rights>+Elem</dc:rights>", " dc:rights=\"Attr\""),
         "Attr+Elem"},
        {"attribute replaces what was collected", packet("<dc:rights>Old</dc:rights><rdf:Bag tiff:copyright=\"New\"/>"),
         "New"},
        {"attribute on a non-rights element inside collection replaces, then appends",
         packet("<dc:rights>Old<rdf:Alt dc:rights=\"New\"/>+Tail</dc:rights>"), "New+Tail"},
        {"two rights elements concatenate", packet("<dc:rights>A</dc:rights><tiff:Copyright>B</tiff:Copyright>"), "AB"},
        {"nested rights element takes over and ends collection",
         packet("<dc:rights>A<tiff:Copyright>B</tiff:Copyright>C</dc:rights>"), "AB"},
        {"text outside rights is ignored",
         packet("<dc:title>Title</dc:title><dc:rights>R</dc:rights><dc:creator>Me</dc:creator>"), "R"},
        {"predefined entities and character references",
         packet(altRights("&#169; A &amp; B &lt;x&gt; &#x2122;&quot;&apos;")), "\xC2\xA9 A & B <x> \xE2\x84\xA2\"'"},
        {"CDATA text is not collected", packet(altRights("<![CDATA[hidden]]>\xC2\xA9 Shown")), "\xC2\xA9 Shown"},
        {"CDATA alone gives nothing", packet(altRights("<![CDATA[\xC2\xA9 hidden]]>")), std::nullopt},
        {"comments and instructions are not collected", packet(altRights("<!-- hidden -->\xC2\xA9 C<?pi hidden?>")),
         "\xC2\xA9 C"},
        {"identifier remnant before the first tag",
         std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet(altRights("R")), "R"},
        {"byte-order mark and white space before the first tag", "\xEF\xBB\xBF \r\n" + packet(altRights("R")), "R"},
        {"bare element without packet wrapper", "<dc:rights>R</dc:rights>", "R"},
        {"other prefix does not match", packet("<dcterms:rights>R</dcterms:rights>"), std::nullopt},
        {"default namespace does not match", packet("<rights xmlns=\"http://purl.org/dc/elements/1.1/\">R</rights>"),
         std::nullopt},
        {"no rights element", packet("<dc:title>T</dc:title>"), std::nullopt},
        {"white space only", packet(altRights(" \n\t ")), std::nullopt},
        {"empty input", "", std::nullopt},
        {"no tag at all", "just text, no markup", std::nullopt},
        {"not well-formed after complete rights", packet(altRights("R")) + "<trailing>", std::nullopt},
        {"mismatched end tag", "<dc:rights>R</dc:Rights>", std::nullopt},
        {"undefined entity", packet(altRights("&ext;")), std::nullopt},
        {"truncated packet", packet(altRights("R")).substr(0, 400), std::nullopt},
        {"DOCTYPE", "<!DOCTYPE x:xmpmeta>\n" + packet(altRights("R")), std::nullopt},
        {"doctype in a comment, lower case", packet(altRights("R") + "<!-- <!doctype -->"), std::nullopt},
        {"DocType in text", packet(altRights("R <!DocType")), std::nullopt},
        {"external entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><dc:rights>&e;</dc:rights>",
         std::nullopt},
        {"external parameter entity",
         "<!DOCTYPE r [<!ENTITY % p SYSTEM \"http://example.invalid/x.dtd\"> %p;]><dc:rights>R</dc:rights>",
         std::nullopt},
        {"rights text exactly at the limit", packet(altRights(exact)), exact},
        {"5000 bytes in one chunk are rejected, not truncated", packet(altRights(longText)), std::nullopt},
        {"5000 bytes as an attribute", packet("", " dc:rights=\"" + longText + "\""), std::nullopt},
        {"content past the cap in a later item is rejected, not dropped",
         packet("<dc:rights><rdf:Alt><rdf:li>" + exact + "</rdf:li><rdf:li>More</rdf:li></rdf:Alt></dc:rights>"),
         std::nullopt},
        {"padding past the cap is trimmed", packet("<dc:rights>" + exact + "\n   </dc:rights>"), exact},
        {"UTF-16 packet without declaration", utf16le("<dc:rights>&#169; Wide</dc:rights>"), "\xC2\xA9 Wide"},
        {"UTF-16 DOCTYPE unseen by the byte check",
         utf16le("<!DOCTYPE r [<!ENTITY e \"Entity\">]><dc:rights>&e;</dc:rights>"), std::nullopt},
    };
    // EXPECT_EQ lets the remaining cases run after a failure.
    for (const Case& c : cases) EXPECT_EQ(rights(c.input), c.expected) << c.name;
}

// Refused before parsing: no entity is ever expanded, so the call is immediate and yields nothing.
TEST(XmpRights, BillionLaughsIsRefusedBeforeParsing) {
    EXPECT_EQ(rights(laughs("&l9;")), std::nullopt);
    // The same document widened to UTF-16 has to be refused as well, although its DOCTYPE has a
    // different byte pattern.
    EXPECT_EQ(rights(utf16le(laughs("&l9;"))), std::nullopt);
}

// Checks both sides of the limit with the same notice: a packet of exactly xmpPacketBytes is read,
// and one more byte makes the result empty.
TEST(XmpRights, PacketSizeLimit) {
    std::string body = packet(altRights("\xC2\xA9 Big"));
    const auto limit = static_cast<std::size_t>(limits::xmpPacketBytes);
    // The subtraction below is unsigned and would wrap to a huge count if the packet were already
    // larger than the limit, so the test stops here in that case.
    ASSERT_LT(body.size(), limit);
    // XMP padding: white space after the packet trailer is allowed after the root.
    body.append(limit - body.size(), ' ');
    EXPECT_EQ(rights(body), "\xC2\xA9 Big");
    body.push_back(' ');
    EXPECT_EQ(rights(body), std::nullopt);
}

// Bytes before the first tag are skipped when reading but still count towards the packet size.
TEST(XmpRights, LeadingBytesCountTowardsTheSizeLimit) {
    std::string body = packet(altRights("R"));
    const auto limit = static_cast<std::size_t>(limits::xmpPacketBytes);
    // Makes the total one byte too long. With a limit of 1000 and a body of 400, this gives 601
    // filler bytes and 1001 in all; removing one below brings the total to exactly 1000, which is
    // accepted.
    std::string padded(limit + 1 - body.size(), 'x');
    EXPECT_EQ(rights(padded + body), std::nullopt);
    padded.pop_back();
    EXPECT_EQ(rights(padded + body), "R");
}

// Text reaches the cap exactly between two chunks; the chunks after it must not be lost silently.
TEST(XmpRights, ManySmallChunksPastTheCapAreRejectedNotTruncated) {
    std::string item;
    // Each turn adds six bytes of XML that decode to the two bytes "a&", so the text ends up at
    // twice the cap. The packet has to stay within xmpPacketBytes, or it would be refused for its
    // size and the cap would go untested.
    for (std::int64_t i = 0; i < limits::rightsBytes; ++i) item += "a&amp;";
    EXPECT_EQ(rights(packet(altRights(item))), std::nullopt);
}
