// Draws the engine's sample image, a coastal print with a lighthouse, and writes it as a PNG
// that carries all four metadata risks: an XMP packet with an AI digital-source-type mark and
// a rights notice, a generator's node graph in a "prompt" text chunk, and an eXIf chunk with
// GPS position, body serial number and copyright.
//
// Usage: make-sample <output.png>
// The output is deterministic; it is NimbrelCore/resources/NimbrelCore_NimbrelCore.bundle/Roveruva.png.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The drawing constants further down are absolute pixel positions chosen for this 640 by 400
// canvas, so changing either size crops or extends the scene and does not scale it.
constexpr int width = 640;
constexpr int height = 400;
// Samples per pixel along each axis, so scene runs nine times for each output pixel.
constexpr int supersample = 3;
constexpr double pi = 3.14159265358979323846;

// One notice in both the XMP rights and the EXIF copyright, so the cleaned copy holds it once.
constexpr std::string_view copyrightNotice = "\u00a9 2026 Roveruva Studio";

// ---- Drawing -------------------------------------------------------------------------------

struct Rgb {
    // Channels are nominally 0 to 1, but added light can push them higher. They stay unclamped
    // until render turns them into bytes.
    double r = 0, g = 0, b = 0;
};

Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb operator*(Rgb a, double k) { return {a.r * k, a.g * k, a.b * k}; }

// Clamping t keeps the result between the two colours, so callers may pass a weight that runs past
// either end.
Rgb mix(Rgb a, Rgb b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return a * (1 - t) + b * t;
}

// The edges may be given in descending order, which turns the ramp around: smoothstep(36, 0, x) is
// 0 at x = 36 and 1 at x = 0. Several callers rely on this. Equal edges would divide by zero.
double smoothstep(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Integer hash, so the noise is the same on every machine.
double hash01(std::int32_t x, std::int32_t y, std::uint32_t seed) {
    // Multiplication binds tighter than ^, so each input is scaled before the three are combined.
    // The arithmetic is unsigned, so negative coordinates and overflow wrap in a defined way.
    std::uint32_t h =
        static_cast<std::uint32_t>(x) * 0x8da6b343u ^ static_cast<std::uint32_t>(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // Keeps the low 24 bits and divides by 2^24, so the result can be 0 but never reaches 1.
    return static_cast<double>(h & 0xffffffu) / double(0x1000000);
}

// Hashes the four lattice corners around the point and blends them. The smoothed weights flatten
// out at each lattice line, which hides the grid. Using floor rather than truncation keeps the
// fraction within 0 to 1 for negative coordinates too.
double valueNoise(double x, double y, std::uint32_t seed) {
    const double fx = std::floor(x), fy = std::floor(y);
    const auto ix = static_cast<std::int32_t>(fx), iy = static_cast<std::int32_t>(fy);
    const double tx = smoothstep(0, 1, x - fx), ty = smoothstep(0, 1, y - fy);
    const double a = hash01(ix, iy, seed), b = hash01(ix + 1, iy, seed);
    const double c = hash01(ix, iy + 1, seed), d = hash01(ix + 1, iy + 1, seed);
    return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty;
}

// Sums octaves of valueNoise, each about twice as fine and half as strong as the one before, with
// its own seed. Dividing by the summed amplitudes (0.9375 for four octaves) brings the result back
// to the 0 to 1 range that the thresholds in the callers expect. It needs at least one octave, or
// the division is 0 / 0.
double fbm(double x, double y, std::uint32_t seed, int octaves = 4) {
    double sum = 0, amp = 0.5, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amp * valueNoise(x, y, seed + static_cast<std::uint32_t>(i));
        norm += amp;
        x *= 2.03;
        y *= 2.03;
        amp *= 0.5;
    }
    return sum / norm;
}

constexpr double horizon = 236;
constexpr double sunX = 462, sunY = 196, sunRadius = 21;
constexpr double towerX = 84, towerBase = 164, towerTop = 92;

// The two waves add at most 19, so the line stays between y = 309 and 347. That is always below
// the horizon at 236, which scene needs for its sky, sea, beach order.
double shoreline(double x) { return 328 + 14 * std::sin(x * 0.011 + 0.6) + 5 * std::sin(x * 0.041 + 2.0); }

// Flat up to x = 40, then falling away as a parabola. At the tower, x = 84, the drop is 0.0022 *
// 44 * 44, about 4.3, which puts the ground near y = 162, just above the tower's foot.
double cliffTop(double x) {
    const double slope = x > 40 ? 0.0022 * (x - 40) * (x - 40) : 0.0;
    return 158 + slope + 3 * (fbm(x * 0.05, 0.5, 91) - 0.5);
}

// Right edge of the headland at height y; the face leans outward toward the beach.
double cliffEdge(double y) { return 178 + (y - 160) * 0.42 + 14 * (fbm(y * 0.06, 3.5, 17) - 0.5); }

// Two overlapping ramps run from the top of the picture to the horizon; glow, clouds and sun disc
// are then laid on in that order, so clouds never cover the disc.
Rgb sky(double x, double y) {
    const double t = y / horizon;
    Rgb c = mix(Rgb{0.13, 0.22, 0.47}, Rgb{0.42, 0.56, 0.80}, smoothstep(0.0, 0.55, t));
    c = mix(c, Rgb{0.96, 0.72, 0.55}, smoothstep(0.45, 1.0, t));
    // Stretching the vertical distance by 1.3 flattens both the glow and the disc: the sun is 21
    // pixels from centre to side but only about 16 from centre to top.
    const double d = std::hypot(x - sunX, (y - sunY) * 1.3);
    c = c + Rgb{0.55, 0.32, 0.12} * (0.55 * std::exp(-d / 70.0));
    // Thin evening clouds lit from below.
    if (y > 30 && y < 190) {
        // The lower frequency in x makes the noise cells about 100 pixels wide and 22 high, which
        // reads as drawn-out streaks.
        const double n = fbm(x * 0.010, y * 0.045, 5, 5);
        // The band is zero at y = 30 and y = 190, the same limits as the enclosing test, so
        // skipping the noise outside them leaves no visible edge.
        const double band = smoothstep(30, 70, y) * (1 - smoothstep(150, 190, y));
        const double cover = smoothstep(0.56, 0.74, n) * band;
        const Rgb cloud = mix(Rgb{0.93, 0.80, 0.82}, Rgb{1.0, 0.78, 0.55}, smoothstep(90, 180, y));
        c = mix(c, cloud, cover * 0.75);
    }
    // The descending edges fade the disc in over two pixels, from nothing at distance 22 to full
    // at 20.
    if (d < sunRadius + 1) c = mix(c, Rgb{1.0, 0.96, 0.84}, smoothstep(sunRadius + 1, sunRadius - 1, d));
    return c;
}

// Expects y at or below the horizon. Depth is then never negative, and the divisions by depth + 6
// and depth + 12 stay finite.
Rgb sea(double x, double y) {
    const double depth = y - horizon;
    Rgb c = mix(Rgb{0.36, 0.47, 0.62}, Rgb{0.06, 0.27, 0.40}, smoothstep(0, 70, depth));
    c = mix(c, Rgb{0.10, 0.42, 0.48}, smoothstep(60, 100, depth));
    // Wave crests get wider apart toward the viewer.
    const double u = 420.0 / (depth + 6) + 1.6 * fbm(x * 2.2 / (depth + 12), depth * 0.03, 41);
    // One unit of u is one wave. The max drops the negative half of the sine, which an even power
    // would otherwise turn into a second set of crests; the power narrows what remains.
    const double crest = std::pow(std::max(0.0, std::sin(u * 2 * pi)), 6);
    // Crests fade in over the first 30 rows. Right at the horizon u changes by more than eleven
    // waves per pixel, far too fine for the supersampling to resolve.
    c = c + Rgb{0.16, 0.20, 0.22} * (crest * smoothstep(0, 30, depth) * 0.8);
    // The sun's path on the water.
    const double spread = 6 + depth * 0.55;
    // A Gaussian centred under the sun, whose width grows from 6 pixels at the horizon to 61 at
    // depth 100.
    const double path = std::exp(-std::pow((x - sunX) / spread, 2));
    const double glitter = std::pow(std::max(0.0, std::sin(u * 2 * pi + 1.0)), 3);
    c = c + Rgb{1.0, 0.78, 0.45} * (path * (0.25 + 0.75 * glitter) * 0.8);
    c = c + Rgb{0.9, 0.6, 0.4} * (0.18 * std::exp(-depth / 8.0));
    return c;
}

// The caller passes the shoreline for this x, and y is at or below it on screen, so the distance
// from the water is never negative.
Rgb beach(double x, double y, double shore) {
    const double above = y - shore;
    const double grain = fbm(x * 0.08, y * 0.16, 77, 3);
    Rgb c = mix(Rgb{0.83, 0.70, 0.52}, Rgb{0.93, 0.82, 0.63}, smoothstep(0, 40, above));
    c = c * (0.93 + 0.10 * grain);
    // Wet sand darkens just above the water line, foam rides on it.
    c = mix(c, Rgb{0.60, 0.50, 0.40}, (1 - smoothstep(0, 9, above)) * 0.6);
    // The foam is between 0.5 and 6 pixels wide, depending on x. It is mixed in last so that it
    // covers the darkened wet sand.
    const double foamEdge = 2.5 + 2.0 * std::sin(x * 0.09) + 1.5 * fbm(x * 0.05, 1.0, 8);
    if (above < foamEdge) c = mix(c, Rgb{0.97, 0.96, 0.93}, 0.85);
    return c;
}

Rgb cliff(double x, double y, double top) {
    // Stretching the noise along x gives near-horizontal layers; the fissures below stretch it
    // along y instead to get upright cracks.
    const double strata = fbm(x * 0.03, y * 0.20, 23, 4);
    const double fissure = smoothstep(0.60, 0.70, fbm(x * 0.11, y * 0.018, 33, 3));
    // Not negative, because scene calls this only for x up to the cliff edge.
    const double fromEdge = cliffEdge(y) - x;
    Rgb rock = mix(Rgb{0.36, 0.30, 0.27}, Rgb{0.66, 0.56, 0.45}, strata);
    rock = rock * (1.0 - 0.35 * fissure);
    // The sun, low on the right, warms the face near its edge; the foot lies in shadow.
    rock = rock + Rgb{0.22, 0.12, 0.03} * (smoothstep(36, 0, fromEdge) * 0.6);
    rock = rock * (1.0 - 0.25 * smoothstep(250, 400, y));
    // The turf is 10 to 15 pixels deep and blends into darkened rock over its last 3, so there is
    // no hard line between them.
    const double grassDepth = 10 + 5 * fbm(x * 0.09, 2.0, 61);
    if (y - top < grassDepth) {
        const Rgb grass = mix(Rgb{0.22, 0.40, 0.16}, Rgb{0.46, 0.60, 0.25}, fbm(x * 0.2, y * 0.3, 12, 2));
        return mix(grass, rock * 0.8, smoothstep(grassDepth - 3, grassDepth, y - top));
    }
    return rock;
}

// The lighthouse: a tapered tower with red bands, a gallery, a lit lantern and a red cap.
bool lighthouse(double x, double y, Rgb& out) {
    // Each part is tested separately from the tower downwards in code and upwards in the picture:
    // tower, gallery, lantern, cap. The output colour is written only when the function returns
    // true.
    const double dx = x - towerX;
    // The extra 4 pixels sink the foot into the sloping ground, so no sky shows beneath the tower.
    if (y >= towerTop && y <= towerBase + 4) {
        const double t = (y - towerTop) / (towerBase - towerTop);
        // Half the width: 7 pixels at the top and 11 at the base.
        const double half = 7 + 4 * t;
        if (std::abs(dx) <= half) {
            // Bands repeat every 18 pixels, the first 8 of them red: y from 92 to 100 is red, 100
            // to 110 is pale.
            const bool red = std::fmod(y - towerTop, 18.0) < 8;
            Rgb c = red ? Rgb{0.74, 0.16, 0.14} : Rgb{0.95, 0.93, 0.88};
            out = c * (1.0 - 0.35 * smoothstep(-half, half, dx));
            return true;
        }
    }
    if (y >= towerTop - 3 && y < towerTop && std::abs(dx) <= 10) {
        out = Rgb{0.18, 0.17, 0.18};
        return true;
    }
    if (y >= towerTop - 13 && y < towerTop - 3 && std::abs(dx) <= 6) {
        // Adding 6 makes the value non-negative before fmod. One-pixel glazing bars then start at
        // dx = -6, -2 and 2.
        out = std::fmod(dx + 6, 4.0) < 1 ? Rgb{0.2, 0.2, 0.2} : Rgb{1.0, 0.92, 0.58};
        return true;
    }
    const double capY = towerTop - 13;
    // The allowed half-width grows linearly from 0 at the tip to 7 at the rim, which forms the
    // triangle; halfway down it is 3.5.
    if (y < capY && y >= capY - 8 && std::abs(dx) <= 7 * (y - (capY - 8)) / 8) {
        out = Rgb{0.62, 0.12, 0.12};
        return true;
    }
    return false;
}

// Returns light to be added to a pixel, not a colour to replace it. The source is the middle of
// the lantern, and nothing left of it is lit.
Rgb beam(double x, double y) {
    const double lx = towerX, ly = towerTop - 8;
    if (x <= lx) return {};
    // Because y grows downwards, subtracting 0.06 radians tips the beam's axis slightly below
    // horizontal.
    const double angle = std::atan2(y - ly, x - lx) - 0.06;
    const double strength = std::exp(-std::pow(angle / 0.05, 2)) * std::exp(-(x - lx) / 260.0);
    const double halo = std::exp(-std::hypot(x - lx, y - ly) / 9.0);
    return Rgb{1.0, 0.93, 0.70} * (0.30 * strength + 0.6 * halo);
}

// Three gulls, each two shallow arcs.
double gulls(double x, double y) {
    // Each bird is its centre x, its centre y and its half wingspan in pixels.
    static constexpr std::array<std::array<double, 3>, 3> birds = {{{300, 96, 7}, {322, 108, 5}, {286, 118, 4}}};
    double ink = 0;
    for (const auto& b : birds) {
        const double dx = x - b[0], s = b[2];
        if (std::abs(dx) > s) continue;
        // Each wing leaves the body at the centre height, arches upwards and returns to that
        // height at the tip. For the first bird the peak is 7 * 0.45, about 3.2 pixels, at 3.5
        // pixels from the centre.
        const double wing = b[1] - s * 0.45 * std::sin(pi * std::abs(dx) / s);
        // Full ink within 0.3 pixels of the curve, none beyond 1. Taking the maximum keeps
        // overlapping strokes from adding up.
        ink = std::max(ink, smoothstep(1.0, 0.3, std::abs(y - wing)));
    }
    return ink;
}

// Picks one surface per sample, front to back, so the order of the tests is the occlusion order:
// the tower hides the cliff, and the cliff hides sky, sea and beach. Beam, gulls and vignette are
// then applied over whichever was chosen.
Rgb scene(double x, double y) {
    Rgb c;
    Rgb tower;
    const double top = cliffTop(x);
    const double shore = shoreline(x);
    if (lighthouse(x, y, tower)) {
        c = tower;
    } else if (y >= top && x <= cliffEdge(y)) {
        c = cliff(x, y, top);
    } else if (y < horizon) {
        c = sky(x, y);
    } else if (y < shore) {
        c = sea(x, y);
        // Surf breaking at the foot of the headland.
        const double surf = 3 + 5 * fbm(y * 0.15, x * 0.02, 53, 3);
        // The first ramp is full at the cliff edge and gone 3 to 8 pixels out. The second
        // suppresses the surf at the horizon and lets it in over 8 rows.
        c = mix(c, Rgb{0.95, 0.96, 0.95}, smoothstep(surf, surf - 2, x - cliffEdge(y)) * smoothstep(0, 8, y - horizon));
    } else {
        c = beach(x, y, shore);
    }
    c = c + beam(x, y);
    c = mix(c, Rgb{0.17, 0.16, 0.20}, gulls(x, y));
    // A soft vignette, as on a printed card.
    const double vx = (x / width - 0.5) * 2, vy = (y / height - 0.5) * 2;
    // The centre is unchanged, and at a corner, where both squares are 1, the factor is 1 - 0.12 *
    // 2 * 0.5 = 0.88.
    return c * (1.0 - 0.12 * (vx * vx + vy * vy) * 0.5);
}

// Returns tightly packed rows, top to bottom, three bytes per pixel: 768000 bytes. filterRows
// depends on exactly this layout.
Bytes render() {
    Bytes rgb;
    rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            Rgb sum;
            for (int sy = 0; sy < supersample; ++sy)
                for (int sx = 0; sx < supersample; ++sx)
                    sum = sum + scene(px + (sx + 0.5) / supersample, py + (sy + 0.5) / supersample);
            // Averaging happens before clamping, so overbright samples keep their full weight in
            // the pixel.
            sum = sum * (1.0 / (supersample * supersample));
            for (double v : {sum.r, sum.g, sum.b})
                rgb.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)));
        }
    }
    return rgb;
}

// ---- PNG encoding --------------------------------------------------------------------------

int paeth(int a, int b, int c) {
    // With a = 10, b = 20 and c = 15 the estimate is 15, so c wins with distance 0. Ties go to
    // left, then above, then corner; a decoder repeats this choice, so changing the order would
    // corrupt the picture.
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Filters each row with whichever of the five filters gives the smallest sum of magnitudes.
Bytes filterRows(const Bytes& rgb) {
    constexpr int stride = width * 3;
    Bytes out;
    out.reserve(static_cast<std::size_t>(height) * (stride + 1));
    // Stands in for the row above the first one, which PNG defines as all zeros.
    Bytes zero(stride, 0), candidate(stride);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = rgb.data() + static_cast<std::size_t>(y) * stride;
        const std::uint8_t* up = y ? row - stride : zero.data();
        Bytes best;
        // A negative score means that no filter has been tried for this row yet.
        long bestScore = -1;
        int bestFilter = 0;
        for (int f = 0; f < 5; ++f) {
            long score = 0;
            for (int i = 0; i < stride; ++i) {
                // The neighbours are three bytes back, so red is predicted from red. They come
                // from the unfiltered image, which is what a decoder has rebuilt by that point.
                const int a = i >= 3 ? row[i - 3] : 0, b = up[i], c = i >= 3 ? up[i - 3] : 0;
                const int pred = f == 0 ? 0 : f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : paeth(a, b, c);
                // The difference wraps modulo 256: a byte of 5 predicted as 250 is stored as 11,
                // and 250 + 11 wraps back to 5.
                candidate[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((row[i] - pred) & 0xff);
                // Read as signed, so a stored 255 costs 1 rather than 255; small errors in either
                // direction count as small.
                score += std::abs(static_cast<std::int8_t>(candidate[static_cast<std::size_t>(i)]));
            }
            // The strict comparison keeps the lower filter number on a tie, which keeps the output
            // repeatable.
            if (bestScore < 0 || score < bestScore) {
                bestScore = score;
                bestFilter = f;
                best = candidate;
            }
        }
        // A decoder reads the filter number before each row, so every row takes 1921 bytes here.
        out.push_back(static_cast<std::uint8_t>(bestFilter));
        out.insert(out.end(), best.begin(), best.end());
    }
    return out;
}

// Used for both the PNG fields and the TIFF data, which are both big-endian here. 640 becomes 00
// 00 02 80.
void putU32be(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts the payload alone, while the checksum covers the type and the payload. The
// type must be exactly four characters.
void appendChunk(Bytes& png, std::string_view type, const Bytes& payload) {
    putU32be(png, static_cast<std::uint32_t>(payload.size()));
    const std::size_t typeAt = png.size();
    png.insert(png.end(), type.begin(), type.end());
    png.insert(png.end(), payload.begin(), payload.end());
    const auto crc = crc32(0, png.data() + typeAt, static_cast<uInt>(png.size() - typeAt));
    putU32be(png, static_cast<std::uint32_t>(crc));
}

// Copies the characters without a terminator; callers add the zero byte where a format needs one.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes deflate(const Bytes& raw) {
    // Goes in as the buffer's capacity, large enough for the worst case, and comes back as the
    // real length, hence the resize at the end.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
        std::cerr << "make-sample: compression failed\n";
        std::exit(1);
    }
    out.resize(size);
    return out;
}

// ---- Metadata ------------------------------------------------------------------------------

const std::string xmpPacket =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\"\n"
    "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
    "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
    "    xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\"\n"
    "    xmlns:Iptc4xmpExt=\"http://iptc.org/std/Iptc4xmpExt/2008-02-29/\"\n"
    "    xmp:CreatorTool=\"Roveruva Print Lab 1.4\"\n"
    "    xmp:CreateDate=\"2026-03-14T18:42:07+00:00\"\n"
    "    xmpRights:Marked=\"True\"\n"
    "    Iptc4xmpExt:DigitalSourceType=\"http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia\">\n"
    "   <dc:title>\n"
    "    <rdf:Alt>\n"
    "     <rdf:li xml:lang=\"x-default\">Roveruva</rdf:li>\n"
    "    </rdf:Alt>\n"
    "   </dc:title>\n"
    "   <dc:creator>\n"
    "    <rdf:Seq>\n"
    "     <rdf:li>Roveruva Studio</rdf:li>\n"
    "    </rdf:Seq>\n"
    "   </dc:creator>\n"
    "   <dc:rights>\n"
    "    <rdf:Alt>\n"
    "     <rdf:li xml:lang=\"x-default\">" +
    std::string(copyrightNotice) +
    "</rdf:li>\n"
    "    </rdf:Alt>\n"
    "   </dc:rights>\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

// A generator's node graph as its tool saves it: node id -> {"inputs", "class_type"}.
const std::string nodeGraph =
    R"({"3": {"inputs": {"seed": 482017, "steps": 28, "cfg": 6.5, "sampler_name": "dpmpp_2m", )"
    R"("scheduler": "karras", "denoise": 1.0, "model": ["4", 0], "positive": ["6", 0], )"
    R"("negative": ["7", 0], "latent_image": ["5", 0]}, "class_type": "KSampler"}, )"
    R"("4": {"inputs": {"ckpt_name": "coastline_v2.safetensors"}, "class_type": "CheckpointLoaderSimple"}, )"
    R"("5": {"inputs": {"width": 640, "height": 400, "batch_size": 1}, "class_type": "EmptyLatentImage"}, )"
    R"("6": {"inputs": {"text": "a lighthouse on a green headland at golden hour, calm sea, sandy beach, )"
    R"(gulls, soft clouds, vintage travel print", "clip": ["4", 1]}, "class_type": "CLIPTextEncode"}, )"
    R"("7": {"inputs": {"text": "blurry, text, watermark, people", "clip": ["4", 1]}, )"
    R"("class_type": "CLIPTextEncode"}, )"
    R"("8": {"inputs": {"samples": ["3", 0], "vae": ["4", 2]}, "class_type": "VAEDecode"}, )"
    R"("9": {"inputs": {"filename_prefix": "Roveruva", "images": ["8", 0]}, "class_type": "SaveImage"}})";

// Big-endian TIFF builder: directories are laid out in order, values that do not fit in an
// entry go to a data area after all directories.
class TiffWriter {
public:
    // The count is in units of the type, not in bytes: three rationals have a count of 3 and a
    // 24-byte value. build does not compare the two, so whoever fills an entry must keep them
    // consistent.
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        Bytes value;        // raw value bytes in big-endian order
        int pointsTo = -1;  // index of a directory whose offset is the value
    };
    // Returns an index, which stays valid as more directories are added. The first directory added
    // is the one the header points to.
    int addDirectory() {
        dirs_.emplace_back();
        return static_cast<int>(dirs_.size()) - 1;
    }
    // Entries may be added in any order, because build sorts them.
    void add(int dir, Entry e) { dirs_[static_cast<std::size_t>(dir)].push_back(std::move(e)); }

    // Works in two passes. The first fixes every directory's offset, so an entry can point to a
    // directory written later; the second writes entries and collects the long values.
    Bytes build() const {
        std::vector<std::uint32_t> dirAt;
        std::uint32_t at = 8;
        for (const auto& d : dirs_) {
            dirAt.push_back(at);
            // An entry count, 12 bytes per entry and a link to the next directory. In exifPayload
            // the 9, 3 and 7 entries put the directories at 8, 122 and 164, and the data area at
            // 254.
            at += static_cast<std::uint32_t>(2 + 12 * d.size() + 4);
        }
        Bytes out = {'M', 'M', 0, 42};
        putU32be(out, 8);
        Bytes data;
        for (std::size_t i = 0; i < dirs_.size(); ++i) {
            // Sorting a copy keeps build const. TIFF requires ascending tags within a directory.
            auto entries = dirs_[i];
            std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
            out.push_back(static_cast<std::uint8_t>(entries.size() >> 8));
            out.push_back(static_cast<std::uint8_t>(entries.size()));
            for (const auto& e : entries) {
                out.insert(out.end(), {static_cast<std::uint8_t>(e.tag >> 8), static_cast<std::uint8_t>(e.tag),
                                       static_cast<std::uint8_t>(e.type >> 8), static_cast<std::uint8_t>(e.type)});
                putU32be(out, e.count);
                if (e.pointsTo >= 0) {
                    putU32be(out, dirAt[static_cast<std::size_t>(e.pointsTo)]);
                } else if (e.value.size() <= 4) {
                    // Short values sit at the front of the four-byte field, padded with zeros: "N"
                    // with its terminator becomes 4E 00 00 00.
                    Bytes inline4 = e.value;
                    inline4.resize(4, 0);
                    out.insert(out.end(), inline4.begin(), inline4.end());
                } else {
                    // The offset has to be taken before the value is appended. The padding byte
                    // keeps the next value on an even offset, and it is not part of the count.
                    putU32be(out, at + static_cast<std::uint32_t>(data.size()));
                    data.insert(data.end(), e.value.begin(), e.value.end());
                    if (data.size() % 2) data.push_back(0);
                }
            }
            putU32be(out, 0);  // sub-directories are reached by pointer, never chained
        }
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }

private:
    std::vector<std::vector<Entry>> dirs_;
};

TiffWriter::Entry ascii(std::uint16_t tag, std::string_view s) {
    // TIFF text has type 2 and ends in a zero byte that is included in the count, so "N" has a
    // count of 2.
    Bytes v = text(s);
    v.push_back(0);
    return {tag, 2, static_cast<std::uint32_t>(v.size()), v};
}

// Type 5 is a pair of unsigned 32-bit numbers, numerator first. One pair already takes 8 bytes, so
// build places these values in the data area.
TiffWriter::Entry rationals(std::uint16_t tag, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> values) {
    Bytes v;
    for (auto [num, den] : values) {
        putU32be(v, num);
        putU32be(v, den);
    }
    return {tag, 5, static_cast<std::uint32_t>(values.size()), v};
}

// Cabo da Roca, Portugal: the lighthouse on Europe's westernmost cape.
Bytes exifPayload() {
    TiffWriter tiff;
    // ifd0 has to be created first, as the header points to the first directory.
    const int ifd0 = tiff.addDirectory(), exif = tiff.addDirectory(), gps = tiff.addDirectory();
    tiff.add(ifd0, ascii(0x010E, "Coastal print: lighthouse on a headland at golden hour"));
    tiff.add(ifd0, ascii(0x010F, "Roveruva"));
    tiff.add(ifd0, ascii(0x0110, "RV-Print 640"));
    tiff.add(ifd0, ascii(0x0131, "Roveruva Print Lab 1.4"));
    tiff.add(ifd0, ascii(0x0132, "2026:03:14 18:42:07"));
    tiff.add(ifd0, ascii(0x013B, "Roveruva Studio"));
    tiff.add(ifd0, ascii(0x8298, copyrightNotice));
    // The value is left empty because build writes the offset of the named directory in its place.
    tiff.add(ifd0, {0x8769, 4, 1, {}, exif});
    tiff.add(ifd0, {0x8825, 4, 1, {}, gps});

    // Type 7 carries raw bytes, so there is no terminator and the four characters exactly fill the
    // inline field.
    tiff.add(exif, {0x9000, 7, 4, text("0232"), -1});
    tiff.add(exif, ascii(0x9003, "2026:03:14 18:42:07"));
    tiff.add(exif, ascii(0xA431, "RV640-2026-004817"));

    tiff.add(gps, {0x0000, 1, 4, {2, 3, 0, 0}, -1});
    tiff.add(gps, ascii(0x0001, "N"));
    // Degrees, minutes and seconds: 38, 46 and 50.94, the last held as 5094 / 100. Rationals are
    // unsigned, so the hemisphere is given by the letter entry before each coordinate.
    tiff.add(gps, rationals(0x0002, {{38, 1}, {46, 1}, {5094, 100}}));
    tiff.add(gps, ascii(0x0003, "W"));
    tiff.add(gps, rationals(0x0004, {{9, 1}, {29, 1}, {5898, 100}}));
    tiff.add(gps, {0x0005, 1, 1, {0}, -1});
    tiff.add(gps, rationals(0x0006, {{140, 1}}));
    return tiff.build();
}

// Chunk order matters: IHDR must come first, sRGB and pHYs before the image data, the IDAT chunks
// in one unbroken run, and IEND last.
Bytes makePng() {
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

    Bytes ihdr;
    putU32be(ihdr, width);
    putU32be(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
    appendChunk(png, "IHDR", ihdr);
    appendChunk(png, "sRGB", {0});
    Bytes phys;
    // The unit byte of 1 below means per metre, and 300 / 0.0254 is about 11811.
    putU32be(phys, 11811);  // 300 dpi, as printed
    putU32be(phys, 11811);
    phys.push_back(1);
    appendChunk(png, "pHYs", phys);

    // The payload begins directly with the TIFF header, without the "Exif" prefix that JPEG files
    // use.
    appendChunk(png, "eXIf", exifPayload());

    Bytes itxt = text("XML:com.adobe.xmp");
    itxt.insert(itxt.end(), {0, 0, 0, 0, 0});  // keyword end, uncompressed, method, no language, no translation
    itxt.insert(itxt.end(), xmpPacket.begin(), xmpPacket.end());
    appendChunk(png, "iTXt", itxt);

    Bytes prompt = text("prompt");
    // The zero byte separates keyword from text. The text itself has no terminator, since the
    // chunk length marks its end.
    prompt.push_back(0);
    prompt.insert(prompt.end(), nodeGraph.begin(), nodeGraph.end());
    appendChunk(png, "tEXt", prompt);

    const Bytes idat = deflate(filterRows(render()));
    constexpr std::size_t idatChunk = 65536;
    // The pieces form a single zlib stream that a decoder joins again. A stream of 150000 bytes
    // would give two chunks of 65536 and one of 18928.
    for (std::size_t at = 0; at < idat.size(); at += idatChunk) {
        const auto end = idat.begin() + static_cast<std::ptrdiff_t>(std::min(idat.size(), at + idatChunk));
        appendChunk(png, "IDAT", Bytes(idat.begin() + static_cast<std::ptrdiff_t>(at), end));
    }
    appendChunk(png, "IEND", {});
    return png;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make-sample <output.png>\n";
        return 2;
    }
    // The image is finished before the output is opened, so a compression failure leaves an
    // existing file untouched.
    const Bytes png = makePng();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // Closing flushes the buffer, so the check has to come afterwards to catch late write errors.
    // It also catches a failed open.
    out.close();
    if (!out) {
        std::cerr << "make-sample: cannot write " << argv[1] << "\n";
        return 1;
    }
    std::cout << argv[1] << ": " << png.size() << " bytes\n";
    return 0;
}
