// "Test output" in the running program (Utilities > Automatic import
// settings..., an output selected, the button) makes the image of the newest
// recording of its source and says so; the status panel follows a running
// auto-importer.
#include "automation/ArchivedPassFixture.h"
#include "automation/AutoImportFixture.h"
#include "automation/gui/AutoImportSettingsDlg.h"
#include "automation/gui/AutomationCommands.h"
#include "common/TestUtil.h"
#include "documents/ImageDefinition.h"
#include "fixtures/DundeeRecording.h"
#include "platform/gui/Dialog.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace auto_import_test_output_test {

namespace fs = std::filesystem;

namespace {

using shelltest::App;

// Sets an environment variable for a test and puts it back however the test ends.
class TEnvironmentGuard {
public:
    TEnvironmentGuard(const char* name, const std::string& value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        m_old = old ? old : "";
        setenv(name, value.c_str(), 1);
    }
    ~TEnvironmentGuard()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

QPushButton* TestButton(QWidget* dialog)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == "Test output")
            return b;
    return nullptr;
}

} // namespace

TEST(AutoImportTestOutput, TheButtonMakesTheImageOfTheNewestRecording)
{
    App();
    const std::string root = testutil::ScratchDir() + "/autoimport-test-output";
    fs::remove_all(root);
    // Other suites of this program rely on the folders they set.
    const TEnvironmentGuard home("HOME", root + "/home"), data("XDG_DATA_HOME", root + "/data");
    // A home that is there takes the program's locks; without one they go to the folder all
    // test programs share, and two at once would find each other running.
    fs::create_directories(root + "/home");
    shelltest::BoxRecorder boxes;
    shelltest::TurnQuorvathAutostartOff();
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    ASSERT_TRUE(app->InitInstance({}));
    RegisterAutomationCommands(*app);
    CSatelliteSettings noaa;
    fixtures::SetListedSatellite(noaa, "NOAA 19");
    app->m_satellites->GetSatellites()[app->m_satellites->AllocateId()] = noaa;

    const std::string in = root + "/in", out = root + "/out";
    fs::create_directories(in);
    fixtures::DundeeRecordingPlan plan;
    plan.pass.lines = 100;
    plan.pass.satelliteName = "NOAA 19";
    ASSERT_TRUE(fixtures::WriteDundeeRecording(in, plan, nullptr));

    CAutoImportSettings settings = autoimporttest::OneOutput(in, out, 1, "NOAA");
    autoimporttest::FirstOutput(settings).m_addSatellite = true;
    // An AHRPT source holding a pass the receiver archived.
    const std::string passes = root + "/passes";
    const fixtures::AhrptPass pass = autoimporttest::WriteArchivedAhrptPass(passes, 40);
    CAutoImportSettings ahrpt = autoimporttest::OneOutput(passes, out, 1, "Metop");
    settings.m_types[2] = std::move(ahrpt.m_types[1]);
    settings.m_types[2].m_code = 2;
    const std::string file = AutoImportSettingsFile();
    fs::create_directories(fs::path(file).parent_path());
    ASSERT_TRUE(settings.SaveToFile(file));

    bool enabledOnSource = true, enabledOnOutput = false;
    std::string report, passReport;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CAutoImportSettingsDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QPushButton* button = TestButton(dialog);
        ASSERT_NE(button, nullptr);
        dialog->Select(1, 0, -1);
        enabledOnSource = button->isEnabled();
        dialog->Select(1, 0, 0);
        enabledOnOutput = button->isEnabled();
        button->click();
        report = dialog->GetTestReport();
        dialog->Select(2, 0, 0);
        button->click();
        passReport = dialog->GetTestReport();
        dialog->OnCancel();
    });
    app->GetMainFrame()->OnCommand(automationcmd::kAutoImportSettings);
    EXPECT_FALSE(enabledOnSource);
    EXPECT_TRUE(enabledOnOutput);
    const std::string made = out + "/noaa19_pass NOAA 19.qim";
    EXPECT_EQ(report, "The output \"NOAA\" made " + made + " from " + in + "/noaa19_pass.dat.");
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text, report);
    EXPECT_EQ(boxes.boxes[1].text, passReport);
    CImageDefinition definition;
    EXPECT_TRUE(definition.ReadFromFile(made, false));
    EXPECT_EQ(definition.SatelliteName, "NOAA 19");
    // The received files stay: a test archives nothing.
    EXPECT_TRUE(fs::exists(in + "/noaa19_pass.dat"));
    // The pass is taken by the side file of its first AVHRR file.
    const std::string passImage = out + "/" + fs::path(pass.avhrrInfo[0]).stem().string() + ".qim";
    EXPECT_EQ(passReport, "The output \"Metop\" made " + passImage + " from " + pass.avhrrInfo[0] + ".");
    EXPECT_TRUE(definition.ReadFromFile(passImage, false));
    EXPECT_EQ(definition.SatelliteName, "METOP-B");

    app->ExitInstance();
}

TEST(AutoImportStatusPanel, FollowsARunningImporter)
{
    App();
    const std::string root = testutil::MakeTempDir("autoimport-status");
    const std::string in = root + "/in";
    fs::create_directories(in);
    fixtures::DundeeRecordingPlan plan;
    plan.pass.lines = 20;
    ASSERT_TRUE(fixtures::WriteDundeeRecording(in, plan, nullptr));

    const CAutoImportSettings settings = autoimporttest::OneOutput(in, root + "/out", 1, "NOAA");
    CAutoImporter importer(root + "/layer");
    importer.SetImportSettings(settings);
    importer.SetImporter([](const TAutoImportRequest& r) {
        TAutoImportResult result;
        result.outcome = TAutoImportResult::imported;
        result.satellite = "NOAA 19";
        result.time = 1'710'495'012; // 2024-03-15 09:30:12
        result.outputFile = r.outputFolder + "/x.qim";
        return result;
    });
    importer.SetLoopDelay(20);

    CAutoImportStatusDialogBar bar;
    bar.Follow(&importer, 50);
    EXPECT_EQ(bar.GetValue(0), "-");
    ASSERT_TRUE(importer.Start(true, nullptr, true, false));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (bar.GetValue(0) != "Imported noaa19_pass.dat" && std::chrono::steady_clock::now() < end) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(importer.Stop(true, false));
    EXPECT_EQ(bar.GetValue(0), "Imported noaa19_pass.dat");
    const std::vector<std::string> expected = {
        "Imported noaa19_pass.dat", "Dundee standard raw", "Dish", "NOAA", "HRPT", "NOAA 19",
        "2024-03-15 09:30:12 UTC"};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(bar.GetValue(i), expected[size_t(i)]) << i;
    bar.Follow(nullptr);

    // The panel and its labels are drawn on the window colour of text fields, not on the dialog face.
    const QPalette palette = bar.palette();
    ASSERT_NE(palette.color(QPalette::Base), palette.color(QPalette::Window));
    bar.adjustSize();
    const QImage picture = bar.grab().toImage();
    EXPECT_EQ(picture.pixelColor(1, 1), palette.color(QPalette::Base));
    EXPECT_EQ(picture.pixelColor(picture.width() - 2, picture.height() - 2), palette.color(QPalette::Base));
}

}  // namespace auto_import_test_output_test
}  // namespace
