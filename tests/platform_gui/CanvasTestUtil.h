#pragma once
// Shared by the canvas tests: the application object that fonts and printers
// need, and pixel helpers.
#include "platform/gui/RasterCanvas.h"

#include <QApplication>

namespace canvastest {

// One widget application per test process; other test files may have made it.
inline void EnsureApp()
{
    static int argc = 1;
    static char name[] = "test_platform_gui";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
}

inline bool IsColour(plat::RasterCanvas& c, int x, int y, plat::COLORREF colour)
{
    return c.GetPixel(x, y) == colour;
}

// Bounding box of the pixels that differ from the background.
inline plat::DrawRect InkBox(plat::RasterCanvas& c, plat::COLORREF background)
{
    plat::DrawRect box{c.GetWidth(), c.GetHeight(), -1, -1};
    for (int y = 0; y < c.GetHeight(); ++y)
        for (int x = 0; x < c.GetWidth(); ++x)
            if (c.GetPixel(x, y) != background) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
    return box;
}

} // namespace canvastest
