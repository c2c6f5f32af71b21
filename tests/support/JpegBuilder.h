// Hand-built JPEG fixtures: marker segments, the usual metadata segments, a tiny valid image.
//
//   Bytes file = JpegBuilder().jfif().comment("hi").image().build();
//   Bytes same = join({JpegBuilder::soi(), JpegBuilder::jfifSegment(), JpegBuilder::commentSegment("hi"),
//                      JpegBuilder::imageTail()});
//
// Static helpers return single segments; the member functions append to the file being built,
// which starts with SOI (add(code, payload) appends any segment, add(bytes) raw bytes). image() appends DQT, SOF0, DHT,
// SOS, scan data and EOI, so that JpegBuilder().image().build() equals minimalJpeg(), an 8x8 grey baseline JPEG that
// decodes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "Bytes.h"

namespace nimbrel::test {

class JpegBuilder {
public:
    // --- Markers and plain segments ---------------------------------------------------------

    static Bytes soi() { return {0xFF, 0xD8}; }
    static Bytes eoi() { return {0xFF, 0xD9}; }
    static Bytes marker(std::uint8_t code) { return {0xFF, code}; }

    // FF, code, big-endian length (payload + 2), payload.
    static Bytes segment(std::uint8_t code, const Bytes& payload) {
        if (payload.size() > 65533) throw std::length_error("JPEG segment payload over 65533 bytes");
        const std::size_t length = payload.size() + 2;
        Bytes out(payload.size() + 4);
        out[0] = 0xFF;
        out[1] = code;
        out[2] = static_cast<std::uint8_t>(length >> 8);
        out[3] = static_cast<std::uint8_t>(length);
        std::copy(payload.begin(), payload.end(), out.begin() + 4);
        return out;
    }
    static Bytes segment(std::uint8_t code, std::string_view payload) { return segment(code, bytesOf(payload)); }

    // --- Image structure ---------------------------------------------------------------------

    static Bytes dqtSegment() {
        Bytes p(65, 0x01);
        p[0] = 0x00;
        return segment(0xDB, p);
    }
    // Baseline, 8-bit, one component (grey) sampled 1x1 with table 0.
    static Bytes sofSegment(std::uint16_t width = 8, std::uint16_t height = 8, std::uint8_t code = 0xC0) {
        Bytes p{0x08};
        putBE(p, height, 2);
        putBE(p, width, 2);
        append(p, {0x01, 0x01, 0x11, 0x00});
        return segment(code, p);
    }
    // One Huffman table (class 0 DC or 1 AC, id 0) with a single 1-bit code for symbol 0.
    static Bytes dhtSegment(std::uint8_t tableClass = 0) {
        Bytes p(18, 0x00);
        p[0] = static_cast<std::uint8_t>(tableClass << 4);
        p[1] = 0x01;
        return segment(0xC4, p);
    }
    static Bytes sosSegment() { return segment(0xDA, Bytes{0x01, 0x01, 0x00, 0x00, 0x3F, 0x00}); }
    // One block: DC difference 0, end of block, padded with 1 bits.
    static Bytes scanData() { return {0x3F}; }

    // DQT, SOF0, two DHT, SOS, one block of scan data, EOI.
    static Bytes imageTail() {
        return join({dqtSegment(), sofSegment(), dhtSegment(0), dhtSegment(1), sosSegment(), scanData(), eoi()});
    }
    static Bytes minimalJpeg() { return join({soi(), imageTail()}); }

    // --- Metadata segments -------------------------------------------------------------------

    // JFIF 1.01, aspect 1:1, with a width x height RGB thumbnail of grey pixels.
    static Bytes jfifPayload(std::uint8_t thumbWidth = 0, std::uint8_t thumbHeight = 0) {
        Bytes p = bytesOf(std::string_view("JFIF\0", 5));
        append(p, {0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, thumbWidth, thumbHeight});
        p.resize(p.size() + 3u * thumbWidth * thumbHeight, 0x80);
        return p;
    }
    static Bytes jfifSegment(std::uint8_t thumbWidth = 0, std::uint8_t thumbHeight = 0) {
        return segment(0xE0, jfifPayload(thumbWidth, thumbHeight));
    }

    // APP1 with the EXIF identifier before the given TIFF structure.
    static Bytes exifSegment(const Bytes& tiff) {
        Bytes p = bytesOf(std::string_view("Exif\0\0", 6));
        append(p, tiff);
        return segment(0xE1, p);
    }

    static constexpr std::string_view xmpId{"http://ns.adobe.com/xap/1.0/\0", 29};
    static constexpr std::string_view extendedXmpId{"http://ns.adobe.com/xmp/extension/\0", 35};

    static Bytes xmpSegment(std::string_view packet) {
        Bytes p = bytesOf(xmpId);
        append(p, bytesOf(packet));
        return segment(0xE1, p);
    }
    // A main packet announcing the extension `id`, with the given extra XML inside rdf:Description.
    static std::string mainXmpPacket(std::string_view id, std::string_view extra = "") {
        std::string s =
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
            "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
            "xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmpNote:HasExtendedXMP=\"";
        s.append(id).append("\">").append(extra).append("</rdf:Description></rdf:RDF></x:xmpmeta>");
        return s;
    }
    // One piece: identifier, 32-character id, total and offset (big-endian 32-bit), the bytes.
    static Bytes extendedXmpPayload(std::string_view id, std::uint32_t total, std::uint32_t offset,
                                    const Bytes& piece) {
        Bytes p = bytesOf(extendedXmpId);
        append(p, bytesOf(id));
        putBE(p, total, 4);
        putBE(p, offset, 4);
        append(p, piece);
        return p;
    }
    static Bytes extendedXmpSegment(std::string_view id, std::uint32_t total, std::uint32_t offset,
                                    const Bytes& piece) {
        return segment(0xE1, extendedXmpPayload(id, total, offset, piece));
    }
    // The packet split into pieces of at most pieceBytes, in offset order.
    static std::vector<Bytes> extendedXmpSegments(std::string_view id, std::string_view packet,
                                                  std::size_t pieceBytes) {
        std::vector<Bytes> out;
        for (std::size_t at = 0; at < packet.size(); at += pieceBytes) {
            const auto piece = packet.substr(at, pieceBytes);
            out.push_back(extendedXmpSegment(id, static_cast<std::uint32_t>(packet.size()),
                                             static_cast<std::uint32_t>(at), bytesOf(piece)));
        }
        return out;
    }

    // APP11 JPEG XT: "JP", box instance number, packet sequence number, then (part of) a box.
    static Bytes jumbfSegment(std::uint16_t instance, std::uint32_t sequence, const Bytes& box) {
        Bytes p{'J', 'P'};
        putBE(p, instance, 2);
        putBE(p, sequence, 4);
        append(p, box);
        return segment(0xEB, p);
    }
    // A JUMBF superbox whose description box carries `label`, then `content` as a plain box.
    static Bytes jumbfBox(std::string_view label, const Bytes& content = {}) {
        Bytes jumd;
        putBE(jumd, 8 + 16 + 1 + label.size() + 1, 4);
        append(jumd, bytesOf("jumd"));
        append(jumd, Bytes(16, 0x00));  // type UUID left zero
        jumd.push_back(0x03);           // label present, requestable
        append(jumd, bytesOf(label));
        jumd.push_back(0x00);
        Bytes inner;
        putBE(inner, 8 + content.size(), 4);
        append(inner, bytesOf("json"));
        append(inner, content);
        Bytes box;
        putBE(box, 8 + jumd.size() + inner.size(), 4);
        append(box, bytesOf("jumb"));
        append(box, jumd);
        append(box, inner);
        return box;
    }
    // The box split over APP11 segments of one instance; continuations repeat LBox and TBox.
    static std::vector<Bytes> jumbfSegments(std::uint16_t instance, const Bytes& box, std::size_t pieceBytes) {
        std::vector<Bytes> out;
        const Bytes header(box.begin(), box.begin() + 8);
        std::uint32_t sequence = 1;
        for (std::size_t at = 0; at < box.size(); at += pieceBytes, ++sequence) {
            Bytes piece = at == 0 ? Bytes{} : header;
            const std::size_t end = std::min(box.size(), at + pieceBytes);
            piece.insert(piece.end(), box.begin() + static_cast<std::ptrdiff_t>(at),
                         box.begin() + static_cast<std::ptrdiff_t>(end));
            out.push_back(jumbfSegment(instance, sequence, piece));
        }
        return out;
    }

    // IPTC-IIM dataset: 1C, record, dataset, big-endian 16-bit length, value.
    static Bytes iptcDataset(std::uint8_t record, std::uint8_t dataset, std::string_view value) {
        Bytes out{0x1C, record, dataset};
        putBE(out, value.size(), 2);
        append(out, bytesOf(value));
        return out;
    }
    // "Photoshop 3.0", then one 8BIM resource 0x0404 (IPTC) holding the given datasets.
    static Bytes photoshopIptcPayload(const Bytes& iptc) {
        Bytes p = bytesOf(std::string_view("Photoshop 3.0\0", 14));
        append(p, bytesOf("8BIM"));
        append(p, {0x04, 0x04, 0x00, 0x00});  // resource id, empty padded name
        putBE(p, iptc.size(), 4);
        append(p, iptc);
        if (iptc.size() % 2) p.push_back(0x00);
        return p;
    }
    // APP13 with record version and the copyright notice (2:116).
    static Bytes iptcSegment(std::string_view copyright) {
        const Bytes iptc = join({iptcDataset(2, 0, std::string_view("\x00\x04", 2)), iptcDataset(2, 116, copyright)});
        return segment(0xED, photoshopIptcPayload(iptc));
    }

    static Bytes commentSegment(std::string_view text) { return segment(0xFE, text); }

    // APP2 ICC_PROFILE chunk `sequence` of `count`.
    static Bytes iccSegment(std::uint8_t sequence, std::uint8_t count, const Bytes& data) {
        Bytes p = bytesOf(std::string_view("ICC_PROFILE\0", 12));
        append(p, {sequence, count});
        append(p, data);
        return segment(0xE2, p);
    }

    // --- Building a file ---------------------------------------------------------------------

    JpegBuilder() : bytes_(soi()) {}

    JpegBuilder& add(const Bytes& raw) {
        append(bytes_, raw);
        return *this;
    }
    JpegBuilder& add(const std::vector<Bytes>& segments) {
        for (const Bytes& s : segments) append(bytes_, s);
        return *this;
    }
    JpegBuilder& add(std::uint8_t code, const Bytes& payload) { return add(segment(code, payload)); }
    JpegBuilder& jfif(std::uint8_t thumbWidth = 0, std::uint8_t thumbHeight = 0) {
        return add(jfifSegment(thumbWidth, thumbHeight));
    }
    JpegBuilder& exif(const Bytes& tiff) { return add(exifSegment(tiff)); }
    JpegBuilder& xmp(std::string_view packet) { return add(xmpSegment(packet)); }
    JpegBuilder& comment(std::string_view text) { return add(commentSegment(text)); }
    JpegBuilder& iptc(std::string_view copyright) { return add(iptcSegment(copyright)); }
    JpegBuilder& icc(std::uint8_t sequence, std::uint8_t count, const Bytes& data) {
        return add(iccSegment(sequence, count, data));
    }
    JpegBuilder& jumbf(std::uint16_t instance, std::uint32_t sequence, const Bytes& box) {
        return add(jumbfSegment(instance, sequence, box));
    }
    JpegBuilder& image() { return add(imageTail()); }

    Bytes build() const { return bytes_; }

private:
    Bytes bytes_;
};

}  // namespace nimbrel::test
