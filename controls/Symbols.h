#pragma once
// Point symbols (features, lightning flashes) and text that stays legible on
// any picture, shared by the animation caption, legends and view overlays.
#include "platform/base/EmfTypes.h"

#include <string>
#include <vector>

namespace plat {
class Canvas;
}

// Symbol types as the symbol lists number them.
enum : int {
    kSymbolNone = 0,
    kSymbolCircle = 1,
    kSymbolSquare = 2,
    kSymbolDiamond = 3,
    kSymbolTriangle = 4,
    kSymbolPlus = 5,
    kSymbolCross = 6,
    kSymbolStar = 7,
    kSymbolShip = 8,
    kSymbolLightning = 9,
};

// Draws the symbol centred on (x, y) with the canvas's pen and brush; a height
// below 1 means the width. False for type 0, an unknown type or no canvas.
bool DrawSymbol(int type, plat::Canvas* dc, int x, int y, int width, int height);
// A circle.
bool DrawSymbol(plat::Canvas* dc, int x, int y, int width, int height);

// The outline of a polygon symbol (types 3 to 9) centred on (x, y), in drawing
// order; empty for the other types.
std::vector<plat::DrawPoint> GetSymbolVertices(int type, int x, int y, int width, int height);

// The text at (x, y); with an outline it is first written in the outline
// colour one pixel around, or, as a path, stroked with the canvas's pen.
void DrawOutlinedText(plat::Canvas* dc, int x, int y, const std::string& text, bool outline,
                      plat::COLORREF outlineColour, bool asPath);

// The rectangle the text covers at (x, y) under the canvas's text alignment,
// one pixel larger on every side; empty without a canvas or a visible extent.
plat::DrawRect GetTextRect(plat::Canvas* dc, int x, int y, const std::string& text);
