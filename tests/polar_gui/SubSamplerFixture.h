/*
 * Writes synthetic passes to a folder in the form the dialog reads, and opens the dialog on them.
 * WritePass generates the raw pass, asks its info file for the preview's base name, then puts a
 * picture and a navigation file under that name. Preview decides which of these are present and
 * usable. Open and Pump run the event loop by hand, since the tests have no running application
 * loop.
 */
#pragma once
// Archived synthetic HRPT passes with previews and their satellite-track
// navigations, as the importers leave them, for the dialog tests.
#include "common/TestUtil.h"
#include "controls/ComboBoxes.h"
#include "fixtures/HrptGenerator.h"
#include "fixtures/TrackNavigationFixture.h"
#include "fixtures/TwoLineElementsFixture.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/Navigation.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SGP4Navigation.h"
#include "navigation/SatelliteSettings.h"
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

using fixtures::TrackNavigation;
using fixtures::TrackSettings;

// Forwards to the fixture's seven-argument overload of the same name, for the full width of 2048
// columns.
inline std::unique_ptr<CSGP4Navigation> TrackNavigation(const fixtures::HrptPassPlan& plan, int64_t passStart,
                                                        int direction, double scale)
{
    return TrackNavigation(0, 2048, plan.lines, passStart, plan.startMs, direction, scale);
}

// A preview picture of a quarter of the raw size, grey by value(line, column),
// and its navigation beside it.
template <class Value>
void WriteQuarterPreview(const std::string& base, int pixels, int lines, CNavigation& navigation, Value value)
{
    plat::Dib picture(pixels / 4, lines / 4, 32);
    for (int y = 0; y < picture.GetHeight(); ++y) {
        uint8_t* row = picture.GetLine(y);
        for (int x = 0; x < picture.GetWidth(); ++x) {
            // Sampled, not averaged: preview pixel (x, y) takes the raw value at four times its
            // position, with the line passed first.
            const uint8_t v = value(y * 4, x * 4);
            row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = v;
            row[x * 4 + 3] = 255;
        }
    }
    plat::PictureEncoder::EncodeFile(picture, plat::PictureFormat::png, base + ".png");
    EXPECT_TRUE(navigation.SaveToFile(base + ".nav"));
}

// The passes: start times, which have previews and of which navigation kind.
enum class Preview { none, track, northbound, cartographic, damaged };

// The plan is the input, pass receives what the generator wrote, and previewBase is a path without
// extension, empty if the info file could not be loaded.
struct ArchivedPass {
    fixtures::HrptPassPlan plan;
    fixtures::HrptPass pass;
    std::string previewBase;
};

// Failures are reported with EXPECT, as the function returns a value, and the pass is then
// returned incomplete. A damaged preview still gets a valid track navigation, so only its picture
// is unusable.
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
                // Shifting by 2 turns a 10-bit count into 8 bits: 1023 becomes 255.
                const uint8_t v = uint8_t(fixtures::HrptSceneCount(y * 4, x * 4, 1, p.plan) >> 2);
                row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = v;
                row[x * 4 + 3] = 255;
            }
        }
        plat::PictureEncoder::EncodeFile(picture, plat::PictureFormat::png, p.previewBase + ".png");
    }
    if (preview == Preview::cartographic) {
        CCartographicNavigation navigation;
        EXPECT_TRUE(navigation.SaveToFile(p.previewBase + ".nav"));
    } else {
        // The scale of 4.0 matches the quarter-size picture, where 360 raw lines make 90.
        auto navigation = TrackNavigation(p.plan, p.pass.passStart, preview == Preview::northbound ? 4 : 5, 4.0);
        EXPECT_TRUE(navigation->SaveToFile(p.previewBase + ".nav"));
    }
    return p;
}

// Runs several rounds because handling one event may post others.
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
    // Gives up quietly after 100 rounds, so a folder without passes does not hang, and callers
    // check the list themselves.
    for (int i = 0; i < 100 && (dialog.IsRefreshing() || dialog.GetPassCombo()->count() == 0); ++i)
        Pump(1);
    Pump();
}

} // namespace subtest
