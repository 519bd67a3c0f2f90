// The "Satellites" dialog offscreen: listing, checks of swathe and scan rate, Add, Delete, rename,
// data type and calibration changes; and the command of the running program that opens it.
#include "navigation/gui/SatelliteSettingsDlg.h"

#include "common/TestUtil.h"
#include "navigation/gui/SatelliteCommand.h"
#include "platform/gui/Dialog.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Drives the satellite settings dialog through its own widgets and checks the satellite array
// behind it. The fixture hands the dialog two satellites; edits go into the dialog's copy, and
// Boxes answers and records the message boxes that would otherwise wait for a user. The last test
// starts the whole program and opens the dialog by its command, to see that Cancel leaves the
// program's satellites as they were and OK carries the copy into them and into the registry. A
// QApplication must exist before the first widget, so App is called first.
QApplication* App()
{
    // QApplication keeps references to argc and argv for as long as it lives, so they are static
    // and not locals.
    static int argc = 1;
    static char name[] = "test_navigation_gui";
    static char* argv[] = {name, nullptr};
    // A process can have just one application object, so the tests share the first one made.
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Takes the place of the message boxes while it lives. The hook holds a pointer to this object, so
// it must not be copied or moved, and a second one would replace the first one's hook.
struct Boxes {
    std::vector<std::string> texts;
    int answer = plat::IDYES;
    Boxes()
    {
        plat::SetMessageBoxHook([this](const std::string& text, const std::string&, unsigned) {
            texts.push_back(text);
            // Read at the time of the call, so a test can change the answer between two clicks.
            return answer;
        });
    }
    ~Boxes() { plat::SetMessageBoxHook({}); }
};

CSatelliteSettings Satellite(const std::string& name, int dataType, double swathe)
{
    CSatelliteSettings s;
    s.SetName(name);
    s.SetDataType(dataType);
    s.m_swathe = swathe;
    s.m_scanRate = 6;
    s.m_elementSetName = name;
    return s;
}

// NOAA 19 under id 0 and Metop-B under id 3; the next id is 5.
CSatelliteSettingsArray TwoSatellites()
{
    CSatelliteSettingsArray all;
    // Five ids are taken but just two are used, which leaves gaps: row 1 of the list is id 3, and
    // a mix-up of row and id shows.
    for (int i = 0; i < 5; ++i)
        all.AllocateId();
    all.GetSatellites()[0] = Satellite("NOAA 19", 0, 55.37);
    all.GetSatellites()[3] = Satellite("METOP-B", 3, 55.37);
    return all;
}

// Members are destroyed in reverse order, so the hook of boxes is removed before the dialog goes.
// The boxes also exist before SetUp, so a message during creation would be caught.
class SatelliteDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        dlg = std::make_unique<CSatelliteSettingsDlg>();
        // The satellites go in before Create, as the tests expect a filled list with its first
        // entry shown as soon as SetUp ends.
        dlg->SetSatellites(TwoSatellites());
        ASSERT_TRUE(dlg->Create());
        dlg->show();
    }
    // Types into an edit and leaves it.
    static void Type(QLineEdit* edit, const char* text)
    {
        edit->setText(text);
        // Setting the text from code does not send editingFinished, which Qt sends on Return or
        // when the focus leaves, so it is sent by hand.
        emit edit->editingFinished();
    }
    std::unique_ptr<CSatelliteSettingsDlg> dlg;
    Boxes boxes;
};

} // namespace

TEST_F(SatelliteDlgTest, ListsTheSatellitesAndShowsTheFirst)
{
    ASSERT_EQ(dlg->List()->count(), 2);
    EXPECT_EQ(dlg->List()->item(0)->text().toStdString(), "NOAA 19");
    // The item carries the satellite's id as user data; the row alone would not lead back to the
    // satellite.
    EXPECT_EQ(dlg->List()->item(1)->data(Qt::UserRole).toInt(), 3);
    EXPECT_EQ(dlg->GetShownId(), 0);
    EXPECT_EQ(dlg->SwatheEdit()->text().toStdString(), "55.3700");
    EXPECT_EQ(dlg->ScanRateEdit()->text().toStdString(), "6");
    EXPECT_EQ(dlg->DataTypeList()->currentText().toStdString(), "HRPT");
    EXPECT_EQ(dlg->CalibrationList()->currentText().toStdString(), "None");
    EXPECT_EQ(dlg->DataTypeList()->count(), 6);
    EXPECT_EQ(dlg->CalibrationList()->itemText(7).toStdString(), "Metop");
    EXPECT_FALSE(dlg->ParametersGroup()->isHidden());
    EXPECT_TRUE(dlg->NoneSelectedLabel()->isHidden());

    dlg->List()->setCurrentRow(1);
    EXPECT_EQ(dlg->GetShownId(), 3);
    EXPECT_EQ(dlg->DataTypeList()->currentText().toStdString(), "AHRPT");
    // Nothing selected: the parameters go and the note comes.
    dlg->List()->clearSelection();
    // -1 stands for no selection, as 0 is a real id.
    EXPECT_EQ(dlg->GetShownId(), -1);
    EXPECT_TRUE(dlg->ParametersGroup()->isHidden());
    EXPECT_FALSE(dlg->NoneSelectedLabel()->isHidden());
    EXPECT_FALSE(dlg->DeleteButton()->isEnabled());
}

TEST_F(SatelliteDlgTest, SwatheAndScanRateAreKeptInTheirRanges)
{
    // A value out of range is moved to the nearer limit with one warning: 80 becomes 70, and 20
    // becomes 35. Text that is no number ends at the lower limit, with the same warning.
    struct Case {
        bool swathe;
        const char* typed;
        const char* shown;
        double value;
        bool warned;
    } cases[] = {
        {true, "80", "70.0000", 70, true},      {true, "20", "35.0000", 35, true},
        {true, "52.5", "52.5000", 52.5, false}, {false, "0", "1", 1, true},
        {false, "25", "20", 20, true},          {false, "12", "12", 12, false},
        {false, "abc", "1", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Emptied for each case, so the count below belongs to this one edit.
        boxes.texts.clear();
        QLineEdit* edit = c.swathe ? dlg->SwatheEdit() : dlg->ScanRateEdit();
        Type(edit, c.typed);
        EXPECT_EQ(edit->text().toStdString(), c.shown);
        const CSatelliteSettings& s = dlg->GetSatellites().GetSatellites().at(0);
        // The stored value must agree with the corrected text, not with what was typed.
        EXPECT_EQ(c.swathe ? s.m_swathe : s.m_scanRate, c.value);
        ASSERT_EQ(boxes.texts.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(boxes.texts[0], c.swathe ? "The swathe angle must be between 35 and 70 degrees."
                                               : "The scan rate must be between 1 and 20 lines per second.");
        }
    }
    // The dialog's copy only: the registry is written by whoever opened it, after OK.
    CSatelliteSettingsArray stored;
    stored.ReadRegistry(plat::HKEY_LOCAL_MACHINE, kZelkSatellitesKey, true);
    EXPECT_TRUE(stored.GetSatellites().empty());
}

TEST_F(SatelliteDlgTest, AddRenameAndDelete)
{
    dlg->AddButton()->click();
    ASSERT_EQ(dlg->List()->count(), 3);
    // Ids 0 to 4 were handed out by the fixture, so the new satellite gets 5. Its name comes from
    // the count in the list, 2 + 1 = 3, and not from the id.
    EXPECT_EQ(dlg->GetShownId(), 5);
    const CSatelliteSettings& added = dlg->GetSatellites().GetSatellites().at(5);
    EXPECT_EQ(added.GetName(), "Satellite 3");
    EXPECT_EQ(added.GetDataType(), 0);
    EXPECT_EQ(added.m_swathe, 50.0);
    EXPECT_EQ(added.m_scanRate, 6);
    EXPECT_EQ(added.m_frequency, 1691.0);
    EXPECT_EQ(dlg->List()->currentRow(), 2);
    EXPECT_EQ(dlg->SwatheEdit()->text().toStdString(), "50.0000");

    // The label edited in the list renames the satellite.
    dlg->List()->item(2)->setText("FENGYUN 3D");
    EXPECT_EQ(dlg->GetSatellites().GetSatellites().at(5).GetName(), "FENGYUN 3D");

    // Delete asks first; No keeps it.
    boxes.answer = plat::IDNO;
    dlg->DeleteButton()->click();
    EXPECT_EQ(dlg->List()->count(), 3);
    // One box so far: neither adding nor renaming asked anything.
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Are you sure you want to delete the selected satellite?");
    boxes.answer = plat::IDYES;
    dlg->List()->setCurrentRow(0);
    dlg->DeleteButton()->click();
    EXPECT_EQ(dlg->GetSatellites().GetSatellites().count(0), 0u);
    // Ids 3 and 5 remain, so row 0 now shows id 3.
    ASSERT_EQ(dlg->List()->count(), 2);
    // The item now at the same index is shown.
    EXPECT_EQ(dlg->GetShownId(), 3);
    EXPECT_EQ(dlg->List()->currentRow(), 0);

    // A new one after deletions gets the next id, and its name counts the list.
    dlg->AddButton()->click();
    // The freed id 0 is not used again; the counter goes on from 5 to 6.
    EXPECT_EQ(dlg->GetShownId(), 6);
    EXPECT_EQ(dlg->GetSatellites().GetSatellites().at(6).GetName(), "Satellite 3");

    // The Delete key in the list deletes too, after the same question.
    dlg->List()->setCurrentRow(2);
    dlg->List()->setFocus();
    QTest::keyClick(dlg->List(), Qt::Key_Delete);
    // Three questions by now: the one answered No, the button's, and this one for the key.
    EXPECT_EQ(boxes.texts.size(), 3u);
    EXPECT_EQ(dlg->GetSatellites().GetSatellites().count(6), 0u);
    ASSERT_EQ(dlg->List()->count(), 2);

    // The last satellite cannot be deleted.
    dlg->List()->setCurrentRow(1);
    dlg->DeleteButton()->click();
    ASSERT_EQ(dlg->List()->count(), 1);
    EXPECT_FALSE(dlg->DeleteButton()->isEnabled());
    // A click on a disabled button does nothing in Qt, so the last satellite stays.
    dlg->DeleteButton()->click();
    EXPECT_EQ(dlg->List()->count(), 1);
}

TEST_F(SatelliteDlgTest, DataTypeCalibrationAndNames)
{
    dlg->DataTypeList()->setCurrentIndex(5);
    // Setting the index from code does not send the box's activated signal, so the handler is
    // called directly. It takes the new type from the box.
    dlg->OnDataTypeChanged();
    EXPECT_EQ(dlg->GetSatellites().GetSatellites().at(0).GetDataType(), 5);

    dlg->DataTypeList()->setCurrentIndex(0);
    dlg->OnDataTypeChanged();
    dlg->CalibrationList()->setCurrentIndex(3); // NOAA KLM
    dlg->OnCalibrationTypeChanged();
    const CSatelliteSettings& s = dlg->GetSatellites().GetSatellites().at(0);
    // The row in the box is not the stored number: row 3 stands for calibration type 19.
    EXPECT_EQ(s.GetCalibrationType(), 19);
    CSatelliteSettings fresh = Satellite("NOAA 19", 0, 55.37);
    fresh.SetCalibrationType(19);
    fresh.SetDefaultCalibrations();
    // Choosing a type also fills in its default calibrations, as many as a new satellite of that
    // type gets. The next check rules out that both are empty.
    EXPECT_EQ(s.GetCalibrations().GetCount(), fresh.GetCalibrations().GetCount());
    EXPECT_GT(s.GetCalibrations().GetCount(), 0);

    Type(dlg->ElementNameEdit(), "NOAA-19");
    Type(dlg->TBUSNameEdit(), "NOAA19");
    EXPECT_EQ(dlg->GetSatellites().GetSatellites().at(0).m_elementSetName, "NOAA-19");
    EXPECT_EQ(dlg->GetSatellites().GetSatellites().at(0).m_tbusName, "NOAA19");
    // Moving to another satellite and back keeps all of it.
    dlg->List()->setCurrentRow(1);
    dlg->List()->setCurrentRow(0);
    EXPECT_EQ(dlg->CalibrationList()->currentText().toStdString(), "NOAA KLM");
    EXPECT_EQ(dlg->ElementNameEdit()->text().toStdString(), "NOAA-19");

    // The calibration editor, when the program has one, edits the shown satellite's array.
    int opened = 0;
    CSatelliteSettingsDlg::SetCalibrationEditor([&opened](CCalibrationArray&, QWidget*) {
        ++opened;
        return false;
    });
    dlg->OnConstants();
    // The editor is shared by the whole class and refers to the local counter, so it must be taken
    // out before the test ends. Without an editor the second call opens nothing and the count
    // stays at 1.
    CSatelliteSettingsDlg::SetCalibrationEditor({});
    dlg->OnConstants();
    EXPECT_EQ(opened, 1);
}

TEST(SatelliteCommand, OkWritesTheDatabaseAndCancelDoesNot)
{
    App();
    namespace fs = std::filesystem;
    const std::string root = testutil::ScratchDir() + "/satellite-command";
    fs::remove_all(root);
    // A home that is there takes the program's locks, as a user's does.
    fs::create_directories(root + "/home");
    // Set before the program starts, so that it works in the scratch home and not in the user's
    // own.
    setenv("HOME", (root + "/home").c_str(), 1);
    Boxes boxes;
    shelltest::TurnQuorvathAutostartOff();
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    ASSERT_TRUE(app->InitInstance({}));
    *app->m_satellites = TwoSatellites();
    RegisterSatelliteCommand(*app);
    CMainFrame* frame = app->GetMainFrame();
    bool enabled = false, checked = false;
    frame->GetCommandState(33009, &enabled, &checked);
    EXPECT_TRUE(enabled);

    // Cancel comes first, while the program still holds the two original satellites; after OK
    // there would be three, and the cancel checks would no longer fit.
    for (bool ok : {false, true}) {
        std::string title;
        // The command blocks until the dialog is closed, so the steps are queued beforehand and
        // run inside the dialog's own event loop.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CSatelliteSettingsDlg*>(QApplication::activeModalWidget());
            // A failure here leaves just the lambda; the title then stays empty and the check
            // after the command fails as well.
            ASSERT_NE(dialog, nullptr);
            title = dialog->windowTitle().toStdString();
            dialog->SwatheEdit()->setText("60");
            emit dialog->SwatheEdit()->editingFinished();
            dialog->AddButton()->click();
            if (ok)
                dialog->accept();
            else
                dialog->reject();
        });
        frame->OnCommand(33009);
        EXPECT_EQ(title, "Satellites");
        // Read into a new array, so the values come from the registry and not from the program's
        // memory.
        CSatelliteSettingsArray stored;
        stored.ReadRegistry(plat::HKEY_LOCAL_MACHINE, kZelkSatellitesKey, true);
        if (!ok) {
            EXPECT_EQ(app->m_satellites->GetSatellites().size(), 2u);
            EXPECT_EQ(app->m_satellites->GetSatellites().at(0).m_swathe, 55.37);
        } else {
            ASSERT_EQ(app->m_satellites->GetSatellites().size(), 3u);
            EXPECT_EQ(app->m_satellites->GetSatellites().at(0).m_swathe, 60.0);
            ASSERT_EQ(stored.GetSatellites().size(), 3u);
            EXPECT_EQ(stored.GetSatellites().at(0).m_swathe, 60.0);
            // Again id 5, although the cancelled round also added a satellite: the id it took was
            // dropped together with the dialog's copy.
            EXPECT_EQ(stored.GetSatellites().at(5).GetName(), "Satellite 3");
        }
    }
    app->ExitInstance();
}
