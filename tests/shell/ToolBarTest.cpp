// Every tool-bar button tells what it does and shows a picture of its own,
// also where the desktop has no icon theme (as under the offscreen platform).
#include "ShellTestApp.h"
#include "shell/MainMenu.h"
#include "shell/ToolBarPictures.h"

#include <QIcon>
#include <QImage>
#include <gtest/gtest.h>
#include <map>

namespace {

TEST(ToolBarTest, EveryButtonHasAPromptATipAndAPictureOfItsOwn)
{
    shelltest::App();
    std::map<int, QImage> pictures;
    for (int id : ToolBarTable()) {
        if (id == 0)
            continue;
        SCOPED_TRACE(id);
        EXPECT_FALSE(CommandPrompt(id).empty());
        EXPECT_FALSE(CommandToolTip(id).empty());
        EXPECT_FALSE(ToolBarIcon(id).isNull());
        const QImage picture = DrawToolBarPicture(id);
        ASSERT_EQ(picture.size(), QSize(20, 19));
        // Legible: a fair share of the button is drawn, in more than one colour.
        int opaque = 0;
        std::map<QRgb, int> colours;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (qAlpha(picture.pixel(x, y)) > 128) {
                    ++opaque;
                    ++colours[picture.pixel(x, y) & 0xF0F0F0];
                }
        EXPECT_GT(opaque, 20 * 19 / 8);
        EXPECT_GE(colours.size(), 2u);
        pictures[id] = picture;
    }
    EXPECT_EQ(pictures.size(), 38u);
    for (auto a = pictures.begin(); a != pictures.end(); ++a)
        for (auto b = std::next(a); b != pictures.end(); ++b)
            EXPECT_NE(a->second, b->second) << a->first << " and " << b->first << " look the same";
}

} // namespace
