// Wu's colour quantiser: the colour cube is split along the axis and at the
// plane that most reduce the summed squared error, using cumulative moments
// over a 32x32x32 histogram so every box statistic costs eight lookups.
#include "quantize.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace imgctl {

namespace {

// Each channel is cut into 32 bins of 8 levels, stored at indices 1..32. Index 0 stays zero on
// every axis, so the cumulative sums have a zero plane to read when a box's exclusive lower bound
// is 0.
constexpr int kSide = 33;
constexpr int kCells = kSide * kSide * kSide;

// Red is the slowest index and blue the fastest. cell(32, 32, 32) is 35936, the last of the 33^3
// entries.
constexpr int cell(int r, int g, int b) {
    return (r * kSide + g) * kSide + b;
}

struct Box {
    int r0, r1, g0, g1, b0, b1;  // lower bounds exclusive, upper inclusive
    // Number of histogram cells in the box, (r1-r0)*(g1-g0)*(b1-b0). The whole cube has 32^3, and
    // a box of 1 cannot be split further.
    int volume;
};

struct Moments {
    std::vector<int64_t> weight, red, green, blue;
    std::vector<double> square;

    // Five parallel tables, one entry per cell: pixel count, per-channel sums, and the sum of
    // r²+g²+b². The squares are kept as doubles because the sums get large once accumulated.
    Moments() : weight(kCells), red(kCells), green(kCells), blue(kCells), square(kCells) {}

    // Reads tightly packed B,G,R triples. For example, r=200 falls in bin 200>>3=25, stored at
    // index 26.
    void add(const uint8_t* bgr, size_t pixels) {
        for (size_t i = 0; i < pixels; ++i, bgr += 3) {
            const int b = bgr[0], g = bgr[1], r = bgr[2];
            const int c = cell((r >> 3) + 1, (g >> 3) + 1, (b >> 3) + 1);
            ++weight[c];
            red[c] += r;
            green[c] += g;
            blue[c] += b;
            square[c] += double(r * r + g * g + b * b);
        }
    }

    // Running sums so that a box's total is an inclusion-exclusion of corners.
    void accumulate() {
        // Turns each cell into the sum over every cell at or below it on all three axes. The line
        // sums run along blue, area[b] adds those lines across green within one red plane, and the
        // plane below is added on top. This must run once, after add() and before any box query.
        for (int r = 1; r < kSide; ++r) {
            std::array<int64_t, kSide> areaW{}, areaR{}, areaG{}, areaB{};
            std::array<double, kSide> area2{};
            for (int g = 1; g < kSide; ++g) {
                int64_t lineW = 0, lineR = 0, lineG = 0, lineB = 0;
                double line2 = 0;
                for (int b = 1; b < kSide; ++b) {
                    const int c = cell(r, g, b);
                    lineW += weight[c];
                    lineR += red[c];
                    lineG += green[c];
                    lineB += blue[c];
                    line2 += square[c];
                    areaW[b] += lineW;
                    areaR[b] += lineR;
                    areaG[b] += lineG;
                    areaB[b] += lineB;
                    area2[b] += line2;
                    // The red plane r-1 already holds its own prefix sums, including plane 0,
                    // which is all zero.
                    const int below = cell(r - 1, g, b);
                    weight[c] = weight[below] + areaW[b];
                    red[c] = red[below] + areaR[b];
                    green[c] = green[below] + areaG[b];
                    blue[c] = blue[below] + areaB[b];
                    square[c] = square[below] + area2[b];
                }
            }
        }
    }
};

template <typename T>
T volume(const Box& x, const std::vector<T>& m) {
    // Eight-corner inclusion-exclusion over the prefix sums. It gives the sum over r0<r<=r1,
    // g0<g<=g1, b0<b<=b1.
    return m[cell(x.r1, x.g1, x.b1)] - m[cell(x.r1, x.g1, x.b0)] - m[cell(x.r1, x.g0, x.b1)] +
           m[cell(x.r1, x.g0, x.b0)] - m[cell(x.r0, x.g1, x.b1)] + m[cell(x.r0, x.g1, x.b0)] +
           m[cell(x.r0, x.g0, x.b1)] - m[cell(x.r0, x.g0, x.b0)];
}

enum Axis { Red, Green, Blue };

// The part of a box's sum that does not depend on the cut position.
int64_t bottom(const Box& x, Axis axis, const std::vector<int64_t>& m) {
    // These are the four corner terms lying on the box's lower face for the chosen axis, with
    // their volume() signs. Adding top(pos) gives the sum of the slab from that face up to pos.
    switch (axis) {
        case Red:
            return -m[cell(x.r0, x.g1, x.b1)] + m[cell(x.r0, x.g1, x.b0)] +
                   m[cell(x.r0, x.g0, x.b1)] - m[cell(x.r0, x.g0, x.b0)];
        case Green:
            return -m[cell(x.r1, x.g0, x.b1)] + m[cell(x.r1, x.g0, x.b0)] +
                   m[cell(x.r0, x.g0, x.b1)] - m[cell(x.r0, x.g0, x.b0)];
        case Blue:
            return -m[cell(x.r1, x.g1, x.b0)] + m[cell(x.r1, x.g0, x.b0)] +
                   m[cell(x.r0, x.g1, x.b0)] - m[cell(x.r0, x.g0, x.b0)];
    }
    return 0;
}

// The four corner terms on the plane at pos across the box. Combined with bottom(), this yields
// the lower part of a trial cut at pos.
int64_t top(const Box& x, Axis axis, int pos, const std::vector<int64_t>& m) {
    switch (axis) {
        case Red:
            return m[cell(pos, x.g1, x.b1)] - m[cell(pos, x.g1, x.b0)] - m[cell(pos, x.g0, x.b1)] +
                   m[cell(pos, x.g0, x.b0)];
        case Green:
            return m[cell(x.r1, pos, x.b1)] - m[cell(x.r1, pos, x.b0)] - m[cell(x.r0, pos, x.b1)] +
                   m[cell(x.r0, pos, x.b0)];
        case Blue:
            return m[cell(x.r1, x.g1, pos)] - m[cell(x.r1, x.g0, pos)] - m[cell(x.r0, x.g1, pos)] +
                   m[cell(x.r0, x.g0, pos)];
    }
    return 0;
}

// Sum of squares minus |sum|²/count gives the summed squared distance of the box's pixels from
// their mean colour. An empty box counts as 0.
double variance(const Box& x, const Moments& m) {
    const double dr = double(volume(x, m.red));
    const double dg = double(volume(x, m.green));
    const double db = double(volume(x, m.blue));
    const double w = double(volume(x, m.weight));
    if (w <= 0)
        return 0;
    return volume(x, m.square) - (dr * dr + dg * dg + db * db) / w;
}

struct Sums {
    int64_t r, g, b, w;
};

// Best cut position along one axis, by the gain in between-box variance.
double maximize(const Box& x, Axis axis, int first, int last, int& cut, const Sums& whole,
                const Moments& m) {
    // Total sum of squares is fixed, so minimising the two halves' error means maximising |S1|²/w1
    // + |S2|²/w2 over the cut.
    const int64_t baseR = bottom(x, axis, m.red), baseG = bottom(x, axis, m.green);
    const int64_t baseB = bottom(x, axis, m.blue), baseW = bottom(x, axis, m.weight);
    double best = 0;
    cut = -1;
    // Cuts run from first to last-1, so both halves keep at least one cell. A cut that leaves
    // either half with no pixels is skipped. On a tie the lower position wins, and cut stays -1
    // when nothing scores above 0.
    for (int i = first; i < last; ++i) {
        int64_t halfR = baseR + top(x, axis, i, m.red);
        int64_t halfG = baseG + top(x, axis, i, m.green);
        int64_t halfB = baseB + top(x, axis, i, m.blue);
        int64_t halfW = baseW + top(x, axis, i, m.weight);
        if (halfW == 0)
            continue;
        double temp =
            (double(halfR) * halfR + double(halfG) * halfG + double(halfB) * halfB) / halfW;
        halfR = whole.r - halfR;
        halfG = whole.g - halfG;
        halfB = whole.b - halfB;
        halfW = whole.w - halfW;
        if (halfW == 0)
            continue;
        temp += (double(halfR) * halfR + double(halfG) * halfG + double(halfB) * halfB) / halfW;
        if (temp > best) {
            best = temp;
            cut = i;
        }
    }
    return best;
}

bool cutBox(Box& one, Box& two, const Moments& m) {
    const Sums whole{volume(one, m.red), volume(one, m.green), volume(one, m.blue),
                     volume(one, m.weight)};
    int cutR, cutG, cutB;
    const double maxR = maximize(one, Red, one.r0 + 1, one.r1, cutR, whole, m);
    const double maxG = maximize(one, Green, one.g0 + 1, one.g1, cutG, whole, m);
    const double maxB = maximize(one, Blue, one.b0 + 1, one.b1, cutB, whole, m);
    Axis axis;
    // Ties go to red, then green. A positive gain always comes with a cut set, so if red is chosen
    // with no cut, all three gains are 0 and only then is the box declared unsplittable.
    if (maxR >= maxG && maxR >= maxB) {
        axis = Red;
        if (cutR < 0)
            return false;  // not splittable
    } else if (maxG >= maxR && maxG >= maxB) {
        axis = Green;
    } else {
        axis = Blue;
    }
    // One keeps the lower part (lower bound up to the cut) and two takes the part above the cut.
    // The shared upper bounds are copied first because the switch then lowers one's bound on the
    // cut axis.
    two.r1 = one.r1;
    two.g1 = one.g1;
    two.b1 = one.b1;
    switch (axis) {
        case Red:
            two.r0 = one.r1 = cutR;
            two.g0 = one.g0;
            two.b0 = one.b0;
            break;
        case Green:
            two.g0 = one.g1 = cutG;
            two.r0 = one.r0;
            two.b0 = one.b0;
            break;
        case Blue:
            two.b0 = one.b1 = cutB;
            two.r0 = one.r0;
            two.g0 = one.g0;
            break;
    }
    one.volume = (one.r1 - one.r0) * (one.g1 - one.g0) * (one.b1 - one.b0);
    two.volume = (two.r1 - two.r0) * (two.g1 - two.g0) * (two.b1 - two.b0);
    return true;
}

// Nearest palette entry, remembered per 6-bit-per-channel colour.
class NearestCache {
public:
    // 2^18 slots, one per colour with 6 bits per channel; -1 marks a slot not yet searched.
    explicit NearestCache(const std::vector<RgbQuad>& palette)
        : m_palette(palette), m_cache(size_t(1) << 18, -1) {}

    uint8_t find(int r, int g, int b) {
        // For example, r=200, g=100, b=7 gives 50<<12 | 25<<6 | 1 = 206401.
        const size_t key = size_t(r >> 2) << 12 | size_t(g >> 2) << 6 | size_t(b >> 2);
        if (m_cache[key] < 0) {
            int best = 0;
            int bestDistance = std::numeric_limits<int>::max();
            for (size_t i = 0; i < m_palette.size(); ++i) {
                const int dr = r - m_palette[i].red, dg = g - m_palette[i].green,
                          db = b - m_palette[i].blue;
                const int d = dr * dr + dg * dg + db * db;
                if (d < bestDistance) {
                    bestDistance = d;
                    best = int(i);
                }
            }
            // The first exact colour seen in a slot decides its entry, and later colours sharing
            // the top 6 bits reuse it. Ties in squared distance keep the lower index.
            m_cache[key] = int16_t(best);
        }
        return uint8_t(m_cache[key]);
    }

private:
    // Held by reference, so the palette must outlive the cache and stay unchanged while it is
    // used.
    const std::vector<RgbQuad>& m_palette;
    std::vector<int16_t> m_cache;
};

// Floyd–Steinberg error diffusion, left to right on every row, into an already allocated 8-bit
// image. The error is kept multiplied by 16 and divided only when it is applied, so each pixel's
// share is truncated once.
void ditherInto(const std::vector<uint8_t>& bgr, Dib& out) {
    NearestCache nearest(out.palette);
    const int32_t width = out.width;
    // Error rows for the current and the next line, with a pixel of margin.
    std::vector<int> errNow(size_t(width + 2) * 3), errNext(size_t(width + 2) * 3);
    for (int32_t y = 0; y < out.height; ++y) {
        std::fill(errNext.begin(), errNext.end(), 0);
        const uint8_t* src = bgr.data() + size_t(y) * size_t(width) * 3;
        uint8_t* dst = out.row(y);
        for (int32_t x = 0; x < width; ++x) {
            int want[3];
            // Pixel x uses slot x+1 of the error row. Bytes are B,G,R, so want[2] is red when
            // passed to find().
            for (int c = 0; c < 3; ++c)
                want[c] = std::clamp(src[3 * x + c] + errNow[3 * (x + 1) + c] / 16, 0, 255);
            const uint8_t index = nearest.find(want[2], want[1], want[0]);
            dst[x] = index;
            const RgbQuad& q = out.palette[index];
            const int got[3] = {q.blue, q.green, q.red};
            for (int c = 0; c < 3; ++c) {
                const int e = want[c] - got[c];
                // Weights are 7/16 for the right neighbour and 3, 5, 1 /16 below-left, below and
                // below-right. For example, e=16 puts 112 into the right slot, which adds 7 to
                // that pixel.
                errNow[3 * (x + 2) + c] += e * 7;
                errNext[3 * x + c] += e * 3;
                errNext[3 * (x + 1) + c] += e * 5;
                errNext[3 * (x + 2) + c] += e;
            }
        }
        // The filled next row becomes current, and the old one is zeroed at the top of the next
        // pass.
        std::swap(errNow, errNext);
    }
}

}  // namespace

void quantizeTo8Bit(Dib& dib, int colours, bool dither) {
    std::vector<uint8_t> bgr;
    // The pixel reads below assume tightly packed rows of width*3 bytes.
    flattenToBgr(dib, bgr);
    const size_t pixels = size_t(dib.width) * size_t(dib.height);

    Moments m;
    m.add(bgr.data(), pixels);
    m.accumulate();

    std::vector<Box> boxes(static_cast<size_t>(colours));
    std::vector<double> spread(static_cast<size_t>(colours), 0.0);
    // The first box spans the whole cube: bounds 0 (exclusive) to 32.
    boxes[0] = {0, kSide - 1, 0, kSide - 1, 0, kSide - 1, 0};
    int count = colours;
    int next = 0;
    for (int i = 1; i < colours; ++i) {
        // Slot i receives the upper part of the box with the largest spread so far. The spread is
        // its variance, or 0 for a single cell, which can never be cut.
        if (cutBox(boxes[size_t(next)], boxes[size_t(i)], m)) {
            spread[size_t(next)] =
                boxes[size_t(next)].volume > 1 ? variance(boxes[size_t(next)], m) : 0;
            spread[size_t(i)] = boxes[size_t(i)].volume > 1 ? variance(boxes[size_t(i)], m) : 0;
        } else {
            spread[size_t(next)] = 0;
            // Cut failed, so this box is marked finished and slot i is retried with whichever box
            // now has the largest spread.
            --i;
        }
        next = 0;
        double largest = spread[0];
        for (int k = 1; k <= i; ++k) {
            if (spread[size_t(k)] > largest) {
                largest = spread[size_t(k)];
                next = k;
            }
        }
        // No box has any error left to reduce, so fewer than `colours` entries are used. i is the
        // last filled slot at this point.
        if (largest <= 0) {
            count = i + 1;
            break;
        }
    }

    // Maps each histogram cell to its box's palette entry. The boxes do not overlap, so each cell
    // is written at most once. Index k equals the palette size because each box pushes exactly one
    // entry.
    std::vector<uint8_t> tag(kCells, 0);
    std::vector<RgbQuad> palette;
    for (int k = 0; k < count; ++k) {
        const Box& x = boxes[size_t(k)];
        for (int r = x.r0 + 1; r <= x.r1; ++r)
            for (int g = x.g0 + 1; g <= x.g1; ++g)
                for (int b = x.b0 + 1; b <= x.b1; ++b)
                    tag[size_t(cell(r, g, b))] = uint8_t(palette.size());
        const int64_t w = volume(x, m.weight);
        if (w > 0) {
            // Rounded mean of the box's pixels. For example, a red sum of 301 over 2 pixels gives
            // (301+1)/2 = 151.
            palette.push_back({uint8_t((volume(x, m.blue) + w / 2) / w),
                               uint8_t((volume(x, m.green) + w / 2) / w),
                               uint8_t((volume(x, m.red) + w / 2) / w), 255});
        } else {
            // A box holding no pixels still takes a slot, so indices keep matching tag. It is
            // given black.
            palette.push_back({0, 0, 0, 255});
        }
    }

    Dib out;
    allocate(out, dib.width, dib.height, 8);
    out.palette = std::move(palette);
    if (dither) {
        // With dithering, each pixel goes to its nearest palette entry after error diffusion,
        // instead of taking its histogram box.
        ditherInto(bgr, out);
    } else {
        for (int32_t y = 0; y < out.height; ++y) {
            const uint8_t* src = bgr.data() + size_t(y) * size_t(out.width) * 3;
            uint8_t* dst = out.row(y);
            // Same binning as Moments::add, so each pixel gets the entry of the box it was counted
            // in.
            for (int32_t x = 0; x < out.width; ++x, src += 3)
                dst[x] = tag[size_t(cell((src[2] >> 3) + 1, (src[1] >> 3) + 1, (src[0] >> 3) + 1))];
        }
    }
    // The source image is replaced only once the new one is complete.
    dib = std::move(out);
}

}  // namespace imgctl
