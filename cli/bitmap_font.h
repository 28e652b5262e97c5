// A tiny built-in bitmap font (5 x 7 pixels per character, printable ASCII) for
// labelling the contact sheet without a font library.
#pragma once

#include <FreeImage.h>

#include <string>

namespace tovincli {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;
inline constexpr int kGlyphAdvance = 6;  // one blank column between characters

// Width in pixels of text drawn at the given scale.
int TextWidth(const std::string& text, int scale);

// Draws text into a 24- or 32-bit bitmap with its top-left corner at (x, y),
// y counted from the top; each font pixel becomes scale x scale pixels. Bytes
// outside the printable ASCII range are drawn as "?"; pixels outside the bitmap
// are skipped.
void DrawText(FIBITMAP* bitmap, int x, int y, const std::string& text, int scale, RGBQUAD colour);

}  // namespace tovincli
