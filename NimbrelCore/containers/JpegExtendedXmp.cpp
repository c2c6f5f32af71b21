/*
 * Parses the pieces of extended XMP packets and joins them by id, so that text split over several
 * pieces is judged as one packet. readExtendedXMPPacket checks one payload by itself;
 * mergeExtendedXMP then takes the collected pieces with the main packets, checks each group as a
 * whole, and writes risks and rights back into the part list. The link between the steps is the
 * id, compared as a 128-bit number and looked up in a list sorted by it. The part list changes
 * only after every group has passed its checks.
 */
#include "containers/JpegExtendedXmp.h"

#include <algorithm>
#include <utility>

#include "ByteCursor.h"
#include "Limits.h"
#include "containers/Containers.h"

namespace NimbrelEngine {

namespace {

// Identifier (34 bytes and a 0), id (32), total (4), offset (4); the piece follows.
constexpr std::int64_t idOffset = 35;
constexpr std::int64_t idLength = 32;
constexpr std::int64_t pieceOffset = 75;

int hexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A 32-digit identifier as a 128-bit number, so that the case of its digits does not matter.
struct IdKey {
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;
    // The top four bits of lo move into hi and the top four of hi fall away. After 32 pushes
    // nothing older is left, so the key works as a sliding window over the last 32 digits.
    void push(int nibble) {
        hi = (hi << 4) | (lo >> 60);
        lo = (lo << 4) | static_cast<std::uint64_t>(nibble);
    }
    // Members compare in declaration order, hi before lo, which gives the numeric order that the
    // sort and the binary search both rely on.
    friend auto operator<=>(const IdKey&, const IdKey&) = default;
};

// Expects hexadecimal digits only: the -1 of any other character would set every bit of lo.
// readExtendedXMPPacket refuses such ids beforehand.
IdKey keyOf(std::string_view id) {
    IdKey key;
    for (char c : id) key.push(hexValue(static_cast<std::uint8_t>(c)));
    return key;
}

struct Group {
    std::vector<std::size_t> pieces;  // indices into the piece list, file order
    std::vector<std::size_t> mains;   // part indices of the main packets naming this id
};

// Every position where 32 hexadecimal digits end is looked up, so a packet is matched in one
// pass whatever the number of groups.
void matchMainPackets(const std::vector<MainXMPPacket>& mains,
                      const std::vector<std::pair<IdKey, std::size_t>>& sortedIds, std::vector<Group>& groups) {
    for (const MainXMPPacket& main : mains) {
        IdKey key;
        std::int64_t run = 0;
        for (const std::uint8_t c : main.payload) {
            const int nibble = hexValue(c);
            if (nibble < 0) {
                // The key need not be cleared, since 32 new digits must arrive before the next
                // lookup and they push out the old ones.
                run = 0;
                continue;
            }
            key.push(nibble);
            // A longer run is tested at each further digit: 40 digits in a row give 9 lookups,
            // ending at digits 32 to 40.
            if (++run < idLength) continue;
            const auto hit = std::lower_bound(sortedIds.begin(), sortedIds.end(), key,
                                              [](const auto& entry, const IdKey& k) { return entry.first < k; });
            if (hit == sortedIds.end() || hit->first != key) continue;
            auto& found = groups[hit->second].mains;
            // A packet may name the same id repeatedly. Its part is still the last entry then, so
            // checking the back is enough.
            if (found.empty() || found.back() != main.part) found.push_back(main.part);
        }
    }
}

}  // namespace

ExtendedPacket readExtendedXMPPacket(ByteSpan payload) {
    ByteCursor view(ByteView(payload), "extended XMP header cut off", idOffset);
    if (view.size() < pieceOffset) refuse("extended XMP header cut off");

    ExtendedPacket packet;
    packet.id.reserve(idLength);
    for (std::int64_t i = 0; i < idLength; ++i) {
        const std::uint8_t c = view.u8();
        if (hexValue(c) < 0) refuse("extended XMP id not hexadecimal");
        // Ids are stored in upper case; digits and A to F sort below 'a' and pass unchanged.
        packet.id.push_back(static_cast<char>(c >= 'a' ? c - ('a' - 'A') : c));
    }

    packet.total = view.u32be();
    packet.offset = view.u32be();
    if (packet.total > limits::extendedXMPBytes) throw ImageError(ImageError::large);

    packet.bytes = view.rest().span();
    const auto length = static_cast<std::int64_t>(packet.bytes.size());
    // Must come before the length check, which subtracts offset from total. With total 100 and
    // offset 60, a piece of 40 bytes fits and one of 41 is refused.
    if (packet.total < packet.offset) refuse("extended XMP offset beyond total");
    if (length == 0) refuse("extended XMP piece empty");
    if (length > packet.total - packet.offset) refuse("extended XMP piece runs past total");
    return packet;
}

void mergeExtendedXMP(const std::vector<ExtendedPiece>& pieces, const std::vector<MainXMPPacket>& mains,
                      std::vector<Part>& parts) {
    if (pieces.empty()) return;

    // Groups in the file order of their first piece.
    std::vector<Group> groups;
    std::vector<std::pair<IdKey, std::size_t>> sortedIds;
    {
        std::vector<std::pair<IdKey, std::size_t>> byId;  // (id, piece index), sorted below
        byId.reserve(pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) byId.emplace_back(keyOf(pieces[i].packet.id), i);
        // Stability keeps the piece indices of one id rising, so the front of each group is its
        // earliest piece.
        std::stable_sort(byId.begin(), byId.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < byId.size();) {
            std::size_t j = i;
            Group group;
            while (j < byId.size() && byId[j].first == byId[i].first) group.pieces.push_back(byId[j++].second);
            // The 0 holds the place until the ranks are known. Until then, entry k here and
            // groups[k] belong to the same id.
            sortedIds.emplace_back(byId[i].first, 0);
            groups.push_back(std::move(group));
            i = j;
        }
        std::vector<std::size_t> order(groups.size());
        for (std::size_t g = 0; g < order.size(); ++g) order[g] = g;
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return groups[a].pieces.front() < groups[b].pieces.front(); });
        std::vector<Group> ordered;
        ordered.reserve(groups.size());
        for (std::size_t rank = 0; rank < order.size(); ++rank) {
            // Only the group index changes, and the entries stay sorted by id. If piece 0 has id B
            // and piece 1 id A, the entries are A, B; B's group gets rank 0 and A's rank 1.
            sortedIds[order[rank]].second = rank;
            ordered.push_back(std::move(groups[order[rank]]));
        }
        groups = std::move(ordered);
    }

    // Each packet must be tiled exactly by its pieces before any byte is copied.
    for (const Group& group : groups) {
        const std::int64_t total = pieces[group.pieces.front()].packet.total;
        std::vector<std::size_t> byOffset = group.pieces;
        std::stable_sort(byOffset.begin(), byOffset.end(), [&](std::size_t a, std::size_t b) {
            return pieces[a].packet.offset < pieces[b].packet.offset;
        });
        std::int64_t merged = 0;
        for (std::size_t index : byOffset) {
            const ExtendedPacket& piece = pieces[index].packet;
            if (piece.total != total) refuse("extended XMP pieces disagree on total");
            // With total 100, pieces of 40 bytes at 0 and 60 bytes at 40 pass. A second piece at 0
            // is refused, because merged is already 40.
            if (piece.offset != merged) refuse("extended XMP pieces leave a gap or overlap");
            merged += static_cast<std::int64_t>(piece.bytes.size());
        }
        if (merged != total) refuse("extended XMP pieces fall short of total");
    }

    matchMainPackets(mains, sortedIds, groups);

    for (const Group& group : groups) {
        std::vector<std::size_t> byOffset = group.pieces;
        std::stable_sort(byOffset.begin(), byOffset.end(), [&](std::size_t a, std::size_t b) {
            return pieces[a].packet.offset < pieces[b].packet.offset;
        });
        Bytes packet;
        // The tiling check has shown that total equals the bytes present, so a false total cannot
        // inflate this allocation.
        packet.reserve(static_cast<std::size_t>(pieces[group.pieces.front()].packet.total));
        for (std::size_t index : byOffset) {
            const ByteSpan bytes = pieces[index].packet.bytes;
            packet.insert(packet.end(), bytes.begin(), bytes.end());
        }

        // Scanned after joining, because a word may be cut across two pieces.
        RiskSet risks = scanText(decodeText(packet));
        // The main packets' risks are gathered before anything is handed out, so pieces and main
        // packets receive the same union.
        for (std::size_t main : group.mains) risks.merge(parts[main].risks);
        for (std::size_t index : group.pieces) parts[pieces[index].part].risks.merge(risks);
        for (std::size_t main : group.mains) parts[main].risks.merge(risks);

        // Rights go to the first piece in file order, which need not be the one at offset 0.
        if (auto rights = xmpRights(packet)) parts[pieces[group.pieces.front()].part].copyright = std::move(rights);
    }
}

}  // namespace NimbrelEngine
