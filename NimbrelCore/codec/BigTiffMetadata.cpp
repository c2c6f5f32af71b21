// Metadata of Big TIFF pages, which exiv2 cannot read: libtiff reads the main, EXIF, GPS and
// interoperability directories, and their tags are laid out again as a classic TIFF structure,
// so that the groups, their texts and the copyright come from the same code as a classic TIFF's.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "codec/CodecParts.h"

namespace NimbrelEngine::codec {

namespace {

// One tag as a classic TIFF holds it: its values in little-endian order.
struct Entry {
    // The numeric code of the value type as TIFF defines it, for example TIFF_SHORT.
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    // Counts values, not bytes: three SHORT values have count 3 and a six-byte value.
    std::uint32_t count = 0;
    Bytes value;
};
using Directory = std::vector<Entry>;

// Appends the low `bytes` bytes of v, lowest first, and drops the rest, so callers check the range
// beforehand. put(out, 300, 2) appends 2C 01.
void put(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The nearest fraction whose terms fit 32 bits, closer than the stored value's own precision.
std::pair<std::uint32_t, std::uint32_t> fraction(double v, double precision, double largest) {
    // The negated comparison also catches NaN, which comes out as 0/1 just like a value above the
    // limit.
    if (!(v >= 0) || v > largest) return {0, 1};
    // Continued fraction: h1/k1 is the current convergent and h0/k0 the one before it. For 2.5 the
    // steps give 2/1, then x = 1/0.5 = 2 and (2*2+1)/(2*1+0) = 5/2, which is exact.
    double h0 = 0, h1 = 1, k0 = 1, k1 = 0, x = v;
    for (int i = 0; i < 64; ++i) {
        const double a = std::floor(x);
        const double h2 = a * h1 + h0, k2 = a * k1 + k0;
        // Stops before a term outgrows its field, so the last convergent that fits is returned. A
        // tiny value such as 1e-12 therefore ends as 0/1, since the next denominator would be
        // about 1e12.
        if (h2 > largest || k2 > largest) break;
        h0 = h1, h1 = h2, k0 = k1, k1 = k2;
        // A remainder of zero means the fraction is exact, and going on would divide by zero. The
        // precision test stops at the short fraction a float came from: 0.1f passes 0/1 and 1/9
        // and ends at 1/10 instead of spelling out its binary rounding error.
        if (std::fabs(h1 / k1 - v) <= v * precision || x - a <= 0) break;
        x = 1 / (x - a);
    }
    if (k1 == 0) return {0, 1};
    return {static_cast<std::uint32_t>(h1), static_cast<std::uint32_t>(k1)};
}

// Builds one RATIONAL or SRATIONAL entry of eight bytes per value, numerator first. The precision
// is relative and should match the type the values were stored in, as it decides where the search
// for a fraction ends.
Entry rational(std::uint16_t tag, bool isSigned, const std::vector<double>& values, double precision) {
    Entry e{tag,
            static_cast<std::uint16_t>(isSigned ? TIFF_SRATIONAL : TIFF_RATIONAL),
            static_cast<std::uint32_t>(values.size()),
            {}};
    for (const double v : values) {
        const auto [num, den] = fraction(std::fabs(v), precision, isSigned ? 2147483647.0 : 4294967295.0);
        // The sign is carried by the numerator alone, in two's complement: -2.5 becomes FFFFFFFB
        // over 2. The signed limit of 2147483647 keeps the negated numerator within 32 bits.
        put(e.value, isSigned && v < 0 ? static_cast<std::uint32_t>(-std::int64_t(num)) : num, 4);
        put(e.value, den, 4);
    }
    return e;
}

// `count` values of a field as libtiff stores them (each of TIFFFieldSetGetSize bytes), as a
// classic TIFF holds them. Eight-byte integers, Big TIFF's own types, become four-byte ones
// when every value fits.
std::optional<Entry> classicEntry(const TIFFField* field, std::uint16_t tag, std::uint32_t count, const void* data) {
    // The type in the file and the size in memory are separate facts: a RATIONAL is handed out as
    // float or double, and an integer may be held wider than its type. Reading goes by `stored`,
    // writing by the type.
    const TIFFDataType type = TIFFFieldDataType(field);
    const int stored = TIFFFieldSetGetSize(field);
    if (!data || count == 0 || (stored != 1 && stored != 2 && stored != 4 && stored != 8)) return std::nullopt;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The `zero` argument only selects the type to read. memcpy avoids any demand on the alignment
    // of `data`.
    const auto load = [&](std::uint32_t i, auto zero) {
        decltype(zero) v;
        std::memcpy(&v, bytes + std::size_t(i) * sizeof(v), sizeof(v));
        return v;
    };
    // Integer values widened to 64 bits, sign-extended for the signed types.
    const auto integer = [&](std::uint32_t i) -> std::int64_t {
        const bool isSigned = type == TIFF_SBYTE || type == TIFF_SSHORT || type == TIFF_SLONG || type == TIFF_SLONG8;
        switch (stored) {
        case 1: return isSigned ? std::int64_t{load(i, std::int8_t{})} : std::int64_t{load(i, std::uint8_t{})};
        case 2: return isSigned ? std::int64_t{load(i, std::int16_t{})} : std::int64_t{load(i, std::uint16_t{})};
        case 4: return isSigned ? std::int64_t{load(i, std::int32_t{})} : std::int64_t{load(i, std::uint32_t{})};
        // Eight-byte values are read as signed whatever their type, so an unsigned one of 2^63 or
        // more turns negative and is turned down by the lower bound of the range check below.
        default: return load(i, std::int64_t{});
        }
    };
    if (type == TIFF_RATIONAL || type == TIFF_SRATIONAL) {
        if (stored != 4 && stored != 8) return std::nullopt;
        std::vector<double> values;
        // Floats widen to double without loss, but the precision passed on stays that of the
        // stored type, so digits a float never had are not turned into large terms.
        for (std::uint32_t i = 0; i < count; ++i) values.push_back(stored == 8 ? load(i, double{}) : load(i, float{}));
        return rational(tag, type == TIFF_SRATIONAL, values,
                        stored == 8 ? 1e-12 : std::numeric_limits<float>::epsilon());
    }
    int width = 0;  // bytes per value in the classic structure
    // Changes only for the eight-byte types; the other types keep their code in the classic
    // structure.
    std::uint16_t classicType = static_cast<std::uint16_t>(type);
    switch (type) {
    case TIFF_BYTE:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
    case TIFF_ASCII: width = 1; break;
    case TIFF_SHORT:
    case TIFF_SSHORT: width = 2; break;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_IFD: width = 4; break;
    case TIFF_LONG8:
    case TIFF_IFD8: width = 4, classicType = TIFF_LONG; break;
    case TIFF_SLONG8: width = 4, classicType = TIFF_SLONG; break;
    case TIFF_FLOAT:
    case TIFF_DOUBLE: {
        // The bytes are copied as they are, without conversion, so the size in memory must equal
        // the size of the type in the file.
        if (stored != (type == TIFF_FLOAT ? 4 : 8)) return std::nullopt;
        return Entry{tag, static_cast<std::uint16_t>(type), count,
                     Bytes(bytes, bytes + std::size_t(count) * static_cast<std::size_t>(stored))};
    }
    default: return std::nullopt;
    }
    Entry e{tag, classicType, count, {}};
    e.value.reserve(std::size_t(count) * static_cast<std::size_t>(width));
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int64_t v = integer(i);
        const bool isSigned = classicType == TIFF_SBYTE || classicType == TIFF_SSHORT || classicType == TIFF_SLONG;
        // The range of the classic type: with width 2 it is -32768 to 32767 if signed and 0 to
        // 65535 if not. Shifting a 64-bit one keeps width 4 from overflowing.
        const std::int64_t low = isSigned ? -(std::int64_t{1} << (8 * width - 1)) : 0;
        const std::int64_t high =
            isSigned ? (std::int64_t{1} << (8 * width - 1)) - 1 : (std::int64_t{1} << (8 * width)) - 1;
        // One value out of range drops the whole tag, as a shortened or wrapped list would
        // misstate the file. A LONG8 of 5000000000 is above 4294967295, so its entry is left out.
        if (v < low || v > high) return std::nullopt;
        // Negative values keep their two's complement low bytes: -2 as an SSHORT is written FE FF.
        put(e.value, static_cast<std::uint64_t>(v), width);
    }
    return e;
}

// A custom tag of the current directory, read the way libtiff hands out its kind of field.
std::optional<Entry> customEntry(TIFF* tif, std::uint32_t tag, std::uint16_t samples) {
    // TIFFGetField takes untyped variable arguments, so the field's description must be consulted
    // first: the wrong number or width of pointers would make libtiff write over unrelated memory.
    // Arrays and strings it returns stay libtiff's property and are copied by classicEntry before
    // the directory changes.
    const TIFFField* field = TIFFFieldWithTag(tif, tag);
    // Tags above 0xFFFF are libtiff's own pseudo-tags and have no place in a 16-bit tag field.
    // DotRange is handed out through two separate pointers, which the array branch below does not
    // provide.
    if (!field || tag > 0xFFFF || tag == TIFFTAG_DOTRANGE) return std::nullopt;
    const int readCount = TIFFFieldReadCount(field);
    const void* data = nullptr;
    std::uint32_t count = 0;
    if (TIFFFieldPassCount(field)) {
        // The count argument is 32 bits wide for TIFF_VARIABLE2 and 16 bits wide for the other
        // counted fields, so each case passes a variable of exactly that width.
        if (readCount == TIFF_VARIABLE2) {
            if (TIFFGetField(tif, tag, &count, &data) != 1) return std::nullopt;
        } else {
            std::uint16_t shortCount = 0;
            if (TIFFGetField(tif, tag, &shortCount, &data) != 1) return std::nullopt;
            count = shortCount;
        }
    } else if (TIFFFieldDataType(field) == TIFF_ASCII) {
        const char* text = nullptr;
        if (TIFFGetField(tif, tag, &text) != 1 || !text) return std::nullopt;
        data = text;
        // The terminating zero belongs to an ASCII value's count in TIFF: "abc" has count 4.
        count = static_cast<std::uint32_t>(std::strlen(text) + 1);
    } else if (readCount > 1 || readCount == TIFF_SPP) {
        if (TIFFGetField(tif, tag, &data) != 1) return std::nullopt;
        // TIFF_SPP stands for one value per sample, so the length comes from the image and not
        // from the field.
        count = readCount == TIFF_SPP ? samples : static_cast<std::uint32_t>(readCount);
    } else if (readCount == 1) {
        // One value, written straight into storage of its stored size.
        alignas(8) std::uint8_t one[8] = {};
        // The size is checked before the call, because libtiff writes the value directly into the
        // eight bytes of `one`.
        if (TIFFFieldSetGetSize(field) > 8 || TIFFGetField(tif, tag, one) != 1) return std::nullopt;
        return classicEntry(field, static_cast<std::uint16_t>(tag), 1, one);
    } else {
        return std::nullopt;  // a list whose length libtiff does not hand out
    }
    return classicEntry(field, static_cast<std::uint16_t>(tag), count, data);
}

// Every custom tag of the current directory but the pointers to other directories.
Directory customDirectory(TIFF* tif, std::uint16_t samples) {
    // Tags that cannot be expressed in a classic TIFF are left out one by one; the rest of the
    // directory is still returned. `samples` is passed in because it belongs to the main image,
    // while this also runs on EXIF, GPS and interoperability directories.
    Directory d;
    const int n = TIFFGetTagListCount(tif);
    for (int i = 0; i < n; ++i) {
        const std::uint32_t tag = TIFFGetTagListEntry(tif, i);
        // These hold offsets into the source file, which mean nothing in the new structure.
        // ClassicLayout adds fresh pointers for the EXIF, GPS and interoperability directories it
        // lays out.
        if (tag == TIFFTAG_EXIFIFD || tag == TIFFTAG_GPSIFD || tag == TIFFTAG_INTEROPERABILITYIFD ||
            tag == TIFFTAG_SUBIFD)
            continue;
        if (auto e = customEntry(tif, tag, samples)) d.push_back(std::move(*e));
    }
    return d;
}

Entry shorts(std::uint16_t tag, std::vector<std::uint16_t> values) {
    Entry e{tag, TIFF_SHORT, static_cast<std::uint32_t>(values.size()), {}};
    for (auto v : values) put(e.value, v, 2);
    return e;
}

// Writes the low 32 bits of each value, so the caller must have checked that they all fit.
Entry longs(std::uint16_t tag, const std::uint64_t* values, std::uint64_t count) {
    Entry e{tag, TIFF_LONG, static_cast<std::uint32_t>(count), {}};
    for (std::uint64_t i = 0; i < count; ++i) put(e.value, values[i], 4);
    return e;
}

// The image structure tags libtiff keeps in fields of its own rather than as custom values,
// each fetched with the arguments libtiff defines for it.
void addStructureTags(TIFF* tif, Directory& d) {
    // A tag already in the directory wins, so a value read as a custom tag is not listed twice.
    const auto add = [&](Entry e) {
        if (std::none_of(d.begin(), d.end(), [&](const Entry& x) { return x.tag == e.tag; })) d.push_back(std::move(e));
    };
    std::uint16_t samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    for (std::uint16_t tag :
         std::initializer_list<std::uint16_t>{TIFFTAG_SUBFILETYPE, TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH,
                                              TIFFTAG_ROWSPERSTRIP, TIFFTAG_TILEWIDTH, TIFFTAG_TILELENGTH}) {
        std::uint32_t v = 0;
        if (TIFFGetField(tif, tag, &v) == 1) {
            Entry e{tag, TIFF_LONG, 1, {}};
            put(e.value, v, 4);
            add(std::move(e));
        }
    }
    for (std::uint16_t tag : std::initializer_list<std::uint16_t>{
             TIFFTAG_COMPRESSION, TIFFTAG_PHOTOMETRIC, TIFFTAG_THRESHHOLDING, TIFFTAG_FILLORDER, TIFFTAG_ORIENTATION,
             TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_PLANARCONFIG, TIFFTAG_RESOLUTIONUNIT, TIFFTAG_PREDICTOR,
             TIFFTAG_YCBCRPOSITIONING}) {
        std::uint16_t v = 0;
        // The field is looked up first because some tags, Predictor among them, are known to
        // libtiff only while a codec that uses them is set.
        if (TIFFFieldWithTag(tif, tag) && TIFFGetField(tif, tag, &v) == 1) add(shorts(tag, {v}));
    }
    // One value in libtiff, one per sample in the file.
    for (std::uint16_t tag : std::initializer_list<std::uint16_t>{TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLEFORMAT,
                                                                  TIFFTAG_MINSAMPLEVALUE, TIFFTAG_MAXSAMPLEVALUE}) {
        std::uint16_t v = 0;
        // An RGB image with 8 bits gives 8, 8, 8 with count 3, as the file itself would hold it.
        if (TIFFGetField(tif, tag, &v) == 1) add(shorts(tag, std::vector<std::uint16_t>(samples, v)));
    }
    // libtiff hands these values out as floats, so the fractions are sought to float precision:
    // 300 becomes 300/1.
    constexpr double floatPrecision = std::numeric_limits<float>::epsilon();
    for (std::uint16_t tag : std::initializer_list<std::uint16_t>{TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION,
                                                                  TIFFTAG_XPOSITION, TIFFTAG_YPOSITION}) {
        float v = 0;
        if (TIFFGetField(tif, tag, &v) == 1) add(rational(tag, false, {v}, floatPrecision));
    }
    const float* blackWhite = nullptr;
    if (TIFFGetField(tif, TIFFTAG_REFERENCEBLACKWHITE, &blackWhite) == 1 && blackWhite)
        add(rational(TIFFTAG_REFERENCEBLACKWHITE, false, std::vector<double>(blackWhite, blackWhite + 6),
                     floatPrecision));
    for (std::uint16_t tag :
         std::initializer_list<std::uint16_t>{TIFFTAG_PAGENUMBER, TIFFTAG_HALFTONEHINTS, TIFFTAG_YCBCRSUBSAMPLING}) {
        // These tags hold two values, which libtiff returns through two separate pointers.
        std::uint16_t a = 0, b = 0;
        if (TIFFGetField(tif, tag, &a, &b) == 1) add(shorts(tag, {a, b}));
    }
    std::uint16_t extraCount = 0;
    const std::uint16_t* extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) == 1 && extra)
        add(shorts(TIFFTAG_EXTRASAMPLES, std::vector<std::uint16_t>(extra, extra + extraCount)));
    std::uint16_t bits = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    const std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    // Each channel has 2^bits values. The limit of 16 is tested first, as the size of the copies
    // below rests on it.
    if (bits <= 16 && TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) == 1 && red && green && blue) {
        const std::size_t n = std::size_t{1} << bits;
        // A classic colour map holds all reds, then all greens, then all blues: 8 bits give 3 *
        // 256 = 768 values.
        std::vector<std::uint16_t> map(red, red + n);
        map.insert(map.end(), green, green + n);
        map.insert(map.end(), blue, blue + n);
        add(shorts(TIFFTAG_COLORMAP, std::move(map)));
    }
    const bool tiled = TIFFIsTiled(tif) != 0;
    const std::uint64_t units = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const std::uint16_t offsets = tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS;
    const std::uint16_t byteCounts = tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
    for (std::uint16_t tag : {offsets, byteCounts}) {
        const std::uint64_t* values = nullptr;
        // An offset or byte count beyond 32 bits cannot be held by a LONG, so the tag is omitted
        // as a whole; the other of the two is judged on its own.
        if (TIFFGetField(tif, tag, &values) == 1 && values &&
            std::all_of(values, values + units, [](std::uint64_t v) { return v <= 0xFFFFFFFFu; }))
            add(longs(tag, values, units));
    }
}

// Directories laid out after an 8-byte little-endian header in the order given, each followed
// by its values of more than four bytes; pointer entries are added to the directories that hold them.
class ClassicLayout {
public:
    // The returned index is what point() takes. The first directory added is the one the header
    // refers to, so the main directory must come first.
    std::size_t add(Directory d) {
        directories_.push_back(std::move(d));
        return directories_.size() - 1;
    }
    // Only notes the link; the offset is not known until bytes() has measured the directories.
    void point(std::size_t from, std::uint16_t tag, std::size_t to) { pointers_.push_back({from, tag, to}); }

    // Works in two passes, first measuring to fix where each directory starts, then writing to
    // those offsets. It adds the pointer entries to the stored directories, so call it once, after
    // the last add() and point().
    std::optional<Bytes> bytes() {
        // The placeholders go in before measuring, since each one takes 12 bytes of its directory
        // and must be sorted along with the other tags.
        for (const Pointer& p : pointers_) directories_[p.from].push_back(Entry{p.tag, TIFF_LONG, 1, Bytes(4, 0)});
        std::vector<std::int64_t> at;
        std::int64_t offset = 8;
        for (Directory& d : directories_) {
            // TIFF requires ascending tags within a directory, and the pointers were just appended
            // at the end.
            std::sort(d.begin(), d.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
            at.push_back(offset);
            // A directory is a two-byte entry count, 12 bytes per entry and a four-byte link to
            // the next. With three entries and no long values, one at 8 takes 42 bytes and the
            // next starts at 50.
            offset += 2 + 12 * static_cast<std::int64_t>(d.size()) + 4;
            // Long values are padded to an even length, so five bytes take six and every offset
            // stays even.
            for (const Entry& e : d)
                if (e.value.size() > 4) offset += static_cast<std::int64_t>((e.value.size() + 1) / 2 * 2);
            if (offset > maxFileBytes || d.size() > 0xFFFF) return std::nullopt;
        }
        // Pointer tags are never copied from the file, so each one found is a placeholder above.
        for (const Pointer& p : pointers_)
            for (Entry& e : directories_[p.from])
                if (e.tag == p.tag) e.value.clear(), put(e.value, static_cast<std::uint64_t>(at[p.to]), 4);
        Bytes out = {'I', 'I', 42, 0};
        put(out, 8, 4);
        for (std::size_t i = 0; i < directories_.size(); ++i) {
            const Directory& d = directories_[i];
            put(out, d.size(), 2);
            // Must follow the same arithmetic as the measuring pass, or the offsets in `at` would
            // point to the wrong places. A directory at 8 with two entries has its values from 8 +
            // 2 + 24 + 4 = 38.
            std::int64_t valueAt = at[i] + 2 + 12 * static_cast<std::int64_t>(d.size()) + 4;
            Bytes values;
            for (const Entry& e : d) {
                put(out, e.tag, 2);
                put(out, e.type, 2);
                put(out, e.count, 4);
                if (e.value.size() <= 4) {
                    // Short values sit in the entry itself, at the start of the four-byte field: a
                    // SHORT of 7 is 07 00 00 00.
                    Bytes inlineValue = e.value;
                    inlineValue.resize(4, 0);
                    out.insert(out.end(), inlineValue.begin(), inlineValue.end());
                } else {
                    put(out, static_cast<std::uint64_t>(valueAt + static_cast<std::int64_t>(values.size())), 4);
                    values.insert(values.end(), e.value.begin(), e.value.end());
                    if (values.size() % 2) values.push_back(0);
                }
            }
            // No next directory: the others are reached through their pointer tags, not as further
            // pages.
            put(out, 0, 4);
            out.insert(out.end(), values.begin(), values.end());
        }
        return out;
    }

private:
    struct Pointer {
        std::size_t from;
        std::uint16_t tag;
        std::size_t to;
    };
    std::vector<Directory> directories_;
    std::vector<Pointer> pointers_;
};


// The offset a pointer tag of the current directory holds, whatever its integer type and size;
// nothing when the tag is absent or 0.
std::optional<std::uint64_t> pointerValue(TIFF* tif, std::uint32_t tag) {
    const TIFFField* field = TIFFFieldWithTag(tif, tag);
    if (!field) return std::nullopt;
    const int stored = TIFFFieldSetGetSize(field);
    alignas(8) std::uint8_t one[8] = {};
    // Refers to `one` for a single value and is redirected to libtiff's own array for a counted
    // field, of which only the first element is used.
    const void* data = one;
    if (TIFFFieldPassCount(field)) {
        std::uint32_t count = 0;
        std::uint16_t shortCount = 0;
        const bool got = TIFFFieldReadCount(field) == TIFF_VARIABLE2 ? TIFFGetField(tif, tag, &count, &data) == 1
                                                                     : TIFFGetField(tif, tag, &shortCount, &data) == 1;
        // Only one of the two counts was passed to libtiff and the other is still 0, so the sum is
        // the count that was filled in.
        if (!got || !data || count + shortCount == 0) return std::nullopt;
    } else if (TIFFFieldReadCount(field) != 1 || stored > 8 || TIFFGetField(tif, tag, one) != 1) {
        return std::nullopt;
    }
    std::uint64_t v = 0;
    switch (stored) {
    case 2: v = static_cast<const std::uint16_t*>(data)[0]; break;
    case 4: v = static_cast<const std::uint32_t*>(data)[0]; break;
    case 8: v = static_cast<const std::uint64_t*>(data)[0]; break;
    default: return std::nullopt;
    }
    if (v == 0) return std::nullopt;
    return v;
}

}  // namespace

// Reads the directory current in `tif` and those it points to, and leaves another directory
// current if any of them was read. A sub-directory that cannot be read is recorded in `unread`
// instead of being dropped silently, and the rest is still returned.
BigTIFFMetadata readBigTIFFMetadata(TIFF* tif) {
    BigTIFFMetadata result;
    std::uint16_t samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    Directory main = customDirectory(tif, samples);
    addStructureTags(tif, main);
    // Read before a sub-directory replaces the current one.
    const auto exifAt = pointerValue(tif, TIFFTAG_EXIFIFD);
    const auto gpsAt = pointerValue(tif, TIFFTAG_GPSIFD);
    ClassicLayout layout;
    const std::size_t mainDir = layout.add(std::move(main));

    if (exifAt && TIFFReadEXIFDirectory(tif, *exifAt) == 1) {
        Directory exif = customDirectory(tif, samples);
        // The interoperability pointer lives in the EXIF directory, so it is read while that
        // directory is current, before the next read replaces it.
        const auto interopAt = pointerValue(tif, TIFFTAG_INTEROPERABILITYIFD);
        const auto note =
            std::find_if(exif.begin(), exif.end(), [](const Entry& e) { return e.tag == EXIFTAG_MAKERNOTE; });
        if (note != exif.end()) {
            // A maker note's offsets belong to the file it came from, so it is not decoded here.
            MetadataGroup g;
            g.entries.emplace_back("MakerNote", std::to_string(note->value.size()) + " bytes, not decoded");
            g.assumed = scanText(decodeText(note->value));
            // Position and serial number are assumed whatever the text scan found, because the
            // undecoded note could hold either.
            g.assumed.insert(Risk::gps);
            g.assumed.insert(Risk::serial);
            result.unread.emplace("{MakerNote}" + std::string(notRead), std::move(g));
            // Erased only after its size and text were taken, since erasing invalidates `note`.
            // The laid-out structure then has no maker note for later code to decode.
            exif.erase(note);
        }
        const std::size_t exifDir = layout.add(std::move(exif));
        layout.point(mainDir, TIFFTAG_EXIFIFD, exifDir);
        if (interopAt && TIFFReadEXIFDirectory(tif, *interopAt) == 1)
            layout.point(exifDir, TIFFTAG_INTEROPERABILITYIFD, layout.add(customDirectory(tif, samples)));
        else if (interopAt)
            result.unread.emplace(std::string(auxGroupKey) + std::string(notRead), unreadGroup("Interoperability"));
    } else if (exifAt) {
        result.unread.emplace(std::string(exifGroupKey) + std::string(notRead), unreadGroup("Exif"));
    }
    // The GPS offset is absolute and was saved earlier, so it does not matter which directory is
    // current by now.
    if (gpsAt && TIFFReadGPSDirectory(tif, *gpsAt) == 1)
        layout.point(mainDir, TIFFTAG_GPSIFD, layout.add(customDirectory(tif, samples)));
    else if (gpsAt) result.unread.emplace(std::string(gpsGroupKey) + std::string(notRead), unreadGroup("GPSInfo"));

    // Without a layout `structure` keeps its initial value, and the main group is listed as unread
    // so that the loss shows in the result.
    if (auto bytes = layout.bytes()) result.structure = std::move(*bytes);
    else result.unread.emplace(std::string(tiffGroupKey) + std::string(notRead), unreadGroup("Image"));
    return result;
}

}  // namespace NimbrelEngine::codec
