// The HRPT export dialogs on an imported pass: the lists offer their codes,
// the proposed names follow the naming choice, and "Export as..." writes the
// file the user chose.
#include "common/TestUtil.h"
#include "controls/ComboBoxes.h"
#include "export/gui/PolarExportDlg.h"
#include "fixtures/DundeeRecording.h"
#include "navigation/SatelliteSettings.h"
#include "platform/gui/Dialog.h"
#include "polar/RawImporters.h"
#include "shell/ShellTestApp.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// An archived pass of 60 lines, imported from a Dundee recording.
std::string ArchivedPass()
{
    const std::string root = testutil::ScratchDir() + "/export-dialog";
    fs::remove_all(root);
    fs::create_directories(root + "/in");
    fixtures::DundeeRecordingPlan plan;
    plan.pass.lines = 60;
    plan.pass.satelliteName = "NOAA 19";
    EXPECT_TRUE(fixtures::WriteDundeeRecording(root + "/in", plan, nullptr));
    CSatelliteSettingsArray satellites;
    CSatelliteSettings noaa;
    fixtures::SetListedSatellite(noaa, "NOAA 19");
    satellites.GetSatellites()[0] = noaa;
    CDundeeImporter importer;
    importer.m_environment.satellites = &satellites;
    importer.m_settings.m_inputPath = root + "/in";
    importer.m_settings.m_outputPath = root + "/archive";
    importer.m_settings.m_outputToOtherPath = true;
    importer.Refresh();
    EXPECT_TRUE(importer.RunImport({0}));
    return root;
}

void WaitForPass(CPolarOrbiterExportDlg& dialog)
{
    for (int i = 0; i < 400 && (dialog.IsRefreshing() || dialog.GetPassCombo()->count() == 0); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    dialog.OnLatest();
}

} // namespace

TEST(ExportDialogs, RawAndAncillaryExportsOfAnImportedPass)
{
    shelltest::App();
    const std::string root = ArchivedPass();
    std::vector<std::string> boxes;
    plat::SetMessageBoxHook([&boxes](const std::string& text, const std::string&, unsigned) {
        boxes.push_back(text);
        return static_cast<int>(plat::IDYES);
    });

    CHRPTRawExporterDlg raw;
    raw.SetFolder(root + "/archive");
    std::string proposed, title;
    bool enabled = false;
    int formats = 0;
    QTimer::singleShot(0, [&] {
        WaitForPass(raw);
        title = raw.windowTitle().toStdString();
        enabled = raw.ExportButton()->isEnabled();
        formats = raw.GetCombo("Format")->count();
        raw.SetValue("Format", 1);
        raw.SetValue("File naming", 0);
        proposed = raw.ProposedPath();
        raw.ExportTo(root + "/out.raw");
        raw.reject();
    });
    raw.DoModal();
    EXPECT_EQ(title, "HRPT raw exporter");
    EXPECT_TRUE(enabled);
    EXPECT_EQ(formats, 3);
    EXPECT_EQ(fs::path(proposed).filename().string().size(), std::string("20240315_093012.raw").size());
    EXPECT_EQ(fs::path(proposed).extension(), ".raw");
    EXPECT_EQ(fs::file_size(root + "/out.raw"), 60u * 22192u);
    EXPECT_TRUE(boxes.empty());

    CHRPTAncillaryDataExporterDlg ancillary;
    ancillary.SetFolder(root + "/archive");
    int dataType = -2;
    QTimer::singleShot(0, [&] {
        WaitForPass(ancillary);
        dataType = ancillary.GetValue("Data type");
        ancillary.SetValue("File naming", 2);
        ancillary.ExportTo(root + "/elements.tle");
        proposed = ancillary.ProposedPath();
        ancillary.reject();
    });
    ancillary.DoModal();
    EXPECT_EQ(dataType, 3); // the first listed type takes the place of -1
    EXPECT_EQ(proposed, root + "/");
    const std::string text = testutil::ReadFileText(root + "/elements.tle");
    EXPECT_EQ(text.substr(0, 9), "NOAA 19\r\n");
    plat::SetMessageBoxHook({});
}
