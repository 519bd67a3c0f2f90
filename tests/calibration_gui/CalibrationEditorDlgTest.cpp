// The calibration editor: PRT edits spreading across a NOAA set's thermal
// planes, and the names and note of its planes.
#include "calibration/AHRPTACalibration.h"
#include "calibration/FengYunCalibration.h"
#include "calibration/HRPTCalibration.h"
#include "calibration/LinearCalibration.h"
#include "calibration/gui/APTTemperatureAdjustmentDlg.h"
#include "calibration/gui/CalibrationEditorDlg.h"
#include "common/TestUtil.h"
#include "core/gui/StickyDlg.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageViewFixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <gtest/gtest.h>

namespace {

TEST(CalibrationEditorDlg, PRTEditOfAThermalPlaneReachesEveryPlaneAndCancelKeepsTheSource)
{
    shelltest::App();
    CCalibrationArray source;
    for (int i = 0; i < 5; ++i) {
        auto c = std::make_unique<CHRPTKLMCalibration>();
        c->SetChannelIndex(i);
        // Planes 0 and 1 are visible, 2 to 4 infrared. Only the infrared ones are thermal planes
        // that share the PRT values.
        c->SetPlaneKind(i < 2 ? kPlaneVisible : kPlaneInfrared);
        source.SetAt(i, std::move(c));
    }
    // Adds an entry without a calibration, which the dialog has to cope with when it copies and
    // lists the set.
    source.SetAt(5, nullptr);
    CCalibrationEditorDlg d(&source);
    ASSERT_TRUE(d.Create(nullptr));
    ASSERT_GE(d.PlaneBox()->count(), 5);
    d.PlaneBox()->setCurrentIndex(3);
    d.OnPlaneChanged();
    QTableWidget* grid = d.Grid();
    int prtRow = -1;
    // The row is found by its label, so the test does not depend on the layout of the grid. A cell
    // that was never filled has no item, hence the null check before its text is read.
    for (int r = 0; r < grid->rowCount(); ++r)
        if (grid->item(r, 0) && grid->item(r, 0)->text() == "PRT-1 coefficients:")
            prtRow = r;
    ASSERT_GE(prtRow, 0);
    // The grid takes ownership of the new item. Column 0 holds the label, so column 1 is the first
    // coefficient, prt[0].
    grid->setItem(prtRow, 1, new QTableWidgetItem("276.5"));
    d.PlaneBox()->setCurrentIndex(0); // switching planes reads the grid
    d.OnPlaneChanged();

    CCalibrationArray edited;
    ASSERT_TRUE(d.GetCalibrations(&edited));
    // The edit was made on plane 3 alone; finding 276.5 in planes 2 and 4 as well shows the
    // spreading.
    for (int i = 2; i < 5; ++i) {
        auto* c = dynamic_cast<CBaseAVHRRCalibration*>(edited.Lookup(i));
        ASSERT_NE(c, nullptr);
        EXPECT_FLOAT_EQ(c->GetThermalCoefficients().prt[0], 276.5f) << i;
    }
    // The caller's set changes only when it takes the copy back.
    EXPECT_FLOAT_EQ(dynamic_cast<CBaseAVHRRCalibration*>(source.Lookup(2))->GetThermalCoefficients().prt[0],
                    0.0f);
    d.DestroyWindow();
}

TEST(CalibrationEditorDlg, PlaneNamesAndTheNoteOfAPlaneWithoutConstants)
{
    shelltest::App();
    CCalibrationArray source;
    auto visible = std::make_unique<CHRPTKLMCalibration>();
    visible->SetChannelIndex(0);
    visible->SetPlaneKind(kPlaneVisible);
    source.SetAt(0, std::move(visible));
    CImageDefinition d;
    ivtest::AddInfraredCalibration(d);
    // The calibration belongs to the image definition, so a duplicate is made that can be changed
    // and moved into the source set.
    auto linear = DuplicateCalibration(d.Calibrations.Lookup(0));
    ASSERT_NE(linear, nullptr);
    linear->SetPlaneKind(kPlaneNone);
    source.SetAt(1, std::move(linear));
    auto third = std::make_unique<CHRPTKLMCalibration>();
    third->SetChannelIndex(3);
    third->SetPlaneKind(kPlaneInfrared);
    // The name has to be fetched before the move below, which leaves the pointer empty.
    const std::string thirdName = third->GetPlaneKindName();
    source.SetAt(3, std::move(third));
    CCalibrationEditorDlg e(&source);
    ASSERT_TRUE(e.Create(nullptr));
    // Index 2 was never set but still counts, so that the positions in the box match the plane
    // indices 0 to 3.
    ASSERT_EQ(e.PlaneBox()->count(), 4);
    // A plane of kind kPlaneNone has no name of its own and is listed by its number counted from
    // 1, so index 1 shows "2". The missing plane shows "(none)" instead.
    EXPECT_EQ(e.PlaneBox()->itemText(1).toStdString(), "2");
    EXPECT_EQ(e.PlaneBox()->itemText(2).toStdString(), "(none)");
    EXPECT_EQ(e.PlaneBox()->itemText(3).toStdString(), thirdName);
    EXPECT_TRUE(e.ImportButton()->isEnabled());
    e.PlaneBox()->setCurrentIndex(1);
    e.OnPlaneChanged();
    EXPECT_FALSE(e.ImportButton()->isEnabled());
    EXPECT_FALSE(e.ExportButton()->isEnabled());
    // Asks isHidden and not isVisible, because Qt reports a child as not visible while its window
    // is not shown, whatever the state of the note itself.
    EXPECT_FALSE(e.Note()->isHidden());
    e.DestroyWindow();
}

// Makes one calibration of the given class. Indices 0 and 1 become visible planes and higher ones
// infrared, so a set of four has its thermal planes at 2 and 3.
template <class T>
std::unique_ptr<CCalibration> Channel(int index)
{
    auto c = std::make_unique<T>();
    c->SetChannelIndex(index);
    c->SetPlaneKind(index < 2 ? kPlaneVisible : kPlaneInfrared);
    return c;
}

// An instance for a concrete class has the plain signature that the case table below stores as a
// function pointer.
template <class T>
void FillSet(CCalibrationArray& set)
{
    for (int i = 0; i < 4; ++i)
        set.SetAt(i, Channel<T>(i));
}

// Returns -1 when the shown plane has no PRT row, so callers check the result before they use it
// as a row.
int PRTRow(QTableWidget* grid)
{
    for (int r = 0; r < grid->rowCount(); ++r)
        if (grid->item(r, 0) && grid->item(r, 0)->text() == "PRT-1 coefficients:")
            return r;
    return -1;
}

// A Metop set spreads a thermal plane's PRT values as a NOAA set does; the
// import of the sets with a legacy file offers it beside the calibration file.
TEST(CalibrationEditorDlg, PRTSpreadAndImportFilterFollowTheCalibrationType)
{
    shelltest::App();
    const std::string both = "Calibration files (*.calib)|*.calib|Legacy calibration files (*.ecf)|*.ecf||";
    const std::string calibOnly = "Calibration file (*.calib)|*.calib||";
    struct Case {
        const char* name;
        // A plain function pointer is enough: it takes the FillSet instances as well as the lambda
        // of the linear case, which captures nothing.
        void (*fill)(CCalibrationArray&);
        bool spreads;
        std::string filter;
    } cases[] = {
        {"NOAA KLM", FillSet<CHRPTKLMCalibration>, true, both},
        {"Metop", FillSet<CAHRPTACalibration>, true, both},
        {"Feng Yun", FillSet<CFengYunCalibration>, false, both},
        {"linear", [](CCalibrationArray& set) { set.SetAt(0, std::make_unique<CLinearCalibration>()); }, false,
         calibOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCalibrationArray source;
        c.fill(source);
        CCalibrationEditorDlg d(&source);
        ASSERT_TRUE(d.Create(nullptr));
        std::string offered;
        // Stands in for the file dialog. It notes the filter it was offered and returns false like
        // a cancelled dialog, so the import ends without reading a file.
        d.SetFileChooser([&](bool open, const std::string& filter, std::string*) {
            EXPECT_TRUE(open);
            offered = filter;
            return false;
        });
        d.OnImport();
        EXPECT_EQ(offered, c.filter);
        // Feng Yun keeps its own PRT set, which its channels do not share.
        if (c.spreads) {
            d.PlaneBox()->setCurrentIndex(2);
            d.OnPlaneChanged();
            const int row = PRTRow(d.Grid());
            ASSERT_GE(row, 0);
            d.Grid()->setItem(row, 1, new QTableWidgetItem("276.5"));
            // Leaving plane 2 is what takes the typed text over into the set; without the change
            // the edit would exist only in the grid.
            d.PlaneBox()->setCurrentIndex(0);
            d.OnPlaneChanged();
            CCalibrationArray edited;
            ASSERT_TRUE(d.GetCalibrations(&edited));
            EXPECT_FLOAT_EQ(dynamic_cast<CBaseAVHRRCalibration*>(edited.Lookup(2))->GetThermalCoefficients().prt[0],
                            276.5f);
            EXPECT_FLOAT_EQ(dynamic_cast<CBaseAVHRRCalibration*>(edited.Lookup(3))->GetThermalCoefficients().prt[0],
                            276.5f);
        }
        d.DestroyWindow();
    }
}

// An import that takes only some planes still shows what the shown plane took,
// so confirming does not put the old grid texts back over it.
TEST(CalibrationEditorDlg, APartlyFailedImportIsNotUndoneByTheGrid)
{
    shelltest::App();
    shelltest::BoxRecorder boxes;
    CCalibrationArray source;
    FillSet<CHRPTKLMCalibration>(source);
    CCalibrationArray file;
    FillSet<CHRPTKLMCalibration>(file);
    // The file holds a linear calibration for plane 0 where the editor has a NOAA one, so this
    // plane is refused while plane 2 can still be taken.
    file.SetAt(0, std::make_unique<CLinearCalibration>()); // not the type of plane 0
    // The initialiser sets the first of the 24 values and leaves the others at 0. 281.25 has an
    // exact binary form, so saving and loading need not round it.
    float prt[24] = {281.25f};
    file.Lookup(2)->SetPRTCoefficients(prt);
    const std::string path = testutil::MakeTempDir("editor") + "/partly.calib";
    ASSERT_TRUE(file.SaveToFile(path));

    CCalibrationEditorDlg d(&source);
    ASSERT_TRUE(d.Create(nullptr));
    // Plane 2 has to be the shown one during the import, because its old texts are then in the
    // grid and could overwrite the imported values.
    d.PlaneBox()->setCurrentIndex(2);
    d.OnPlaneChanged();
    d.SetFileChooser([&](bool, const std::string&, std::string* chosen) {
        *chosen = path;
        return true;
    });
    d.OnImport();
    ASSERT_FALSE(boxes.boxes.empty());
    // The mask picks out the icon bits of the message box flags, so the check does not depend on
    // which buttons the box has. A partial import must warn.
    EXPECT_EQ(boxes.boxes.back().flags & 0xF0u, unsigned(plat::MB_ICONEXCLAMATION));
    // Confirming reads the grid into the shown plane. If the import had not refreshed the grid,
    // the old 0 would replace 281.25 here.
    d.OnOK();
    CCalibrationArray edited;
    ASSERT_TRUE(d.GetCalibrations(&edited));
    EXPECT_FLOAT_EQ(dynamic_cast<CBaseAVHRRCalibration*>(edited.Lookup(2))->GetThermalCoefficients().prt[0],
                    281.25f);
}

// The editor remembers its placement only below a key its opener gave it; the
// temperature dialog under its own key while floating windows are remembered.
TEST(CalibrationEditorDlg, PlacementKeysOfBothDialogs)
{
    shelltest::App();
    // Starts from an empty registry, so that settings left by earlier tests cannot influence what
    // the dialogs remember.
    shelltest::ClearRegistry();
    CCalibrationArray source;
    FillSet<CHRPTKLMCalibration>(source);
    const std::string editorKey = std::string(kStickyThingsKey) + "\\Calibration editor";
    for (bool keyed : {false, true}) {
        CCalibrationEditorDlg d(&source);
        if (keyed)
            d.SetStickyKey(plat::HKEY_CURRENT_USER, editorKey);
        ASSERT_TRUE(d.Create(nullptr));
        // The dialog adds its own name to the key it is given, which is why "Calibration editor"
        // appears twice at the end. Without a key it must not remember anything.
        EXPECT_EQ(d.GetStickyKey(), keyed ? editorKey + "\\Calibration editor" : std::string());
        EXPECT_EQ(d.GetRemember(), keyed);
        d.DestroyWindow();
    }
    COstrelApp app;
    for (int floating : {0, 1}) {
        // The setting is in place before the dialog is created. It decides only whether the
        // placement is remembered; the key is the same in both rounds.
        app.m_floatingWindows = floating;
        CAPTTemperatureAdjustmentDlg t;
        t.m_offset = -2.5;
        t.m_unit = CAPTTemperatureAdjustmentDlg::kFahrenheit;
        ASSERT_TRUE(t.Create(nullptr));
        EXPECT_EQ(t.GetStickyKey(), std::string(kStickyThingsKey) + "\\Temperature adjustment");
        EXPECT_EQ(t.GetRemember(), floating != 0);
        // Creating the dialog copies the members into the controls, so the offset and unit set
        // before Create must show up there.
        EXPECT_EQ(t.OffsetEdit()->text().toStdString(), "-2.5");
        EXPECT_EQ(t.UnitList()->currentIndex(), 1);
        t.DestroyWindow();
    }
}

// The offset is taken only as a finite number.
TEST(CalibrationEditorDlg, TemperatureOffsetMustBeANumber)
{
    shelltest::App();
    shelltest::BoxRecorder boxes;
    CAPTTemperatureAdjustmentDlg t;
    ASSERT_TRUE(t.Create(nullptr));
    // "inf" and "nan" are accepted by common number parsers, so the dialog has to test for a
    // finite value as well as for a readable one.
    for (const char* text : {"", "warm", "inf", "nan"}) {
        SCOPED_TRACE(text);
        // Clearing the recorded boxes makes sure that the message found below belongs to this text
        // and not to the one before.
        boxes.boxes.clear();
        t.OffsetEdit()->setText(text);
        EXPECT_FALSE(t.UpdateData(true));
        EXPECT_TRUE(boxes.Saw("Please enter a number."));
    }
    // Spaces around a number are allowed, and a valid entry after several refused ones must still
    // be taken over into the members.
    t.OffsetEdit()->setText(" 3.5 ");
    t.UnitList()->setCurrentIndex(0);
    EXPECT_TRUE(t.UpdateData(true));
    EXPECT_EQ(t.m_offset, 3.5);
    EXPECT_EQ(t.m_unit, 0);
    t.DestroyWindow();
}

} // namespace
