#pragma once
// A pass as the station's receiver archives it: the raw files with their
// ".info" side files and the satellite-track navigation of its preview.
#include "common/TestUtil.h"
#include "fixtures/AhrptGenerator.h"
#include "fixtures/TrackNavigationFixture.h"
#include "polar/AcquiredFile.h"
#include "polar/AcquiredFileInfo.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace autoimporttest {

// The navigation the receiver saves beside the preview of the pass that the
// side file describes.
inline void WritePreviewNavigation(const std::string& info, int dataType, int pixels, int lines,
                                   int64_t passStart, double startMs)
{
    std::unique_ptr<CAcquiredFile> file = LoadInfoFile(info, 0);
    ASSERT_TRUE(file) << info;
    const std::unique_ptr<CSGP4Navigation> navigation =
        fixtures::TrackNavigation(dataType, pixels, lines, passStart, startMs, 5, 4.0);
    ASSERT_TRUE(navigation->SaveToFile(file->GetPreviewName(std::string(), true, true, true) + ".nav"));
}

// A METOP-B AHRPT pass of 2024-03-05 10:11:12 UTC whose channel 3 switches
// from 3A to 3B at a line (by default half-way, so both AVHRR files), with
// its administrative message.
inline fixtures::AhrptPass WriteArchivedAhrptPass(const std::string& folder, int lines,
                                                  int nightFromLine = -2,
                                                  std::function<void(CSatelliteSettings&)> settings = {})
{
    std::filesystem::create_directories(folder);
    fixtures::AhrptPassPlan plan;
    plan.lines = lines;
    plan.settings = std::move(settings);
    plan.nightFromLine = nightFromLine == -2 ? lines / 2 : nightFromLine;
    fixtures::AhrptPass pass;
    EXPECT_TRUE(fixtures::WriteAhrptPass(folder, plan, &pass));
    // The preview goes with the AVHRR file that starts first.
    WritePreviewNavigation(pass.avhrrInfo[pass.avhrrInfo[0].empty() ? 1 : 0], 3, 2048, lines, pass.passStart,
                           plan.startUs / 1000.0);
    return pass;
}

} // namespace autoimporttest
