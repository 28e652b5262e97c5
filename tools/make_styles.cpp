// Draws the styles bundled with Tovin and writes each one's Base.png and
// Wrap.png into a folder of its name:  make_styles <style folder>
//
// How the module uses the two images decides how they are drawn:
// - the picture shows only where Base.png is not transparent, weighted by the
//   base's alpha, and the base's alpha stays in the result;
// - Wrap.png is laid over that with ordinary "over" compositing, so a
//   transparent area of the wrap lets the picture show and an opaque one hides
//   it; where the base is transparent the result takes the wrap's alpha.
// So a frame is a transparent hole in the wrap over an opaque window in the
// base, and anything outside the frame (a shadow, round corners) is alpha in
// the wrap over a transparent base.
//
// Shapes are signed distance functions turned into coverage, which gives
// anti-aliased edges; everything is computed in float and rounded once when
// saved, so the output is the same on every run.
#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Colour {
    float r, g, b;
};

// Straight (not premultiplied) colour, components 0..255, alpha 0..1.
struct Rgba {
    float r = 0, g = 0, b = 0, a = 0;
};

struct Image {
    int width = 0, height = 0;
    std::vector<Rgba> pixels;  // rows from the top
    Rgba& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    const Rgba& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Coverage 0..1 per pixel, rows from the top.
struct Mask {
    int width = 0, height = 0;
    std::vector<float> values;
    float& at(int x, int y) { return values[static_cast<size_t>(y) * width + x]; }
    float at(int x, int y) const { return values[static_cast<size_t>(y) * width + x]; }
};

Image MakeImage(int width, int height, Rgba fill) {
    return Image{width, height, std::vector<Rgba>(static_cast<size_t>(width) * height, fill)};
}

Mask MakeMask(int width, int height, const std::function<float(float, float)>& coverageAt) {
    Mask mask{width, height, std::vector<float>(static_cast<size_t>(width) * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) mask.at(x, y) = coverageAt(x + 0.5f, y + 0.5f);
    return mask;
}

// ---- Shapes: signed distance in pixels, negative inside ----

// Fraction of a pixel covered by a shape whose edge is `distance` away from
// the pixel's centre; a one-pixel ramp across the edge.
float Coverage(float distance) { return std::clamp(0.5f - distance, 0.0f, 1.0f); }

struct Box {
    float left, top, right, bottom;
};

float RoundedBoxDistance(float px, float py, Box box, float radius) {
    const float cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
    const float qx = std::abs(px - cx) - (box.right - box.left) / 2 + radius;
    const float qy = std::abs(py - cy) - (box.bottom - box.top) / 2 + radius;
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

float CircleDistance(float px, float py, float cx, float cy, float radius) {
    return std::hypot(px - cx, py - cy) - radius;
}

float SegmentDistance(float px, float py, float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay;
    const float lengthSquared = dx * dx + dy * dy;
    const float t =
        lengthSquared > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / lengthSquared, 0.0f, 1.0f)
                          : 0.0f;
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

float Smoothstep(float edge0, float edge1, float v) {
    const float t = std::clamp((v - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// ---- Mask operations ----

Mask Blur(const Mask& source, float sigma) {
    const int radius = static_cast<int>(std::ceil(sigma * 3));
    std::vector<float> kernel(2 * radius + 1);
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += kernel[i + radius] = std::exp(-(i * i) / (2 * sigma * sigma));
    for (float& k : kernel) k /= sum;

    // Separable: rows, then columns; outside the mask counts as 0.
    Mask rows = source;
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x) {
            float value = 0;
            for (int i = std::max(-radius, -x); i <= std::min(radius, source.width - 1 - x); ++i)
                value += kernel[i + radius] * source.at(x + i, y);
            rows.at(x, y) = value;
        }
    Mask result = rows;
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x) {
            float value = 0;
            for (int i = std::max(-radius, -y); i <= std::min(radius, source.height - 1 - y); ++i)
                value += kernel[i + radius] * rows.at(x, y + i);
            result.at(x, y) = value;
        }
    return result;
}

Mask Shift(const Mask& source, int dx, int dy) {
    Mask result{source.width, source.height, std::vector<float>(source.values.size(), 0.0f)};
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x) {
            const int fromX = x - dx, fromY = y - dy;
            if (fromX >= 0 && fromX < source.width && fromY >= 0 && fromY < source.height)
                result.at(x, y) = source.at(fromX, fromY);
        }
    return result;
}

// ---- Painting ----

// Straight-alpha "over": paints colour with the given per-pixel opacity.
void PaintOver(Rgba& pixel, Colour colour, float opacity) {
    if (opacity <= 0) return;
    const float alpha = opacity + pixel.a * (1 - opacity);
    const float below = pixel.a * (1 - opacity);
    pixel.r = (colour.r * opacity + pixel.r * below) / alpha;
    pixel.g = (colour.g * opacity + pixel.g * below) / alpha;
    pixel.b = (colour.b * opacity + pixel.b * below) / alpha;
    pixel.a = alpha;
}

void PaintOver(Image& image, Colour colour, const Mask& mask, float opacity = 1) {
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) PaintOver(image.at(x, y), colour, mask.at(x, y) * opacity);
}

// ---- Lettering: a small stroke font on a 4 x 6 grid, y downwards ----

struct Point {
    float x, y;
};
using Stroke = std::vector<Point>;

std::vector<Stroke> GlyphStrokes(char c) {
    static const Stroke kOctagon{{0, 1}, {1, 0}, {3, 0}, {4, 1}, {4, 5}, {3, 6}, {1, 6}, {0, 5}, {0, 1}};
    switch (c) {
        case '0':
        case 'O': return {kOctagon};
        case '1': return {{{1, 1}, {2, 0}, {2, 6}}, {{1, 6}, {3, 6}}};
        case '2': return {{{0, 1}, {1, 0}, {3, 0}, {4, 1}, {4, 2}, {0, 6}, {4, 6}}};
        case '3': return {{{0, 0}, {4, 0}, {2, 2.5f}, {3, 2.5f}, {4, 3.5f}, {4, 5}, {3, 6}, {1, 6}, {0, 5}}};
        case '4': return {{{3, 6}, {3, 0}, {0, 4}, {4, 4}}};
        case 'A': return {{{0, 6}, {2, 0}, {4, 6}}, {{0.7f, 4}, {3.3f, 4}}};
        case 'C': return {{{4, 1}, {3, 0}, {1, 0}, {0, 1}, {0, 5}, {1, 6}, {3, 6}, {4, 5}}};
        case 'D': return {{{0, 0}, {0, 6}, {3, 6}, {4, 5}, {4, 1}, {3, 0}, {0, 0}}};
        case 'E': return {{{4, 0}, {0, 0}, {0, 6}, {4, 6}}, {{0, 3}, {3, 3}}};
        case 'I': return {{{2, 0}, {2, 6}}, {{1, 0}, {3, 0}}, {{1, 6}, {3, 6}}};
        case 'N': return {{{0, 6}, {0, 0}, {4, 6}, {4, 0}}};
        case 'P': return {{{0, 6}, {0, 0}, {3, 0}, {4, 1}, {4, 2}, {3, 3}, {0, 3}}};
        case 'R': return {{{0, 6}, {0, 0}, {3, 0}, {4, 1}, {4, 2}, {3, 3}, {0, 3}}, {{2, 3}, {4, 6}}};
        case 'S':
            return {{{4, 1}, {3, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 3}, {3, 3}, {4, 4}, {4, 5}, {3, 6}, {1, 6}, {0, 5}}};
        case 'T': return {{{0, 0}, {4, 0}}, {{2, 0}, {2, 6}}};
        case 'V': return {{{0, 0}, {2, 6}, {4, 0}}};
        case '>': return {{{0.5f, 1}, {3.5f, 3}, {0.5f, 5}, {0.5f, 1}}, {{1.5f, 2.5f}, {1.5f, 3.5f}}};
        default: return {};
    }
}

struct Lettering {
    float left, top;  // of the first glyph's box
    float height;     // of a glyph, in pixels
    float weight;     // stroke width, in pixels
};

// Advance per character in grid units: glyph width 4 plus spacing 2.
constexpr float kAdvance = 6;

float TextWidth(std::string_view text, float height) {
    return text.empty() ? 0 : ((text.size() - 1) * kAdvance + 4) * height / 6;
}

Mask TextMask(int width, int height, std::string_view text, Lettering at) {
    const float unit = at.height / 6;
    std::vector<std::pair<Point, Point>> segments;
    for (size_t i = 0; i < text.size(); ++i)
        for (const Stroke& stroke : GlyphStrokes(text[i]))
            for (size_t k = 1; k < stroke.size(); ++k) {
                const float originX = at.left + i * kAdvance * unit;
                segments.push_back({{originX + stroke[k - 1].x * unit, at.top + stroke[k - 1].y * unit},
                                    {originX + stroke[k].x * unit, at.top + stroke[k].y * unit}});
            }
    const float margin = at.weight + 2;
    const Box bounds{at.left - margin, at.top - margin, at.left + TextWidth(text, at.height) + margin,
                     at.top + at.height + margin};
    return MakeMask(width, height, [&](float px, float py) {
        if (px < bounds.left || px > bounds.right || py < bounds.top || py > bounds.bottom) return 0.0f;
        float nearest = 1e9f;
        for (const auto& [a, b] : segments) nearest = std::min(nearest, SegmentDistance(px, py, a.x, a.y, b.x, b.y));
        return Coverage(nearest - at.weight / 2);
    });
}

// ---- Finishing and saving ----

uint8_t ToByte(float value) { return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 255.0f))); }

// The colour under a not fully opaque part of the base is never hidden by the
// picture. Where the wrap covers it at all, the wrap blend mixes it with the
// wrap's colour as if it were opaque, so it takes the wrap's colour and the
// wrap's edges and shadows stay true. Where nothing covers it, it is what an
// output format without alpha shows, so it takes the style's backdrop.
void SettleHiddenColours(Image& base, const Image& wrap, Colour backdrop) {
    for (int y = 0; y < base.height; ++y)
        for (int x = 0; x < base.width; ++x) {
            Rgba& pixel = base.at(x, y);
            if (ToByte(pixel.a * 255) == 255) continue;
            const Rgba& over = wrap.at(x, y);
            const Colour colour = ToByte(over.a * 255) > 0 ? Colour{over.r, over.g, over.b} : backdrop;
            pixel.r = colour.r, pixel.g = colour.g, pixel.b = colour.b;
        }
}

// A wrap pixel that rounds to alpha 0 changes nothing in the wrap blend, so its
// colour is set to 0: invisible leftovers of the drawing would only cost bytes
// in the PNG.
void ClearInvisibleColours(Image& wrap) {
    for (Rgba& pixel : wrap.pixels)
        if (ToByte(pixel.a * 255) == 0) pixel = Rgba{};
}

bool SavePng(const Image& image, const fs::path& path, bool withAlpha) {
    const int bpp = withAlpha ? 32 : 24;
    FIBITMAP* bitmap = FreeImage_Allocate(image.width, image.height, bpp, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                          FI_RGBA_BLUE_MASK);
    if (!bitmap) return false;
    const int bytesPerPixel = bpp / 8;
    for (int y = 0; y < image.height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap, image.height - 1 - y);  // scan lines count from the bottom
        for (int x = 0; x < image.width; ++x) {
            const Rgba& p = image.at(x, y);
            BYTE* out = line + x * bytesPerPixel;
            out[FI_RGBA_RED] = ToByte(p.r);
            out[FI_RGBA_GREEN] = ToByte(p.g);
            out[FI_RGBA_BLUE] = ToByte(p.b);
            if (withAlpha) out[FI_RGBA_ALPHA] = ToByte(p.a * 255);
        }
    }
    const bool saved = FreeImage_Save(FIF_PNG, bitmap, path.string().c_str(), PNG_Z_BEST_COMPRESSION) != 0;
    FreeImage_Unload(bitmap);
    return saved;
}

struct Style {
    std::string name;
    Image base, wrap;
    bool baseHasAlpha = true;
};

// ---- The styles ----

// An instant photo: a warm white card with a thick bottom border, lying on the
// page with a soft shadow. Portrait.
Style Instant() {
    constexpr int kWidth = 900, kHeight = 1200;
    const Box card{48, 36, 852, 1128};
    const Box window{card.left + 48, card.top + 48, card.right - 48, card.bottom - 210};
    const Colour paper{247, 246, 241}, black{0, 0, 0};

    const Mask cardMask =
        MakeMask(kWidth, kHeight, [&](float x, float y) { return Coverage(RoundedBoxDistance(x, y, card, 7)); });
    const Mask windowMask =
        MakeMask(kWidth, kHeight, [&](float x, float y) { return Coverage(RoundedBoxDistance(x, y, window, 1.5f)); });

    // The picture reaches a little under the card so that no seam shows at
    // the card's anti-aliased inner edge. Inside, paper white shows through a
    // transparent picture.
    const Box under{window.left - 2, window.top - 2, window.right + 2, window.bottom + 2};
    Image base = MakeImage(kWidth, kHeight, {});
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            base.at(x, y) = {255, 255, 255, Coverage(RoundedBoxDistance(x + 0.5f, y + 0.5f, under, 3))};

    Image wrap = MakeImage(kWidth, kHeight, {});
    // A wide soft shadow and a tight contact shadow, both falling downwards;
    // only what lies outside the card can be seen.
    const Mask wide = Shift(Blur(cardMask, 14), 0, 12);
    const Mask contact = Shift(Blur(cardMask, 3), 0, 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float shadow = 1 - (1 - 0.50f * wide.at(x, y)) * (1 - 0.28f * contact.at(x, y));
            PaintOver(wrap.at(x, y), black, shadow * (1 - cardMask.at(x, y)));
        }
    // The card, lit a touch from above, with the photo's window cut out.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float shade = 4 * (y - card.top) / (card.bottom - card.top);
            const Colour lit{paper.r - shade, paper.g - shade, paper.b - shade};
            PaintOver(wrap.at(x, y), lit, cardMask.at(x, y) * (1 - windowMask.at(x, y)));
        }
    // The photo lies a hair below the card: a faint inner shadow along the
    // window's top and left edges.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            const float depth = std::min(px - window.left, py - window.top);
            const float inner = windowMask.at(x, y) * 0.30f * std::exp(-std::max(depth, 0.0f) / 2.5f);
            PaintOver(wrap.at(x, y), black, inner);
        }
    ClearInvisibleColours(wrap);
    SettleHiddenColours(base, wrap, black);
    return {"Instant", std::move(base), std::move(wrap)};
}

// Rounded corners: the picture fills the whole image but for the corners,
// with a faint light line inside the edge. Landscape 4:3.
Style Rounded() {
    constexpr int kWidth = 1200, kHeight = 900;
    constexpr float kRadius = 64, kInset = 14;
    const Box outline{0, 0, kWidth, kHeight};
    const Box line{kInset, kInset, kWidth - kInset, kHeight - kInset};
    const Colour white{255, 255, 255}, black{0, 0, 0};

    Image base = MakeImage(kWidth, kHeight, {});
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            base.at(x, y) = {255, 255, 255, Coverage(RoundedBoxDistance(x + 0.5f, y + 0.5f, outline, kRadius))};

    Image wrap = MakeImage(kWidth, kHeight, {});
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            const float edge = RoundedBoxDistance(px, py, outline, kRadius);
            // A soft darkening just inside the edge gives the picture a slight bevel.
            const float inside = Coverage(edge);
            PaintOver(wrap.at(x, y), black, inside * 0.22f * std::exp(std::min(edge, 0.0f) / 5));
            // The light line, 1.5 pixels wide.
            const float ring = std::abs(RoundedBoxDistance(px, py, line, kRadius - kInset)) - 0.75f;
            PaintOver(wrap.at(x, y), white, Coverage(ring) * 0.55f);
        }
    ClearInvisibleColours(wrap);
    SettleHiddenColours(base, wrap, white);
    return {"Rounded", std::move(base), std::move(wrap)};
}

// A soft dark vignette over the whole picture. The base has no alpha channel:
// the picture shows everywhere. Landscape 3:2.
Style Vignette() {
    constexpr int kWidth = 1200, kHeight = 800;
    const Colour shade{12, 9, 6};

    Image base = MakeImage(kWidth, kHeight, {255, 255, 255, 1});
    Image wrap = MakeImage(kWidth, kHeight, {});
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Distance from the centre, 1 at the middle of each edge.
            const float dx = (x + 0.5f - kWidth / 2.0f) / (kWidth / 2.0f);
            const float dy = (y + 0.5f - kHeight / 2.0f) / (kHeight / 2.0f);
            const float r = std::hypot(dx, dy);
            const float t = Smoothstep(0.35f, 1.45f, r);
            PaintOver(wrap.at(x, y), shade, 0.85f * t * std::sqrt(t));
        }
    ClearInvisibleColours(wrap);
    return {"Vignette", std::move(base), std::move(wrap), false};
}

// A frame of 35 mm film: dark strip, sprocket holes through which the page
// shows, neighbouring frames at the sides, edge lettering. Landscape.
Style Film() {
    // 24 pixels per millimetre: the 35 mm strip is 840 pixels tall.
    constexpr float kMm = 24;
    constexpr int kWidth = 1200, kHeight = 840;
    constexpr float kFrameWidth = 36 * kMm, kFrameHeight = 24 * kMm, kFramePitch = 38 * kMm;
    constexpr float kHoleWidth = 2.8f * kMm, kHoleHeight = 1.98f * kMm, kHolePitch = 4.75f * kMm;
    constexpr float kHoleFromEdge = 2.01f * kMm;
    const Colour rebate{16, 14, 13}, neighbour{44, 40, 37}, lettering{226, 148, 52}, white{255, 255, 255};

    const float frameTop = (kHeight - kFrameHeight) / 2;
    auto frameBox = [&](float centreX) {
        return Box{centreX - kFrameWidth / 2, frameTop, centreX + kFrameWidth / 2, frameTop + kFrameHeight};
    };
    const float centre = kWidth / 2.0f;
    const Box frame = frameBox(centre);

    auto holeDistance = [&](float px, float py) {
        // Nearest hole column, and the nearer row of holes (top or bottom).
        const float column = std::round((px - centre) / kHolePitch) * kHolePitch + centre;
        const float top = kHoleFromEdge, bottom = kHeight - kHoleFromEdge - kHoleHeight;
        const float row = py < kHeight / 2.0f ? top : bottom;
        const Box hole{column - kHoleWidth / 2, row, column + kHoleWidth / 2, row + kHoleHeight};
        return RoundedBoxDistance(px, py, hole, 0.5f * kMm);
    };

    Image base = MakeImage(kWidth, kHeight, {});
    const Box under{frame.left - 2, frame.top - 2, frame.right + 2, frame.bottom + 2};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            base.at(x, y) = {30, 30, 30, Coverage(RoundedBoxDistance(x + 0.5f, y + 0.5f, under, 0.3f * kMm + 2))};

    Image wrap = MakeImage(kWidth, kHeight, {});
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            Rgba& pixel = wrap.at(x, y);
            PaintOver(pixel, rebate, Coverage(-holeDistance(px, py)));
            // The neighbouring frames, dimly exposed.
            for (float side : {-1.0f, 1.0f}) {
                const float d = RoundedBoxDistance(px, py, frameBox(centre + side * kFramePitch), 0.3f * kMm);
                PaintOver(pixel, neighbour, Coverage(d) * Coverage(-holeDistance(px, py)));
            }
            // The strip's own frame is a window onto the picture.
            pixel.a *= 1 - Coverage(RoundedBoxDistance(px, py, frame, 0.3f * kMm));
        }

    // Edge printing between the holes and the strip's edges.
    const float letterHeight = 0.85f * kMm, weight = 0.16f * kMm;
    const float topLine = (kHoleFromEdge - letterHeight) / 2;
    const float bottomLine = kHeight - kHoleFromEdge / 2 - letterHeight / 2;
    const std::string brand = "TOVIN 400";
    const Lettering brandAt{centre - TextWidth(brand, letterHeight) / 2, bottomLine, letterHeight, weight};
    PaintOver(wrap, lettering, TextMask(kWidth, kHeight, brand, brandAt), 0.9f);
    const std::vector<std::pair<std::string, float>> numbers{
        {"12", frame.left + 1.5f * kMm}, {">12A", centre + 7 * kMm}, {"13", frame.right + 3.5f * kMm}};
    for (const auto& [text, left] : numbers)
        PaintOver(wrap, lettering, TextMask(kWidth, kHeight, text, {left, topLine, letterHeight, weight}), 0.9f);

    ClearInvisibleColours(wrap);
    SettleHiddenColours(base, wrap, white);
    return {"Film", std::move(base), std::move(wrap)};
}

// A picture postcard: the photo on a cream card with a white border, a
// stamp in the top right corner and a postmark across both. Opaque all over,
// so it suits output formats without alpha. Landscape 3:2.
Style Postcard() {
    constexpr int kWidth = 1200, kHeight = 800;
    const Box window{40, 40, kWidth - 40, kHeight - 40};
    const Colour card{246, 241, 229}, stampPaper{252, 250, 244}, sea{28, 104, 128}, hills{78, 156, 150},
        sun{244, 190, 72}, ink{38, 40, 70}, white{255, 255, 255};

    // The stamp: perforated edge (a box with round bites along its sides).
    const Box stamp{992, 64, 1136, 236};
    constexpr float kBite = 5.5f, kBitePitch = 16;
    auto stampDistance = [&](float px, float py) {
        const float body = RoundedBoxDistance(px, py, stamp, 0);
        const float cx = (stamp.left + stamp.right) / 2, cy = (stamp.top + stamp.bottom) / 2;
        const float alongX = std::round((px - cx) / kBitePitch) * kBitePitch + cx;
        const float alongY = std::round((py - cy) / kBitePitch) * kBitePitch + cy;
        float bite = 1e9f;
        for (float edgeY : {stamp.top, stamp.bottom}) bite = std::min(bite, CircleDistance(px, py, alongX, edgeY, kBite));
        for (float edgeX : {stamp.left, stamp.right}) bite = std::min(bite, CircleDistance(px, py, edgeX, alongY, kBite));
        return std::max(body, -bite);
    };
    const Box picture{stamp.left + 14, stamp.top + 14, stamp.right - 14, stamp.bottom - 40};

    Image base = MakeImage(kWidth, kHeight, {});
    const Box under{window.left - 2, window.top - 2, window.right + 2, window.bottom + 2};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            base.at(x, y) = {255, 255, 255, Coverage(RoundedBoxDistance(x + 0.5f, y + 0.5f, under, 0))};

    Image wrap = MakeImage(kWidth, kHeight, {});
    const Mask stampMask = MakeMask(kWidth, kHeight, [&](float x, float y) { return Coverage(stampDistance(x, y)); });
    const Mask stampShadow = Shift(Blur(stampMask, 2.5f), 1, 2);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            Rgba& pixel = wrap.at(x, y);
            // The card around the window, with a thin white border along the photo.
            const float outsideWindow = 1 - Coverage(RoundedBoxDistance(px, py, window, 0));
            PaintOver(pixel, card, outsideWindow);
            PaintOver(pixel, white, Coverage(std::abs(RoundedBoxDistance(px, py, window, 0) - 6) - 6) * outsideWindow);
            // The stamp: its shadow, its paper, and its little picture of sea, hills and sun.
            PaintOver(pixel, {0, 0, 0}, stampShadow.at(x, y) * 0.30f * (1 - stampMask.at(x, y)));
            PaintOver(pixel, stampPaper, stampMask.at(x, y));
            const float inPicture = Coverage(RoundedBoxDistance(px, py, picture, 0));
            if (inPicture > 0) {
                PaintOver(pixel, sea, inPicture);
                const float u = (px - picture.left) / (picture.right - picture.left);
                const float skyline = picture.top + 62 + 14 * std::sin(u * 5.2f + 0.6f);
                PaintOver(pixel, sun, inPicture * Coverage(CircleDistance(px, py, picture.left + 86, picture.top + 32, 15)));
                PaintOver(pixel, hills, inPicture * Coverage(skyline - py));
            }
        }
    // The stamp's value on its picture, and a word on its margin.
    PaintOver(wrap, white, TextMask(kWidth, kHeight, "40", {picture.left + 8, picture.top + 8, 16, 3}));
    const float postLeft = (stamp.left + stamp.right - TextWidth("POST", 12)) / 2;
    PaintOver(wrap, sea, TextMask(kWidth, kHeight, "POST", {postLeft, picture.bottom + 13, 12, 2.2f}));

    // The postmark: a double ring with a date, and wavy lines running off to the left.
    const float markX = 958, markY = 212;
    const Mask ring = MakeMask(kWidth, kHeight, [&](float x, float y) {
        const float d = CircleDistance(x, y, markX, markY, 58);
        return std::max(Coverage(std::abs(d) - 2), Coverage(std::abs(d + 9) - 1.2f));
    });
    PaintOver(wrap, ink, ring, 0.72f);
    PaintOver(wrap, ink, TextMask(kWidth, kHeight, "TOVIN", {markX - TextWidth("TOVIN", 12) / 2, markY - 22, 12, 2.2f}), 0.72f);
    PaintOver(wrap, ink, TextMask(kWidth, kHeight, "12 04", {markX - TextWidth("12 04", 12) / 2, markY + 8, 12, 2.2f}), 0.72f);
    const Mask waves = MakeMask(kWidth, kHeight, [&](float x, float y) {
        if (x < 720 || x > markX) return 0.0f;
        float best = 0;
        for (int i = 0; i < 5; ++i) {
            const float lineY = markY - 40 + i * 20 + 5 * std::sin((x - 720) / 18.0f);
            best = std::max(best, Coverage(std::abs(y - lineY) - 1.6f));
        }
        // The lines fade in from the left, as a stamp's ink does.
        return best * Smoothstep(720, 790, x) * Coverage(x - (markX - 66));
    });
    PaintOver(wrap, ink, waves, 0.72f);

    ClearInvisibleColours(wrap);
    SettleHiddenColours(base, wrap, card);
    return {"Postcard", std::move(base), std::move(wrap)};
}

bool WriteStyle(const Style& style, const fs::path& folder) {
    const fs::path styleFolder = folder / style.name;
    std::error_code error;
    fs::create_directories(styleFolder, error);
    if (error) return false;
    return SavePng(style.base, styleFolder / "Base.png", style.baseHasAlpha) &&
           SavePng(style.wrap, styleFolder / "Wrap.png", true);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <style folder>\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    const std::vector<std::function<Style()>> styles{Instant, Rounded, Vignette, Film, Postcard};
    for (const auto& make : styles) {
        const Style style = make();
        if (!WriteStyle(style, folder)) {
            std::fprintf(stderr, "could not write style %s into %s\n", style.name.c_str(), folder.string().c_str());
            return 1;
        }
        std::printf("%s: %d x %d\n", style.name.c_str(), style.base.width, style.base.height);
    }
    return 0;
}
