// What the program installs at start-up, seen through the running program:
// dialogs find the active image or animation, the satellites' "Constants..."
// opens the calibration editor, the information text names an image's
// palette; and what users meet first in its windows (minimised inputs, the
// client area, the read-outs of an animation, the colour pickers' colours).
#include "app/types/ProgramTypes.h"
#include "app/zelk/ProgramCommands.h"
#include "automation/Layer.h"
#include "automation/gui/AutoProcessingSettingsDlg.h"
#include "automation/gui/MacroSetCommand.h"
#include "calibration/BaseAVHRRCalibration.h"
#include "calibration/SunAngles.h"
#include "calibration/TabularCalibration.h"
#include "calibration/gui/CalibrationEditorDlg.h"
#include "common/TestUtil.h"
#include "controls/ColourControls.h"
#include "core/Registry.h"
#include "core/gui/ScriptableDialog.h"
#include "documents/AnimationFrameFile.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageDoc.h"
#include "navigation/SatelliteSettings.h"
#include "navigation/SunPosition.h"
#include "navigation/gui/SatelliteSettingsDlg.h"
#include "overlays/gui/FeatureManagerDlg.h"
#include "overlays/gui/MapOptionsCommand.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"
#include "processing/FormulaPalette.h"
#include "shell/AppSettings.h"
#include "shell/ConfigDlg.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ReadoutsBar.h"
#include "shell/ShellTestApp.h"
#include "views/AnimDoc.h"
#include "views/ImageView.h"
#include "views/ImageViewFixture.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QMdiArea>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {

class ProgramHooksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        const uint32_t no = 0;
        ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "First run", &no), 0);
        RegisterProgramTypes();
        m_app = std::make_unique<COstrelApp>();
        m_app->m_splashDelayMs = 0;
        m_app->m_updateMimeDatabase = false;
        RegisterProgramCommands(*m_app);
    }
    void TearDown() override
    {
        if (m_app) {
            m_app->GetDocManager().CloseAllDocuments(false);
            m_app->ExitInstance();
        }
    }
    std::unique_ptr<COstrelApp> m_app;
};

// A dialog that needs an image, or an animation, and shows what it bound to.
class CBindingProbe : public CScriptableDialog {
public:
    explicit CBindingProbe(bool animation)
    {
        m_needsImage = !animation;
        m_needsAnimation = animation;
    }
    plat::Document* Image() const { return m_imageDoc; }
    plat::Document* Animation() const { return m_animationDoc; }
};

TEST_F(ProgramHooksTest, DialogsBindToTheActiveImageOrAnimation)
{
    shelltest::BoxRecorder boxes;
    const std::string dir = testutil::MakeTempDir("finders");
    const std::string image = ivtest::WriteDocument(dir, 120, 80, 5, 1.0f);
    ASSERT_TRUE(m_app->InitInstance({image}));
    plat::Document* imageDoc = m_app->GetMainFrame()->GetActiveView()->GetDocument();
    EXPECT_TRUE(CScriptableDialog::HasActiveImage());
    {
        CBindingProbe probe(false);
        EXPECT_TRUE(probe.Create(m_app->GetMainFrame()));
        EXPECT_EQ(probe.Image(), imageDoc);
        probe.DestroyWindow();
    }

    // An animation in front: image dialogs refuse, animation dialogs bind to it.
    {
        testutil::OffTheWindowThread([&] {
            CAnimationFrameFile file;
            ASSERT_TRUE(file.Open(dir + "/loop.afd", true));
            CAnimationFrame frame;
            ASSERT_TRUE(frame.Create(64, 40, false, 32, plat::COLORREF(0x404040)));
            frame.NewId();
            ASSERT_GE(file.AddFrame(frame, 0, 0, true), 0);
            ASSERT_TRUE(file.Close(true));
        });
        CImageDefinition definition;
        definition.FrameDataFile = "loop.afd";
        ASSERT_TRUE(definition.WriteToFile(dir + "/loop.qam", false));
    }
    plat::Document* animation = m_app->GetDocManager().OpenDocumentFile(dir + "/loop.qam");
    ASSERT_NE(animation, nullptr);
    QApplication::processEvents();
    EXPECT_FALSE(CScriptableDialog::HasActiveImage());
    // The read-outs bar shows the animation's plane, which cannot be chosen there.
    CReadoutsDialogBar* bar = m_app->GetMainFrame()->GetReadoutsBar();
    EXPECT_NE(bar->GetAnimationReadoutSource(), nullptr);
    EXPECT_FALSE(bar->IsControlVisible(CReadoutsDialogBar::kPlanes));
    EXPECT_TRUE(bar->IsControlVisible(1241));
    EXPECT_TRUE(bar->IsControlVisible(1727));
    // Opening the open animation again reloads its definition from the file.
    {
        CImageDefinition definition;
        ASSERT_TRUE(definition.ReadFromFile(dir + "/loop.qam", false));
        definition.MapOptionName = "Changed outside";
        ASSERT_TRUE(definition.WriteToFile(dir + "/loop.qam", false));
        bool newly = true;
        plat::Document* again = nullptr;
        EXPECT_TRUE(m_app->OpenDocument(dir + "/loop.qam", false, &newly, &again));
        EXPECT_FALSE(newly);
        EXPECT_EQ(again, animation);
        EXPECT_EQ(dynamic_cast<CAnimDoc*>(animation)->GetDefinition().MapOptionName, "Changed outside");
    }
    CBindingProbe forImage(false);
    EXPECT_FALSE(forImage.Create(m_app->GetMainFrame()));
    CBindingProbe forAnimation(true);
    EXPECT_TRUE(forAnimation.Create(m_app->GetMainFrame()));
    EXPECT_EQ(forAnimation.Animation(), animation);
    forAnimation.DestroyWindow();
}

TEST_F(ProgramHooksTest, SatelliteConstantsAreEditedExportedAndImportedInTheCalibrationEditor)
{
    shelltest::BoxRecorder boxes;
    ASSERT_TRUE(m_app->InitInstance({}));
    const std::string exported = testutil::MakeTempDir("constants") + "/noaa.calib";
    int satellite = -1;
    bool editorRan = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CSatelliteSettingsDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        // A new satellite, shown at once, calibrated as a NOAA KLM.
        dlg->AddButton()->click();
        satellite = dlg->GetShownId();
        if (satellite < 0) {
            ADD_FAILURE() << "no satellite shown";
            dlg->OnCancel();
            return;
        }
        const int klm = dlg->CalibrationList()->findText("NOAA KLM");
        EXPECT_GE(klm, 0);
        dlg->CalibrationList()->setCurrentIndex(klm);
        dlg->OnCalibrationTypeChanged();
        EXPECT_TRUE(dlg->ConstantsButton()->isEnabled());
        QTimer::singleShot(0, [&] {
            auto* editor = qobject_cast<CCalibrationEditorDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(editor, nullptr);
            editorRan = true;
            ASSERT_GE(editor->PlaneBox()->count(), 4);
            editor->PlaneBox()->setCurrentIndex(3);
            editor->OnPlaneChanged();
            QTableWidget* grid = editor->Grid();
            int prtRow = -1;
            for (int r = 0; r < grid->rowCount(); ++r)
                if (grid->item(r, 0) && grid->item(r, 0)->text() == "PRT-1 coefficients:")
                    prtRow = r;
            ASSERT_GE(prtRow, 0);
            grid->setItem(prtRow, 1, new QTableWidgetItem("276.5"));
            // The whole set goes to a calibration file and comes back from it.
            editor->SetFileChooser([&](bool, const std::string&, std::string* path) {
                *path = exported;
                return true;
            });
            editor->OnExport();
            EXPECT_TRUE(std::filesystem::exists(exported));
            grid->setItem(prtRow, 1, new QTableWidgetItem("1.0"));
            editor->OnImport();
            editor->OnOK();
        });
        dlg->ConstantsButton()->click();
        dlg->OnOK();
    });
    m_app->GetMainFrame()->OnCommand(33009);
    ASSERT_TRUE(editorRan);
    ASSERT_GE(satellite, 0);

    // The edited constants reached the satellite and, through the dialog's OK, the registry.
    CSatelliteSettingsArray stored;
    ASSERT_TRUE(stored.ReadRegistry(plat::HKEY_LOCAL_MACHINE, kZelkSatellitesKey, false));
    for (const CSatelliteSettingsArray* set : {m_app->m_satellites.get(), &stored}) {
        ASSERT_EQ(set->GetSatellites().count(satellite), 1u);
        auto* c = dynamic_cast<const CBaseAVHRRCalibration*>(
            set->GetSatellites().at(satellite).GetCalibrations().Lookup(3));
        ASSERT_NE(c, nullptr);
        EXPECT_FLOAT_EQ(c->GetThermalCoefficients().prt[0], 276.5f);
    }
}

// Navigation hands the sun's position to the calibrations when the program starts, so a visible
// value read with its place and time is normalised for the sun there and then.
TEST_F(ProgramHooksTest, VisibleValuesWithGeometryAreNormalisedForTheSun)
{
    shelltest::BoxRecorder boxes;
    SetSunAngleSource(nullptr);
    ASSERT_TRUE(m_app->InitInstance({}));
    CTabularCalibration visible;
    visible.SetPlaneKind(kPlaneVisible);
    visible.UnitKindFromPlaneKind();
    visible.SetTable({10.0});
    double zenith = 0, azimuth = 0, value = 0;
    ComputeSolarZenithAzimuth(35.0, 20.0, 41, 9 * 60 + 41, &zenith, &azimuth);
    ASSERT_LT(zenith, 80.0);
    ASSERT_TRUE(visible.CalibrateWithGeometry(0, 35.0, 20.0, MakeUTCTime(2024, 2, 10, 9, 41, 30), &value, 0));
    EXPECT_NEAR(value, 10.0 / std::cos(zenith * M_PI / 180.0), 1e-9);
}

// The RGB chef opens its input images minimised: their windows start as
// icons, stay off the recent-file list and come back at their fitted size.
TEST_F(ProgramHooksTest, DocumentsOpenedMinimisedStartAsIcons)
{
    shelltest::BoxRecorder boxes;
    const std::string dir = testutil::MakeTempDir("minimised");
    const std::string input = ivtest::WriteDocument(dir, 120, 80, 5, 1.0f);
    ASSERT_TRUE(m_app->InitInstance({}));
    const int recent = m_app->GetDocManager().Recent().GetCount();
    bool opened = false;
    plat::Document* doc = nullptr;
    ASSERT_TRUE(m_app->OpenDocument(input, true, &opened, &doc));
    ASSERT_TRUE(opened && doc && !doc->GetViews().empty());
    plat::MDIChildFrame* frame = doc->GetViews().front()->GetParentFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isMinimized());
    EXPECT_EQ(m_app->GetDocManager().Recent().GetCount(), recent);
    frame->showNormal();
    EXPECT_FALSE(frame->isMinimized());
    EXPECT_GE(frame->width(), 150);

    // Opened the ordinary way, a document's window is a normal one.
    const std::string other = ivtest::WriteDocument(testutil::MakeTempDir("normal"), 120, 80, 5, 1.0f);
    ASSERT_TRUE(m_app->OpenDocument(other, false, &opened, &doc));
    EXPECT_FALSE(doc->GetViews().front()->GetParentFrame()->isMinimized());
}

// A main window given back its place without being resized while visible
// learns its client area when it is activated, so new documents fit it.
TEST_F(ProgramHooksTest, TheClientAreaIsLearntOnActivation)
{
    shelltest::BoxRecorder boxes;
    ASSERT_TRUE(m_app->InitInstance({}));
    CMainFrame* frame = m_app->GetMainFrame();
    frame->hide();
    frame->showNormal();
    frame->hide();
    frame->setGeometry(20, 30, 700, 520);
    frame->show();
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(frame, &activate);
    plat::WinRect stored;
    ASSERT_TRUE(frame->GetMDIClientRect(&stored, false));
    const QRect client = frame->MdiArea()->rect();
    EXPECT_EQ(stored.Width(), client.width());
    EXPECT_EQ(stored.Height(), client.height());
}

// The dialogs that hold colour pickers start with the user's colours and keep
// a colour chosen with "Other..." when they end.
TEST_F(ProgramHooksTest, ColourPickerDialogsLoadAndKeepTheUsersColours)
{
    shelltest::BoxRecorder boxes;
    ASSERT_TRUE(m_app->InitInstance({}));
    struct Case {
        const char* name;
        std::function<void()> open;        // runs the dialog's command
        std::function<void(QWidget*)> end; // ends the dialog as the user does
    };
    const Case cases[] = {
        {"configuration", [&] { m_app->OnConfiguration(); },
         [](QWidget* w) {
             auto* d = qobject_cast<CConfigDlg*>(w);
             d->ShowPage(CConfigDlg::kAppearance);
             d->OnOK();
         }},
        {"features manager", [&] { m_app->GetMainFrame()->OnCommand(kFeaturesCommand); },
         [](QWidget* w) { qobject_cast<CFeatureManagerDlg*>(w)->OnCancel(); }},
        {"automatic processing", [&] { m_app->GetMainFrame()->OnCommand(kAutoProcessingSettingsCommand); },
         [](QWidget* w) { qobject_cast<CAutoProcessingSettingsDlg*>(w)->OnOK(); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The user's colours in the profile, the defaults in memory.
        TColourTable users = CColourPicker::DefaultColourTable();
        users.colours[3] = plat::RGB(11, 22, 33 + n);
        CColourPicker::ColourTable() = users;
        ASSERT_TRUE(CColourPicker::SaveColourTable());
        CColourPicker::ColourTable() = CColourPicker::DefaultColourTable();
        const plat::COLORREF other = plat::RGB(200, 100, 50 + n);
        bool ran = false;
        TColourTable seen{};
        QTimer::singleShot(0, [&] {
            QWidget* w = QApplication::activeModalWidget();
            ASSERT_NE(w, nullptr);
            ran = true;
            seen = CColourPicker::ColourTable();
            // An "Other..." colour goes into the shared table as the pickers put it there.
            CColourPicker::ColourTable().colours[7] = other;
            c.end(w);
        });
        c.open();
        ASSERT_TRUE(ran);
        EXPECT_EQ(seen.colours, users.colours);
        CColourPicker::ColourTable() = CColourPicker::DefaultColourTable();
        ASSERT_TRUE(CColourPicker::LoadColourTable());
        EXPECT_EQ(CColourPicker::ColourTable().colours[7], other);
        ++n;
    }
}

// The information text of the window, prints and exports names an image's
// palette and formula once the program has installed the palette's reader.
// Stands in for the views that automatic processing updates inside the timer's
// tick: it saves its document where no file can be made.
class CSaveOnUpdateProbe : public plat::View {
public:
    explicit CSaveOnUpdateProbe(std::string path) : m_path(std::move(path)) {}
    void OnUpdate(plat::View*, intptr_t, void*) override
    {
        if (auto* doc = dynamic_cast<CImageDoc*>(GetDocument()); doc && !m_tried) {
            m_tried = true;
            m_saved = doc->OnSaveDocument(m_path);
        }
    }
    std::string m_path;
    bool m_tried = false, m_saved = true;
};

// The image document reads the program's time display and station description as
// they stand, writes nothing back while the program is locked, and shows no box
// during the timer's unattended work.
TEST_F(ProgramHooksTest, ImageDocumentsFollowTheProgramsSettingsLockAndTimer)
{
    shelltest::BoxRecorder boxes;
    const std::string dir = testutil::MakeTempDir("docstate");
    const std::string path = ivtest::WriteDocument(dir, 60, 40, 1, 1.0f);
    CImageDefinition d;
    ASSERT_TRUE(d.ReadFromFile(path, false));
    d.AcquisitionTime = 86400;
    d.LocalTimeOffset = 3600;
    ASSERT_TRUE(d.WriteToFile(path, true));
    ASSERT_TRUE(m_app->InitInstance({path}));
    auto* doc = dynamic_cast<CImageDoc*>(m_app->GetMainFrame()->GetActiveView()->GetDocument());
    ASSERT_NE(doc, nullptr);

    m_app->m_timeDisplay = 1;
    EXPECT_NE(doc->GetTitleText().find("January 02, 1970 @ 01:00:00 (UTC+1:00)"), std::string::npos)
        << doc->GetTitleText();
    m_app->m_timeDisplay = 0;
    EXPECT_NE(doc->GetTitleText().find("January 02, 1970 @ 00:00:00 (UTC)"), std::string::npos)
        << doc->GetTitleText();
    m_app->m_description = "Station Alpha";
    const std::string information = doc->GetInformationText();
    EXPECT_EQ(information.substr(information.size() - 13), "Station Alpha") << information;

    CSaveOnUpdateProbe probe(dir + "/missing/folder/x.qim");
    doc->AddView(&probe);
    m_app->m_updateInterval = 1;
    boxes.boxes.clear();
    m_app->GetMainFrame()->OnTimer(CMainFrame::kTimerId);
    doc->RemoveView(&probe);
    EXPECT_TRUE(probe.m_tried);
    EXPECT_FALSE(probe.m_saved);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    EXPECT_FALSE(doc->GetErrorText().empty());

    const auto stored = testutil::ReadFileBytes(path);
    auto* view = dynamic_cast<CImageView*>(m_app->GetMainFrame()->GetActiveView());
    ASSERT_NE(view, nullptr);
    view->GetControl()->SetMagnification(4.0, false, false, false); // zoomed, then closed
    ASSERT_EQ(doc->Definition.Magnification, 4.0f);
    m_app->m_lock.locked = true;
    m_app->GetDocManager().CloseAllDocuments(false);
    m_app->m_lock.locked = false;
    EXPECT_EQ(testutil::ReadFileBytes(path), stored);
}

TEST_F(ProgramHooksTest, InformationTextNamesThePaletteAndItsFormula)
{
    shelltest::BoxRecorder boxes;
    const std::string dir = testutil::MakeTempDir("palette");
    const std::string path = ivtest::WriteDocument(dir, 60, 40, 5, 1.0f);
    CFormulaPalette palette;
    palette.SetDefault();
    palette.Name = "Fog";
    palette.Formula.SetText("value = b4 - b3");
    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        palette.Serialize(ar);
        ar.Close();
    }
    testutil::WriteFileBytes(dir + "/img.fpp", stream.data());
    CImageDefinition d;
    ASSERT_TRUE(d.ReadFromFile(path, false));
    d.PaletteFile = "img.fpp";
    ASSERT_TRUE(d.WriteToFile(path, true));
    ASSERT_TRUE(m_app->InitInstance({path}));
    auto* doc = dynamic_cast<CImageDoc*>(m_app->GetMainFrame()->GetActiveView()->GetDocument());
    ASSERT_NE(doc, nullptr);
    EXPECT_NE(doc->GetInformationText().find(
                  "Palette was generated using the \"Fog\" formula:\r\nvalue = b4 - b3\r\n\r\n"),
              std::string::npos)
        << doc->GetInformationText();
}

// A layer whose worker announces itself only once the window has dispatched
// a message posted before the start (or after a long safety bound).
class CPumpProbeLayer : public CLayer {
public:
    explicit CPumpProbeLayer(std::atomic<bool>* delivered)
    {
        StatusMaster = std::make_unique<CLayerStatus>();
        StatusCopy = std::make_unique<CLayerStatus>();
        SettingsMaster = std::make_unique<CLayerSettings>();
        SettingsCopy = std::make_unique<CLayerSettings>();
        m_threadProc = [this, delivered](CLayer*) {
            const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (!delivered->load() && std::chrono::steady_clock::now() < hang)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawMessage = delivered->load();
            Started();
            while (!IsStopRequested())
                LoopStep(false);
            Stopped();
        };
        SetLoopDelay(10);
    }
    ~CPumpProbeLayer() override { Stop(true, false); }
    std::atomic<bool> sawMessage{false};
};

// A window waiting for a layer to start goes on dispatching its messages.
TEST_F(ProgramHooksTest, WaitingForALayerPumpsTheWindowsMessages)
{
    ASSERT_TRUE(m_app->InitInstance({}));
    std::atomic<bool> delivered{false};
    CPumpProbeLayer layer(&delivered);
    QTimer::singleShot(0, m_app->GetMainFrame(), [&delivered] { delivered = true; });
    ASSERT_TRUE(layer.Start(true, nullptr, true, true));
    EXPECT_TRUE(layer.sawMessage.load());
    EXPECT_TRUE(layer.Stop(true, true));
}

} // namespace
