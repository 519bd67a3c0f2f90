#pragma once
// A shown image control of a known size in its own scratch folder.
#include "common/TestUtil.h"
#include "controls/ControlsTestApp.h"
#include "views/ImageControl.h"

#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

class ImageControlFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::App();
        folder = testutil::MakeTempDir("ic");
        host = std::make_unique<QWidget>();
        host->resize(400, 300);
        control = new CImageControl(host.get());
        control->setGeometry(0, 0, 200, 100);
        ASSERT_TRUE(control->Initialise(folder));
        host->show();
    }
    void TearDown() override { host.reset(); }

    // A 32-bit picture whose pixel (x, y) is (blue x, green y, red x ^ y).
    static plat::Dib* Pattern(int w, int h)
    {
        auto* d = new plat::Dib(w, h, 32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                d->SetPixel32(x, y, uint32_t(x & 0xFF) | (uint32_t(y & 0xFF) << 8) | (uint32_t((x ^ y) & 0xFF) << 16) |
                                        0xFF000000u);
        return d;
    }

    std::string folder;
    std::unique_ptr<QWidget> host;
    CImageControl* control = nullptr;
};
