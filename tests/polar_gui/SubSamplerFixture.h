#pragma once
// Archived synthetic HRPT passes with previews, a satellite-track stand-in
// navigation and the HRPT sub-sampler dialog using it, for the dialog tests.
#include "common/TestUtil.h"
#include "controls/ComboBoxes.h"
#include "fixtures/HrptGenerator.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/Navigation.h"
#include "platform/base/Dib.h"
#include "platform/base/Picture.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"
#include "polar/SubSampler.h"
#include "polar/gui/SubSamplerDlg.h"
#include "shell/ShellTestApp.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <string>

namespace subtest {

// Maps image pixels to raw ones as a pass's satellite-track navigation does
// (area, factor, flips) and raw pixels to a simple latitude/longitude grid.
class CTrackNavigation : public CNavigation {
public:
    CTrackNavigation() { m_type = navSGP4; }
    TSubSampleArea area;

    bool IsColumnReversed() const override { return area.flipColumns; }
    bool IsLineReversed() const override { return area.flipLines; }
    int GetImageWidth() const override { return area.GetWidth(); }
    int GetImageHeight() const override { return area.GetHeight(); }
    bool GetRawColumnRange(int* first, int* last) const override
    {
        *first = area.left;
        *last = area.right - 1;
        return true;
    }
    bool GetRawLineRange(int* first, int* last) const override
    {
        *first = area.top;
        *last = area.bottom - 1;
        return true;
    }
    bool ImageToRaw(int column, int line, int out[2]) override
    {
        TSubSampleArea a = area;
        a.factor = m_subsampling;
        return a.ImageToRaw(column + m_imageOriginColumn, line + m_imageOriginLine, out);
    }
    bool RawToLatLon(int column, int line, double* lat, double* lon) override
    {
        *lat = 60.0 - line * 0.01;
        *lon = 10.0 + column * 0.001;
        return true;
    }
};

// The passes: start times, which have previews and of which navigation kind.
enum class Preview { none, track, cartographic, damaged };

struct ArchivedPass {
    fixtures::HrptPassPlan plan;
    fixtures::HrptPass pass;
    std::string previewBase;
};

inline ArchivedPass WritePass(const std::string& folder, int dayOfYear, int startMs, Preview preview,
                              std::vector<int> missing = {})
{
    ArchivedPass p;
    p.plan.lines = 360;
    p.plan.dayOfYear = dayOfYear;
    p.plan.startMs = startMs;
    p.plan.missingLines = std::move(missing);
    EXPECT_TRUE(fixtures::WriteHrptPass(folder, p.plan, &p.pass));
    auto file = LoadInfoFile(p.pass.infoPath, 231);
    EXPECT_TRUE(file);
    if (!file)
        return p;
    p.previewBase = file->GetPreviewName(std::string(), true, true, true);
    if (preview == Preview::none)
        return p;
    if (preview == Preview::damaged) {
        testutil::WriteFileText(p.previewBase + ".png", "not a picture at all");
    } else {
        // A quarter-size picture of channel 2 of the scene.
        plat::Dib picture(512, p.plan.lines / 4, 32);
        for (int y = 0; y < picture.GetHeight(); ++y) {
            uint8_t* row = picture.GetLine(y);
            for (int x = 0; x < 512; ++x) {
                const uint8_t v = uint8_t(fixtures::HrptSceneCount(y * 4, x * 4, 1, p.plan) >> 2);
                row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = v;
                row[x * 4 + 3] = 255;
            }
        }
        plat::PictureEncoder::EncodeFile(picture, plat::PictureFormat::png, p.previewBase + ".png");
    }
    CCartographicNavigation navigation;
    EXPECT_TRUE(navigation.SaveToFile(p.previewBase + ".nav"));
    return p;
}

// The HRPT sub-sampler with the stand-in navigation for previews whose
// ".nav" file is a cartographic one written by WritePass with Preview::track.
class TestSubSampler : public CHRPTSubSamplerDlg {
public:
    explicit TestSubSampler(QWidget* parent = nullptr) : CHRPTSubSamplerDlg(parent) {}
    std::string trackPreviewBase; // previews of this base get the track navigation
    bool flipLines = false;

protected:
    std::unique_ptr<CNavigation> LoadPreviewNavigation(const std::string& path) override
    {
        if (path != trackPreviewBase + ".nav")
            return CHRPTSubSamplerDlg::LoadPreviewNavigation(path);
        auto n = std::make_unique<CTrackNavigation>();
        n->area = {0, 0, 2048, 360, 4.0, false, flipLines};
        n->m_subsampling = 4.0;
        return n;
    }
    std::unique_ptr<CNavigation> MakeOutputNavigation(const CNavigation& preview,
                                                      const TSubSampleArea& area) override
    {
        if (preview.GetType() != navSGP4)
            return nullptr;
        auto n = std::make_unique<CTrackNavigation>();
        n->area = area;
        n->m_subsampling = area.factor;
        return n;
    }
};

inline void Pump(int rounds = 20)
{
    for (int i = 0; i < rounds; ++i)
        QApplication::processEvents();
}

// Opens the dialog on the folder and waits for its first list.
inline void Open(CPolarOrbiterSubSamplerDlg& dialog, const std::string& folder)
{
    dialog.SetFolder(folder);
    dialog.Create();
    for (int i = 0; i < 100 && (dialog.IsRefreshing() || dialog.GetPassCombo()->count() == 0); ++i)
        Pump(1);
    Pump();
}

} // namespace subtest
