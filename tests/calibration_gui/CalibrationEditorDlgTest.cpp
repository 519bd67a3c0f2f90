// The calibration editor: PRT edits spreading across a NOAA set's thermal
// planes, and the names and note of its planes.
#include "calibration/HRPTCalibration.h"
#include "calibration/gui/CalibrationEditorDlg.h"
#include "shell/ShellTestApp.h"
#include "views/ImageViewFixture.h"

#include <QComboBox>
#include <QLabel>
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
        c->SetPlaneKind(i < 2 ? kPlaneVisible : kPlaneInfrared);
        source.SetAt(i, std::move(c));
    }
    source.SetAt(5, nullptr);
    CCalibrationEditorDlg d(&source);
    ASSERT_TRUE(d.Create(nullptr));
    ASSERT_GE(d.PlaneBox()->count(), 5);
    d.PlaneBox()->setCurrentIndex(3);
    d.OnPlaneChanged();
    QTableWidget* grid = d.Grid();
    int prtRow = -1;
    for (int r = 0; r < grid->rowCount(); ++r)
        if (grid->item(r, 0) && grid->item(r, 0)->text() == "PRT-1 coefficients:")
            prtRow = r;
    ASSERT_GE(prtRow, 0);
    grid->setItem(prtRow, 1, new QTableWidgetItem("276.5"));
    d.PlaneBox()->setCurrentIndex(0); // switching planes reads the grid
    d.OnPlaneChanged();

    CCalibrationArray edited;
    ASSERT_TRUE(d.GetCalibrations(&edited));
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
    auto linear = DuplicateCalibration(d.Calibrations.Lookup(0));
    ASSERT_NE(linear, nullptr);
    linear->SetPlaneKind(kPlaneNone);
    source.SetAt(1, std::move(linear));
    auto third = std::make_unique<CHRPTKLMCalibration>();
    third->SetChannelIndex(3);
    third->SetPlaneKind(kPlaneInfrared);
    const std::string thirdName = third->GetPlaneKindName();
    source.SetAt(3, std::move(third));
    CCalibrationEditorDlg e(&source);
    ASSERT_TRUE(e.Create(nullptr));
    ASSERT_EQ(e.PlaneBox()->count(), 4);
    EXPECT_EQ(e.PlaneBox()->itemText(1).toStdString(), "2");
    EXPECT_EQ(e.PlaneBox()->itemText(2).toStdString(), "(none)");
    EXPECT_EQ(e.PlaneBox()->itemText(3).toStdString(), thirdName);
    EXPECT_TRUE(e.ImportButton()->isEnabled());
    e.PlaneBox()->setCurrentIndex(1);
    e.OnPlaneChanged();
    EXPECT_FALSE(e.ImportButton()->isEnabled());
    EXPECT_FALSE(e.ExportButton()->isEnabled());
    EXPECT_FALSE(e.Note()->isHidden());
    e.DestroyWindow();
}

} // namespace
