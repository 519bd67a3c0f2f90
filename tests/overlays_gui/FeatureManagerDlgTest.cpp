// The features manager: loading and saving features by name, the point grid's
// edits and commands, and the range-ring list's radius rules.
#include "overlays/gui/FeatureManagerDlg.h"

#include "common/IconProbe.h"
#include "common/TestUtil.h"
#include "controls/ColourControls.h"
#include "controls/ComboBoxes.h"
#include "controls/ProgressDlg.h"
#include "controls/ResourceIcons.h"
#include "core/Registry.h"
#include "overlays/FeatureOverlay.h"
#include "overlays/KMLFile.h"
#include "overlays/SeriesOverlay.h"
#include "overlays/gui/RangeRingsListCtrl.h"
#include "overlays/gui/SeriesManagerDlg.h"
#include "platform/base/Format.h"
#include "platform/base/Registry.h"
#include "platform/gui/Dialog.h"
#include "shell/OstrelApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace feature_manager_dlg_test {

namespace {

QApplication* App()
{
    static int argc = 1;
    static char name[] = "test_overlays_gui";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

struct Boxes {
    Boxes()
    {
        plat::SetMessageBoxHook([this](const std::string& text, const std::string&, unsigned) {
            texts.push_back(text);
            return answer;
        });
    }
    ~Boxes() { plat::SetMessageBoxHook({}); }
    std::vector<std::string> texts;
    int answer = plat::IDYES;
};

CFeaturePoint Point(double lat, double lon, const char* title)
{
    CFeaturePoint p;
    p.m_enabled = true;
    p.m_latitude = lat;
    p.m_longitude = lon;
    p.m_title = title;
    return p;
}

std::string Titles(const CFeatureOverlay& f)
{
    std::string s;
    for (const CFeaturePoint& p : f.m_points)
        s += p.m_title;
    return s;
}

// Empty features of the given names and types in the base folder.
bool StoreFeatures(const std::string& base, const std::vector<std::pair<const char*, int>>& features)
{
    for (const auto& [name, type] : features) {
        CFeatureOverlay f;
        f.m_type = type;
        if (!f.SaveByName(name, base, nullptr))
            return false;
    }
    return true;
}

TEST(FeatureManagerDlg, FeaturesLoadSaveAndSortByTypeAndName)
{
    App();
    Boxes boxes;
    const std::string base = testutil::MakeTempDir("fm");
    ASSERT_TRUE(StoreFeatures(base, {{"b", 1}, {"A", 0}, {"c", 0}}));
    // An older release kept the window's values beside the other dialogs'.
    const std::string sticky = "Software\\Brellin\\Zelk\\Sticky things";
    const std::string old = "c";
    ASSERT_EQ(WriteRegistryString(plat::HKEY_CURRENT_USER, sticky, "Feature manager name", &old), 0);
    CFeatureManagerDlg dlg;
    dlg.SetBaseFolder(base);
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.GetCurrentName(), "c") << "the older value is taken over";
    {
        plat::HKEY key = nullptr;
        ASSERT_EQ(OpenRegistryKey(plat::HKEY_CURRENT_USER, sticky, &key, nullptr, false), 0);
        EXPECT_FALSE(RegistryValueExists(&key, "Feature manager name")) << "and removed from the old place";
        plat::RegCloseKey(key);
    }
    dlg.SelectFeatureRow(1);
    QComboBox* box = dlg.FeatureBox();
    ASSERT_EQ(box->count(), 4);
    EXPECT_EQ(box->itemText(0), "(new)");
    EXPECT_EQ(box->itemText(1), "A");
    EXPECT_EQ(box->itemText(3), "b");
    EXPECT_FALSE(box->itemIcon(0).isNull()) << "(new) has its picture";
    EXPECT_NE(box->itemIcon(1).pixmap(15, 15).toImage(), box->itemIcon(3).pixmap(15, 15).toImage())
        << "a track's row looks unlike a points feature's";
    EXPECT_EQ(box->currentIndex(), 1) << "the first stored feature";
    EXPECT_FALSE(dlg.LineGroup()->isEnabled()) << "Points: no line settings";

    // Track type, new name: a second file, its row among the tracks.
    dlg.TypeBox()->setCurrentIndex(1);
    box->setEditText("Zulu");
    ASSERT_TRUE(dlg.SaveFeature(true));
    EXPECT_TRUE(std::filesystem::exists(CFeatureOverlay::GetFilePath("Zulu", base, true, false)));
    EXPECT_TRUE(std::filesystem::exists(CFeatureOverlay::GetFilePath("A", base, true, false)));
    EXPECT_EQ(box->itemText(4), "Zulu");
    EXPECT_EQ(box->currentIndex(), 4);
    EXPECT_TRUE(dlg.LineGroup()->isEnabled());

    // A change, then another feature: asked with the feature's name; Cancel keeps it.
    dlg.MarkerColour()->SetColour(plat::RGB(1, 2, 3));
    dlg.AppendPoint(Point(1, 2, "x"));
    EXPECT_FALSE(dlg.IsSaved());
    boxes.answer = plat::IDCANCEL;
    dlg.SelectFeatureRow(2);
    EXPECT_EQ(
        boxes.texts.back(),
        "Changes made to the feature \"Zulu\" have not been saved.\n\nDo you want to save the changes now?");
    EXPECT_EQ(dlg.GetCurrentName(), "Zulu");
    boxes.answer = plat::IDNO;
    dlg.SelectFeatureRow(2);
    EXPECT_EQ(dlg.GetCurrentName(), "c");
    EXPECT_TRUE(dlg.Feature().m_points.empty());

    boxes.answer = plat::IDYES;
    dlg.OnRemove();
    EXPECT_FALSE(std::filesystem::exists(CFeatureOverlay::GetFilePath("c", base, true, false)));
    EXPECT_TRUE(dlg.GetFeaturesChanged());
    EXPECT_EQ(box->count(), 4);
    EXPECT_TRUE(dlg.GetCurrentName().empty());
    EXPECT_EQ(dlg.Feature().m_type, 0);
    // After a removal, as after choosing "(new)", the name field waits empty and Save cannot be pressed.
    EXPECT_TRUE(box->currentText().isEmpty());
    EXPECT_FALSE(dlg.SaveButton()->isEnabled());
    dlg.SelectFeatureRow(1);
    ASSERT_FALSE(box->currentText().isEmpty());
    box->setCurrentIndex(0);
    dlg.SelectFeatureRow(0);
    EXPECT_TRUE(box->currentText().isEmpty());
    EXPECT_FALSE(dlg.SaveButton()->isEnabled());
}

// Opening without a feature to show selects no row, so Save waits for a name;
// the feature changes only by an edit: a colour picked (not a drop-down closed
// without one), and not by a typed name, which is the name to save the shown
// feature under even when another feature has it.
TEST(FeatureManagerDlg, OnlyEditsChangeTheShownFeatureAndOpeningSelectsNothingWithoutOne)
{
    App();
    Boxes boxes;
    const std::string base = testutil::MakeTempDir("fmopen");
    {
        CFeatureManagerDlg empty;
        empty.SetBaseFolder(base);
        ASSERT_TRUE(empty.Create());
        EXPECT_EQ(empty.FeatureBox()->currentIndex(), -1);
        EXPECT_TRUE(empty.FeatureBox()->currentText().isEmpty());
        EXPECT_FALSE(empty.SaveButton()->isEnabled());
        empty.OnCancel();
    }
    ASSERT_TRUE(StoreFeatures(base, {{"A", 0}, {"B", 0}, {"Broken", 0}}));
    {
        // Listed, then damaged before it is shown.
        CFeatureManagerDlg broken;
        broken.SetBaseFolder(base);
        broken.SetFeatureName("Broken");
        ASSERT_TRUE(broken.Create());
        ASSERT_EQ(broken.FeatureBox()->currentText(), "Broken");
        testutil::WriteFileBytes(CFeatureOverlay::GetFilePath("Broken", base, true, false), {1, 2});
        broken.TransferToControls();
        ASSERT_EQ(boxes.texts, std::vector<std::string>{"The feature \"Broken\" could not be loaded."});
        EXPECT_EQ(broken.FeatureBox()->currentIndex(), -1);
        EXPECT_TRUE(broken.FeatureBox()->currentText().isEmpty());
        EXPECT_FALSE(broken.SaveButton()->isEnabled());
        broken.OnCancel();
    }
    boxes.texts.clear();

    CFeatureManagerDlg dlg;
    dlg.SetBaseFolder(base);
    dlg.SetFeatureName("A");
    ASSERT_TRUE(dlg.Create());
    ASSERT_EQ(dlg.GetCurrentName(), "A");
    CColourPicker* picker = dlg.MarkerColour();
    dlg.SymbolBox()->setCurrentIndex(1);
    ASSERT_TRUE(picker->isEnabled());
    QTimer::singleShot(0, [picker] {
        ASSERT_NE(picker->DropDown(), nullptr);
        picker->DropDown()->close();
    });
    picker->click();
    EXPECT_TRUE(dlg.IsSaved()) << "closed without a colour";
    EXPECT_FALSE(dlg.SaveButton()->isChecked());
    QTimer::singleShot(0, [picker] {
        ASSERT_NE(picker->DropDown(), nullptr);
        static_cast<QAbstractButton*>(picker->DropDown()->Swatch(4))->click();
    });
    picker->click();
    EXPECT_FALSE(dlg.IsSaved()) << "a colour picked";
    EXPECT_TRUE(dlg.SaveButton()->isChecked());
    const plat::COLORREF picked = picker->GetColour();

    // B typed over A's name and the field left: A stays shown, and Save stores it as B.
    dlg.FeatureBox()->setEditText("B");
    emit dlg.FeatureBox()->lineEdit()->editingFinished();
    EXPECT_EQ(dlg.GetCurrentName(), "A");
    EXPECT_EQ(dlg.FeatureBox()->currentText(), "B");
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    dlg.SaveButton()->click();
    CFeatureOverlay stored;
    ASSERT_TRUE(stored.LoadByName("B", base, nullptr));
    EXPECT_EQ(stored.m_markerColour, picked);
    EXPECT_EQ(dlg.GetCurrentName(), "B");
    dlg.OnCancel();
}

// With its folder gone and not to be made again, removing a feature deletes
// nothing: above all not a file of that name in the current folder.
TEST(FeatureManagerDlg, RemovingWithoutTheFeaturesFolderLeavesOtherFiles)
{
    App();
    Boxes boxes;
    const std::string base = testutil::MakeTempDir("fmgone");
    ASSERT_TRUE(StoreFeatures(base, {{"Gone feature test", 0}}));
    CFeatureManagerDlg dlg;
    dlg.SetBaseFolder(base);
    dlg.SetFeatureName("Gone feature test");
    ASSERT_TRUE(dlg.Create());
    ASSERT_EQ(dlg.GetCurrentName(), "Gone feature test");
    const std::string folder = base + "/Features and series";
    ASSERT_TRUE(std::filesystem::remove_all(folder) > 0);
    testutil::WriteFileBytes(folder, {'x'});
    const std::string stray = std::filesystem::current_path().string() + "/Gone feature test.ftr";
    testutil::WriteFileBytes(stray, {'x'});
    boxes.answer = plat::IDYES;
    dlg.OnRemove();
    EXPECT_TRUE(std::filesystem::exists(stray));
    std::filesystem::remove(stray);
    EXPECT_TRUE(dlg.GetCurrentName().empty());
    EXPECT_EQ(dlg.FeatureBox()->findText("Gone feature test"), -1);
}

// Saving the shown feature on the way to another one may move the rows (a new
// type sorts it elsewhere): the feature the user chose is the one shown.
TEST(FeatureManagerDlg, ChoosingAnotherFeatureAfterSavingAMovedOneShowsTheChosenOne)
{
    App();
    Boxes boxes;
    const std::string base = testutil::MakeTempDir("fmrow");
    ASSERT_TRUE(StoreFeatures(base, {{"A", 0}, {"B", 0}, {"C", 1}}));
    CFeatureManagerDlg dlg;
    dlg.SetBaseFolder(base);
    dlg.SetFeatureName("A");
    ASSERT_TRUE(dlg.Create());
    ASSERT_EQ(dlg.GetCurrentName(), "A");
    ASSERT_EQ(dlg.FeatureBox()->itemText(2), "B");
    dlg.TypeBox()->setCurrentIndex(1);
    dlg.AppendPoint(Point(1, 2, "x"));
    boxes.answer = plat::IDYES;
    dlg.SelectFeatureRow(2);
    EXPECT_EQ(dlg.GetCurrentName(), "B");
    EXPECT_EQ(dlg.FeatureBox()->currentText(), "B");
    CFeatureOverlay saved;
    ASSERT_TRUE(saved.LoadByName("A", base, nullptr));
    EXPECT_EQ(saved.m_type, 1);
}

// "(none)" as the marker greys the marker colour with its caption; an
// unticked "Labels" greys the label settings with their captions and keeps
// their values.
TEST(FeatureManagerDlg, MarkerAndLabelSettingsFollowTheirSwitches)
{
    App();
    Boxes boxes;
    CFeatureManagerDlg dlg;
    dlg.SetBaseFolder(testutil::MakeTempDir("fmstates"));
    ASSERT_TRUE(dlg.Create());
    const auto caption = [](QWidget* beside, const char* text) -> QLabel* {
        for (QLabel* label : beside->parentWidget()->findChildren<QLabel*>())
            if (label->text() == text)
                return label;
        return nullptr;
    };
    QLabel* markerCaption = caption(dlg.MarkerColour(), "Colour:");
    QLabel* fontCaption = caption(dlg.SizeBox(), "Font:");
    QLabel* sizeCaption = caption(dlg.SizeBox(), "Size:");
    ASSERT_NE(markerCaption, nullptr);
    ASSERT_NE(fontCaption, nullptr);
    ASSERT_NE(sizeCaption, nullptr);
    dlg.SymbolBox()->setCurrentIndex(0);
    dlg.UpdateControlStates();
    EXPECT_FALSE(dlg.MarkerColour()->isEnabled());
    EXPECT_FALSE(markerCaption->isEnabled());
    dlg.SymbolBox()->setCurrentIndex(1);
    dlg.UpdateControlStates();
    EXPECT_TRUE(markerCaption->isEnabled());
    dlg.LabelsCheck()->setChecked(true);
    dlg.SizeBox()->setCurrentIndex(3);
    dlg.LabelsCheck()->setChecked(false);
    dlg.UpdateControlStates();
    EXPECT_FALSE(dlg.SizeBox()->isEnabled());
    EXPECT_FALSE(fontCaption->isEnabled());
    EXPECT_FALSE(sizeCaption->isEnabled());
    EXPECT_EQ(dlg.SizeBox()->currentIndex(), 3);
    dlg.LabelsCheck()->setChecked(true);
    dlg.UpdateControlStates();
    EXPECT_TRUE(sizeCaption->isEnabled());

    // Save and Remove show their pictures; the style buttons are pictures that stay pressed.
    EXPECT_TRUE(testutil::SameIcon(dlg.SaveButton()->icon(),
                                   dlg.style()->standardIcon(QStyle::SP_DialogSaveButton, nullptr, &dlg)));
    EXPECT_TRUE(
        testutil::SameIcon(dlg.RemoveButton()->icon(), dlg.style()->standardIcon(QStyle::SP_TrashIcon, nullptr, &dlg)));
    const int styleIcons[3] = {kIconBold, kIconItalic, kIconUnderline};
    for (int i = 0; i < 3; ++i) {
        QPushButton* b = dlg.StyleButtons()[size_t(i)];
        EXPECT_TRUE(testutil::SameIcon(b->icon(), ResourceIcon(styleIcons[i], b))) << i;
        EXPECT_TRUE(b->text().isEmpty()) << i;
    }
    EXPECT_FALSE(testutil::SameIcon(dlg.StyleButtons()[0]->icon(), dlg.StyleButtons()[1]->icon()));
    EXPECT_FALSE(dlg.SaveButton()->isChecked());
    dlg.StyleButtons()[0]->click();
    EXPECT_TRUE(dlg.StyleButtons()[0]->isChecked());
    EXPECT_TRUE(dlg.SaveButton()->isChecked()) << "the change is unsaved";
    // The CSV note has the information icon beside it.
    ASSERT_NE(dlg.NoteIcon(), nullptr);
    const QPixmap info = dlg.NoteIcon()->pixmap();
    EXPECT_FALSE(info.isNull());
    EXPECT_TRUE(testutil::SameIcon(QIcon(info), dlg.style()->standardIcon(QStyle::SP_MessageBoxInformation)));
    boxes.answer = plat::IDNO;
    dlg.OnCancel();
}

// A label font is found in the font list whatever the case it was stored in,
// and is stored back as the list spells it.
TEST(FeatureManagerDlg, LabelFontIsFoundWithoutCase)
{
    App();
    Boxes boxes;
    const std::string base = testutil::MakeTempDir("fmfont");
    CFontComboBox probe;
    ASSERT_TRUE(probe.FillFontList());
    int listed = 1;
    while (listed + 1 < probe.count() && probe.itemText(listed) == probe.itemText(listed).toLower())
        ++listed;
    ASSERT_LT(listed, probe.count()) << "no scalable font installed";
    const std::string family = probe.itemText(listed).toStdString();
    CFeatureOverlay f;
    f.m_labelFont = probe.itemText(listed).toLower().toStdString();
    ASSERT_NE(f.m_labelFont, family);
    ASSERT_TRUE(f.SaveByName("F", base, nullptr));
    CFeatureManagerDlg dlg;
    dlg.SetBaseFolder(base);
    ASSERT_TRUE(dlg.Create());
    dlg.SelectFeatureRow(1);
    EXPECT_EQ(dlg.LabelFontBox()->currentText().toStdString(), family);
    dlg.MarkerColour()->SetColour(plat::RGB(1, 2, 3));
    ASSERT_TRUE(dlg.SaveFeature(false));
    CFeatureOverlay saved;
    ASSERT_TRUE(saved.LoadByName("F", base, nullptr));
    EXPECT_EQ(saved.m_labelFont, family);
}

TEST(FeatureManagerDlg, SeriesAndFeatureNamesStayPlainFileNames)
{
    App();
    Boxes boxes;
    const std::string base = testutil::MakeTempDir("fmname");
    const char* const names[] = {"../../escaped", "sub/name", "..", "back\\slash"};
    {
        CFeatureManagerDlg dlg;
        dlg.SetBaseFolder(base);
        ASSERT_TRUE(dlg.Create());
        for (const char* name : names) {
            SCOPED_TRACE(name);
            boxes.texts.clear();
            dlg.FeatureBox()->setEditText(name);
            dlg.SaveButton()->click();
            EXPECT_FALSE(dlg.SaveButton()->isChecked()) << "nothing unsaved: the refused click leaves no pressed look";
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(boxes.texts[0],
                      std::string("\"") + name +
                          "\" cannot be a feature name: a name is a plain file name, without / or \\.");
            EXPECT_FALSE(std::filesystem::exists(CFeatureOverlay::GetFilePath(name, base, true, false)));
        }
        // Unsaved, a refused save keeps the pressed look.
        dlg.AppendPoint(Point(1, 2, "x"));
        // A new feature without a name is not stored under the placeholder's: with the
        // placeholder in the box Save asks for a name; with nothing in it Save cannot be pressed.
        boxes.texts.clear();
        dlg.FeatureBox()->setCurrentIndex(0);
        ASSERT_EQ(dlg.FeatureBox()->currentText(), "(new)");
        ASSERT_TRUE(dlg.SaveButton()->isEnabled());
        dlg.SaveButton()->click();
        EXPECT_TRUE(dlg.SaveButton()->isChecked());
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], "The feature has no name. Type a name for it in the feature box, then save it.");
        EXPECT_FALSE(std::filesystem::exists(CFeatureOverlay::GetFilePath("(new)", base, true, false)));
        dlg.FeatureBox()->setEditText("  ");
        EXPECT_FALSE(dlg.SaveButton()->isEnabled());
        boxes.texts.clear();
        dlg.FeatureBox()->setEditText(names[0]);
        dlg.SaveButton()->click();
        EXPECT_TRUE(dlg.SaveButton()->isChecked());
        dlg.FeatureBox()->setEditText("Coast 1.5");
        EXPECT_TRUE(dlg.SaveFeature(true));
        EXPECT_TRUE(std::filesystem::exists(CFeatureOverlay::GetFilePath("Coast 1.5", base, true, false)));
        boxes.answer = plat::IDNO;
        dlg.OnCancel();
    }
    {
        CSeriesManagerDlg dlg;
        dlg.SetBaseFolder(base);
        ASSERT_TRUE(dlg.Create());
        for (const char* name : names) {
            SCOPED_TRACE(name);
            boxes.texts.clear();
            dlg.SeriesBox()->setEditText(name);
            dlg.Button("Save")->click();
            EXPECT_FALSE(dlg.Button("Save")->isChecked()) << "nothing unsaved: the refused click leaves no pressed look";
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(boxes.texts[0],
                      std::string("\"") + name +
                          "\" cannot be a series name: a name is a plain file name, without / or \\.");
            EXPECT_FALSE(std::filesystem::exists(CSeriesOverlay::GetFilePath(name, base, true, false)));
        }
        boxes.answer = plat::IDNO;
        dlg.OnCancel();
    }
}

TEST(FeatureManagerDlg, PointGridEditsAndCommands)
{
    App();
    Boxes boxes;
    CFeatureManagerDlg dlg;
    dlg.SetBaseFolder(testutil::MakeTempDir("fmp"));
    ASSERT_TRUE(dlg.Create());
    QTableWidget* grid = dlg.PointGrid();
    ASSERT_TRUE(dlg.AppendPoint(CFeaturePoint()));
    EXPECT_EQ(grid->item(0, 1)->text(), "-");
    EXPECT_EQ(grid->item(0, 0)->checkState(), Qt::Unchecked);
    grid->item(0, 0)->setCheckState(Qt::Checked);
    EXPECT_EQ(
        boxes.texts.back(),
        "At least one of the fields for the point is invalid. Please enter valid data before enabling it.");
    EXPECT_EQ(grid->item(0, 0)->checkState(), Qt::Unchecked);
    grid->item(0, 1)->setText("50");
    grid->item(0, 2)->setText("2");
    grid->item(0, 0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(dlg.Feature().m_points[0].m_enabled);
    EXPECT_EQ(dlg.Feature().m_points[0].m_longitude, -2.0);
    grid->item(0, 1)->setText("95");
    EXPECT_EQ(boxes.texts.back(), "The latitude must be between -90 and 90 degrees North.");
    EXPECT_EQ(grid->item(0, 1)->text(), "50.0000");
    grid->item(0, 2)->setText("400");
    EXPECT_EQ(boxes.texts.back(), "The longitude must be between -360 and 360 degrees West.");

    dlg.Feature().m_points = {Point(0, 0, "a"), Point(0, 0, "b"), Point(0, 0, "c"), Point(0, 0, "d"),
                              Point(0, 0, "e")};
    dlg.RefillPointGrid(-1, {2, 3});
    dlg.OnMovePoints(1);
    EXPECT_EQ(Titles(dlg.Feature()), "abecd");
    EXPECT_EQ(dlg.SelectedPointRows(), (std::vector<int>{3, 4}));
    dlg.RefillPointGrid(-1, {2, 3});
    dlg.OnMovePoints(-1);
    EXPECT_EQ(Titles(dlg.Feature()), "aecbd");
    dlg.RefillPointGrid(-1, {2, 4});
    dlg.OnMovePoints(INT_MIN);
    EXPECT_EQ(Titles(dlg.Feature()), "cdaeb");
    EXPECT_EQ(dlg.SelectedPointRows(), (std::vector<int>{0, 1}));
    dlg.OnDeletePoints();
    EXPECT_EQ(boxes.texts.back(), "Are you sure you want to delete the selected points?");
    EXPECT_EQ(Titles(dlg.Feature()), "aeb");
    // C then V (no Ctrl) in the grid: with one row selected the copy goes above it.
    dlg.RefillPointGrid(-1, {1});
    QKeyEvent c(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier), v(QEvent::KeyPress, Qt::Key_V, Qt::NoModifier);
    QApplication::sendEvent(grid, &c);
    EXPECT_TRUE(dlg.SelectedPointRows().empty()) << "the copied rows are let go";
    dlg.RefillPointGrid(-1, {0});
    QApplication::sendEvent(grid, &v);
    EXPECT_EQ(Titles(dlg.Feature()), "eaeb");
    dlg.RefillPointGrid(-1, {0});
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(grid, &del);
    EXPECT_EQ(Titles(dlg.Feature()), "aeb");

    // Import and export through the dialog's own messages.
    const std::string dir = testutil::MakeTempDir("fmio");
    testutil::WriteFileText(dir + "/none.csv", "nothing here\n");
    EXPECT_EQ(dlg.ImportPoints(dir + "/none.csv"), 0);
    EXPECT_EQ(boxes.texts.back(), "A problem occurred importing points from \"" + dir + "/none.csv\".");
    ASSERT_TRUE(dlg.ExportPoints(dir + "/out.csv"));
    EXPECT_EQ(dlg.ImportPoints(dir + "/out.csv"), 3);
    EXPECT_EQ(boxes.texts.back(), "3 points were imported from \"" + dir + "/out.csv\" successfully.");
    EXPECT_EQ(Titles(dlg.Feature()), "aebaeb");
}

// "Export..." through the user's clicks: the save dialog asks before it
// replaces a file; No leaves the file as it was, Yes replaces it.
TEST(FeatureManagerDlg, ExportAsksBeforeReplacingAFile)
{
    App();
    Boxes boxes;
    CFeatureManagerDlg dlg;
    dlg.SetBaseFolder(testutil::MakeTempDir("fmexport"));
    ASSERT_TRUE(dlg.Create());
    dlg.show();
    QPushButton* exportButton = nullptr;
    for (QPushButton* b : dlg.findChildren<QPushButton*>())
        if (b->text() == "Export...")
            exportButton = b;
    ASSERT_NE(exportButton, nullptr);
    const std::string folder = testutil::MakeTempDir("fmexportout"), path = folder + "/points.csv";
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
        testutil::WriteFileText(path, "kept\n");
        std::vector<std::string> asked;
        bool typed = false;
        QElapsedTimer waited;
        waited.start();
        // Each step answers whatever window waits: the file dialog gets the
        // name and Save (and, once No was answered, Cancel), the question its answer.
        QTimer steps;
        QObject::connect(&steps, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* question = qobject_cast<QMessageBox*>(modal)) {
                asked.push_back(question->text().toStdString());
                QTest::mouseClick(question->button(answer), Qt::LeftButton);
            } else if (auto* files = qobject_cast<QFileDialog*>(modal)) {
                // Still there once answered (No): the user gives up; so does a
                // test whose question never came (a bound against a hang only).
                if (!asked.empty() || waited.elapsed() > 120000)
                    files->reject();
                if (typed)
                    return;
                // The user is in the file's folder and types its name.
                files->setDirectory(QString::fromStdString(folder));
                auto* name = files->findChild<QLineEdit*>("fileNameEdit");
                ASSERT_NE(name, nullptr);
                QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(name, "points.csv");
                typed = true;
                auto* buttons = files->findChild<QDialogButtonBox*>("buttonBox");
                ASSERT_NE(buttons, nullptr);
                QPushButton* save = nullptr;
                for (QAbstractButton* b : buttons->buttons())
                    if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole)
                        save = qobject_cast<QPushButton*>(b);
                ASSERT_NE(save, nullptr);
                // Save opens the question, which waits in an event loop of its
                // own: clicked from outside this step, so that the next one answers it.
                QTimer::singleShot(0, save, [save] { QTest::mouseClick(save, Qt::LeftButton); });
            }
        });
        steps.start(20);
        QTest::mouseClick(exportButton, Qt::LeftButton);
        steps.stop();
        EXPECT_EQ(asked, std::vector<std::string>{"points.csv already exists.\nDo you want to replace it?"});
        const std::string now = testutil::ReadFileText(path);
        if (answer == QMessageBox::No)
            EXPECT_EQ(now, "kept\n");
        else
            EXPECT_EQ(now.rfind("\"Show\"", 0), 0u) << now << (boxes.texts.empty() ? "" : boxes.texts.back());
    }
    dlg.OnCancel();
}

// The action of a menu reached by its item texts ("&Paste", "&Below").
QAction* MenuAction(QMenu& menu, const std::vector<QString>& path)
{
    QMenu* at = &menu;
    for (size_t i = 0; i < path.size(); ++i) {
        QAction* found = nullptr;
        for (QAction* a : at->actions())
            if (a->text() == path[i])
                found = a;
        if (!found)
            return nullptr;
        if (i + 1 == path.size())
            return found;
        at = found->menu();
        if (!at)
            return nullptr;
    }
    return nullptr;
}

// The right-click menus do what their buttons do, above or below the
// selection, and grey what their buttons would refuse.
TEST(FeatureManagerDlg, PointAndRingMenus)
{
    App();
    Boxes boxes;
    CFeatureManagerDlg dlg;
    dlg.SetBaseFolder(testutil::MakeTempDir("fmm"));
    ASSERT_TRUE(dlg.Create());
    dlg.Feature().m_points = {Point(0, 0, "a"), Point(0, 0, "b"), Point(0, 0, "c")};

    auto run = [&](const std::vector<QString>& path) {
        QMenu menu;
        dlg.BuildPointMenu(menu);
        QAction* action = MenuAction(menu, path);
        if (!action)
            return std::string("no item");
        if (!action->isEnabled())
            return std::string("greyed");
        action->trigger();
        return Titles(dlg.Feature());
    };
    // Nothing copied yet: "Paste" is greyed; two rows selected: "Insert point" too.
    dlg.RefillPointGrid(-1, {1});
    EXPECT_EQ(run({"&Paste", "&Below"}), "greyed");
    dlg.RefillPointGrid(-1, {0, 2});
    EXPECT_EQ(run({"&Insert point", "&Above"}), "greyed");
    EXPECT_EQ(run({"Cop&y"}), "abc");
    dlg.RefillPointGrid(-1, {1});
    EXPECT_EQ(run({"&Paste", "&Below"}), "abacc");
    EXPECT_EQ(dlg.SelectedPointRows(), (std::vector<int>{2, 3}));
    dlg.RefillPointGrid(-1, {0});
    EXPECT_EQ(run({"&Paste", "&Above"}), "acabacc");
    dlg.RefillPointGrid(-1, {6});
    EXPECT_EQ(run({"&Move", "&Down"}), "greyed");
    EXPECT_EQ(run({"&Move", "&To top"}), "cacabac");
    dlg.RefillPointGrid(-1, {0});
    // The new point has no title: the titles read as before, one point more.
    EXPECT_EQ(run({"&Insert point", "&Below"}), "cacabac");
    EXPECT_EQ(dlg.Feature().m_points.size(), 8u);
    EXPECT_EQ(dlg.SelectedPointRows(), (std::vector<int>{1}));
    EXPECT_EQ(run({"D&elete..."}), "cacabac");
    EXPECT_EQ(boxes.texts.back(), "Are you sure you want to delete the selected point?");

    // The ring menu: add above or below the selected ring, delete it.
    dlg.RingsCheck()->setChecked(true);
    dlg.RingsCheck()->click();
    dlg.RingsCheck()->click();
    CRangeRingsListCtrl* rings = dlg.RingList();
    ASSERT_NE(rings->GetRingList(), nullptr);
    const size_t before = rings->GetRingList()->size();
    auto ring = [&](const std::vector<QString>& path) {
        QMenu menu;
        dlg.BuildRingMenu(menu);
        QAction* action = MenuAction(menu, path);
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
    };
    ring({"&Add ring", "&Below"});
    ASSERT_EQ(rings->GetRingList()->size(), before + 1);
    rings->selectRow(0);
    ring({"&Add ring", "&Above"});
    ASSERT_EQ(rings->GetRingList()->size(), before + 2);
    rings->selectRow(0);
    ring({"D&elete..."});
    EXPECT_EQ(rings->GetRingList()->size(), before + 1);
}

// "Add ring" with no ring selected puts the ring at the top; after "Delete ring..."
// the row in the deleted ring's place, or the new last row, is selected. A point
// appended or inserted without a position is typed in at once, from its latitude.
TEST(FeatureManagerDlg, NewRingsAndPointsLandWhereTheUserWorks)
{
    App();
    Boxes boxes;
    CFeatureManagerDlg dlg;
    dlg.SetBaseFolder(testutil::MakeTempDir("fmr"));
    ASSERT_TRUE(dlg.Create());
    dlg.show();
    QApplication::processEvents();
    if (!dlg.RingsCheck()->isChecked())
        dlg.RingsCheck()->click();
    CRangeRingsListCtrl* rings = dlg.RingList();
    ASSERT_NE(rings->GetRingList(), nullptr);
    std::vector<CRangeRing>& list = *rings->GetRingList();
    ASSERT_TRUE(list.empty());
    rings->clearSelection();
    dlg.AddRingButton()->click();
    ASSERT_EQ(list.size(), 1u);
    list[0].m_radius = 123;
    rings->clearSelection();
    dlg.AddRingButton()->click();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].m_radius, 123) << "the new ring went to the top";
    EXPECT_EQ(rings->GetSelectedRow(), 0);
    rings->selectRow(0);
    dlg.AddRingButton()->click();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].m_radius, 123) << "with a ring selected the new one follows it";
    EXPECT_EQ(rings->GetSelectedRow(), 1);
    // Deleting the last ring selects the new last one; deleting another keeps its row.
    rings->clearSelection();
    rings->selectRow(2);
    dlg.DeleteRingButton()->click();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(rings->GetSelectedRow(), 1);
    rings->clearSelection();
    rings->selectRow(0);
    dlg.DeleteRingButton()->click();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(rings->GetSelectedRow(), 0);
    EXPECT_TRUE(dlg.DeleteRingButton()->isEnabled());

    QTableWidget* grid = dlg.PointGrid();
    // The in-place editor is a line edit shown over the cell.
    const auto editing = [grid](int row) {
        const QRect cell = grid->visualItemRect(grid->item(row, 1));
        for (QLineEdit* e : grid->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible() && e->geometry().intersects(cell))
                return true;
        return false;
    };
    dlg.AppendPointButton()->click();
    dlg.AppendPointButton()->click();
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_TRUE(editing(1)) << "on the new row's latitude";
    EXPECT_EQ(grid->currentRow(), 1);
    EXPECT_EQ(grid->currentColumn(), 1);
    dlg.RefillPointGrid(-1, {0});
    EXPECT_FALSE(editing(0));
    dlg.InsertPointButton()->click();
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_TRUE(editing(0));
    EXPECT_EQ(grid->currentRow(), 0);
    EXPECT_EQ(grid->currentColumn(), 1);
    dlg.hide();
}

TEST(RangeRingsListCtrl, RadiusBoundsAddAndDelete)
{
    App();
    Boxes boxes;
    std::vector<CRangeRing> rings(3);
    rings[0].m_radius = 10, rings[1].m_radius = 20, rings[2].m_radius = 30;
    CRangeRingsListCtrl list;
    list.InitRingList();
    ASSERT_TRUE(list.SetRingList(&rings));
    ASSERT_EQ(list.rowCount(), 3);
    EXPECT_EQ(list.item(1, 0)->text(), "20");
    struct Case {
        int row;
        const char* text;
        double stored;
        const char* message;
    } cases[] = {
        {1, "11", 11, nullptr},
        {1, "30", 11, "The radius must be between 11 and 29."},
        {1, "wide", 11, "The radius must be between 11 and 29."},
        {0, "0.5", 10, "The radius must be between 1 and 10."},
        {2, "20000", 20000, nullptr},
    };
    for (const Case& c : cases) {
        boxes.texts.clear();
        list.item(c.row, 0)->setText(c.text);
        EXPECT_EQ(rings[size_t(c.row)].m_radius, c.stored) << c.text;
        EXPECT_EQ(list.item(c.row, 0)->text().toStdString(), plat::Format("%.0f", c.stored)) << c.text;
        if (c.message)
            EXPECT_EQ(boxes.texts, std::vector<std::string>{c.message}) << c.text;
        else
            EXPECT_TRUE(boxes.texts.empty()) << c.text;
    }
    // A new ring between 10 and 11 can get no radius.
    EXPECT_EQ(list.AddRing(0, true), 1);
    EXPECT_EQ(list.item(1, 0)->text(), "");
    double lower, upper;
    list.GetRadiusBounds(1, &lower, &upper);
    EXPECT_EQ(lower, 11);
    EXPECT_EQ(upper, 10);
    EXPECT_EQ(list.AddRing(-1, false), 0) << "no selection, before: at the top";
    EXPECT_EQ(rings.size(), 5u);
    boxes.answer = plat::IDNO;
    EXPECT_FALSE(list.DeleteRing(0, true));
    EXPECT_EQ(boxes.texts.back(), "Are you sure you want to delete the selected range ring?");
    boxes.answer = plat::IDYES;
    EXPECT_TRUE(list.DeleteRing(0, true));
    EXPECT_EQ(rings.size(), 4u);
    // An editor's change reaches the ring.
    ASSERT_TRUE(list.GetRowItem(3));
    EXPECT_FALSE(list.GetRowItem(4)) << "no row 4";
    list.GetRowItem(3)->m_styleBox->setCurrentIndex(2);
    plat::NMLISTVIEW nm;
    nm.hdr.code = plat::LVN_ITEMCHANGED;
    nm.iItem = 3;
    nm.iSubItem = 2;
    nm.uChanged = plat::LVIF_TEXT;
    list.WindowProc(plat::WM_NOTIFY, 1, reinterpret_cast<plat::LPARAM>(&nm));
    EXPECT_EQ(rings[3].m_style, 2);
}

// The colour, style and width editors stand 2 pixels in from the sides of
// their cells, 23 pixels high for the colour and 21 for the lists, centred in
// the 27-pixel rows, also after rings are added and columns resized. A control
// without its window refuses to start, add and delete.
TEST(RangeRingsListCtrl, EditorsSitInsideTheirCellsAndTheControlNeedsItsWindow)
{
    App();
    std::vector<CRangeRing> rings(2);
    rings[0].m_radius = 10, rings[1].m_radius = 20;
    CRangeRingsListCtrl list;
    list.resize(420, 200);
    list.show();
    ASSERT_TRUE(list.InitRingList());
    ASSERT_TRUE(list.SetRingList(&rings));
    ASSERT_EQ(list.AddRing(0, true), 1);
    list.horizontalHeader()->resizeSection(0, list.columnWidth(0) + 17);
    QApplication::processEvents();
    for (int row = 0; row < list.rowCount(); ++row) {
        EXPECT_EQ(list.rowHeight(row), 27);
        const std::optional<CRangeRingsListItem> item = list.GetRowItem(row);
        ASSERT_TRUE(item);
        const std::pair<QWidget*, int> editors[] = {
            {item->m_colourPicker, 1}, {item->m_styleBox, 2}, {item->m_widthBox, 3}};
        for (const auto& [editor, column] : editors) {
            const QRect cell = list.visualRect(list.model()->index(row, column));
            const int height = column == 1 ? 23 : 21;
            EXPECT_EQ(editor->geometry(),
                      QRect(cell.left() + 2, cell.top() + (cell.height() - height) / 2, cell.width() - 4, height))
                << "row " << row << " column " << column;
        }
    }

    plat::UnregisterWindow(&list);
    EXPECT_FALSE(list.InitRingList());
    EXPECT_EQ(list.AddRing(-1, true), -1);
    EXPECT_FALSE(list.DeleteRing(0, false));
    EXPECT_EQ(rings.size(), 3u);
    EXPECT_EQ(list.rowCount(), 3);
    plat::RegisterWindow(&list, &list);
    EXPECT_TRUE(list.InitRingList());
}

} // namespace

namespace {

struct FakeHost : IFeatureManagerHost {
    CFeaturePoint GetStationPoint() const override { return Point(56.5, -3.0, "Dundee"); }
    bool GetCursorPosition(double* latitude, double* longitude) const override
    {
        if (!cursor)
            return false;
        *latitude = 10.25, *longitude = 20.5;
        return true;
    }
    bool HasImageView() const override { return view; }
    void CentreImageOn(double latitude, double longitude) override { centred = {latitude, longitude}; }
    void ReloadDefaultSeries(bool onlyIfChanged) override { reloads.push_back(onlyIfChanged); }
    bool cursor = false, view = false;
    std::vector<bool> reloads;
    std::pair<double, double> centred{0, 0};
};

TEST(FeatureManagerDlg, StationCursorAndCentringComeFromTheProgram)
{
    App();
    Boxes boxes;
    {
        CFeatureManagerDlg plain;
        plain.SetBaseFolder(testutil::MakeTempDir("fmh0"));
        ASSERT_TRUE(plain.Create());
        EXPECT_TRUE(plain.CentreButton()->isHidden()) << "nothing to centre without the program";
    }
    FakeHost host;
    CFeatureManagerDlg dlg;
    dlg.SetHost(&host);
    dlg.SetBaseFolder(testutil::MakeTempDir("fmh"));
    ASSERT_TRUE(dlg.Create());
    EXPECT_FALSE(dlg.AppendCursorButton()->isEnabled()) << "no cursor point";
    dlg.OnAppendStation();
    ASSERT_EQ(dlg.Feature().m_points.size(), 1u);
    EXPECT_EQ(dlg.Feature().m_points[0].m_title, "Dundee");
    EXPECT_FALSE(dlg.CentreButton()->isEnabled()) << "opened without an image view";

    host.cursor = host.view = true;
    CFeatureManagerDlg withView;
    withView.SetHost(&host);
    withView.SetBaseFolder(testutil::MakeTempDir("fmh2"));
    ASSERT_TRUE(withView.Create());
    ASSERT_TRUE(withView.AppendCursorButton()->isEnabled());
    withView.OnAppendCursor();
    ASSERT_EQ(withView.Feature().m_points.size(), 1u);
    EXPECT_EQ(withView.Feature().m_points[0].m_latitude, 10.25);
    EXPECT_TRUE(withView.Feature().m_points[0].m_enabled);
    EXPECT_TRUE(withView.CentreButton()->isEnabled()) << "the new row is selected";
    withView.OnCentreImage();
    EXPECT_EQ(host.centred, std::make_pair(10.25, 20.5));

    // Saving and removing redraw the default series at once.
    withView.FeatureBox()->setEditText("Here");
    ASSERT_TRUE(withView.SaveFeature(true));
    EXPECT_EQ(host.reloads, std::vector<bool>{true});
    withView.OnRemove();
    EXPECT_EQ(host.reloads, (std::vector<bool>{true, false}));
}

} // namespace

// A KML import shows how much of the file is read with Cancel beside it;
// Cancel, or the feature's most points, ends the reading, keeps the points
// read before and says so.
TEST(FeatureManagerDlg, KmlImportShowsProgressCancelsAndRefusesPastTheLimit)
{
    App();
    Boxes boxes;
    CFeatureManagerDlg dlg;
    dlg.SetBaseFolder(testutil::MakeTempDir("fmk"));
    ASSERT_TRUE(dlg.Create());
    dlg.Feature().m_points = {Point(1, 2, "a"), Point(3, 4, "b")};
    dlg.RefillPointGrid();
    const std::string dir = testutil::MakeTempDir("fmkml");
    constexpr int kPlacemarks = 5000;
    std::string text = "<kml><Document>\n";
    for (int i = 0; i < kPlacemarks; ++i)
        text += plat::Format("<Placemark><name>P%d</name><Point><coordinates>%d.5,%d.25</coordinates></Point>"
                             "</Placemark>\n",
                             i, i % 180, i % 90);
    testutil::WriteFileText(dir + "/big.kml", text + "</Document></kml>\n");
    const std::string path = dir + "/big.kml";

    // Cancel pressed once the bar has moved, at the 1024th Placemark: the points before it are
    // imported, the window usable again.
    int shown = 0, highest = 0;
    bool cancel = true, windowDisabled = false;
    std::string status;
    CFeatureManagerDlg::SetProgressHook([&](CProgressDlg& progress) {
        ++shown;
        windowDisabled = !dlg.isEnabled();
        status = progress.Status()->text().toStdString();
        QObject::connect(progress.Bar(), &QProgressBar::valueChanged, &progress, [&, bar = progress.Bar()](int v) {
            highest = std::max(highest, v * 100 / bar->maximum());
            if (cancel && v > 0)
                progress.CancelButton()->click();
        });
    });
    EXPECT_EQ(dlg.ImportPoints(path), 1023);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(windowDisabled);
    EXPECT_TRUE(dlg.isEnabled());
    EXPECT_EQ(status, "Importing points from big.kml...");
    EXPECT_GT(highest, 0);
    EXPECT_LT(highest, 50);
    EXPECT_EQ(boxes.texts.back(),
              "1023 points were imported from \"" + path +
                  "\" successfully.\n\nThe import was cancelled; the points read before it "
                  "were kept.");
    EXPECT_EQ(dlg.PointGrid()->rowCount(), 2 + 1023);
    EXPECT_EQ(dlg.PointGrid()->item(2 + 1023 - 1, 3)->text(), "P1022");
    EXPECT_FALSE(dlg.IsSaved());

    // The limit: the points up to it, and the reason the rest were left out.
    const auto twoPoints = [&] {
        dlg.Feature().m_points = {Point(1, 2, "a"), Point(3, 4, "b")};
        dlg.RefillPointGrid();
    };
    twoPoints();
    cancel = false;
    dlg.SetMaxPoints(1 + kPlacemarks);
    EXPECT_EQ(dlg.ImportPoints(path), kPlacemarks - 1);
    EXPECT_EQ(boxes.texts.back(), "4999 points were imported from \"" + path +
                                      "\" successfully.\n\nA feature holds at most 5001 points: the file's "
                                      "points past them were left out.");
    EXPECT_EQ(dlg.PointGrid()->rowCount(), 1 + kPlacemarks);
    EXPECT_EQ(dlg.PointGrid()->item(kPlacemarks, 3)->text(), "P4998");

    // At the limit: every point, and the bar went most of the way.
    twoPoints();
    highest = 0;
    dlg.SetMaxPoints(2 + kPlacemarks);
    EXPECT_EQ(dlg.ImportPoints(path), kPlacemarks);
    EXPECT_EQ(boxes.texts.back(), "5000 points were imported from \"" + path + "\" successfully.");
    EXPECT_GE(highest, 75);
    EXPECT_EQ(dlg.PointGrid()->rowCount(), 2 + kPlacemarks);
    EXPECT_EQ(dlg.PointGrid()->item(2 + kPlacemarks - 1, 3)->text(), "P4999");
    CFeatureManagerDlg::SetProgressHook({});
}

// The bound the big run meets at 100 000 points, lowered: the reading stops
// as soon as it reaches the bound, not at the file's end.
TEST(FeatureManagerDlg, KmlImportStopsReadingAtTheBound)
{
    App();
    Boxes boxes;
    CFeatureManagerDlg dlg;
    EXPECT_EQ(dlg.GetMaxPoints(), CFeatureOverlay::kMaxPointsAfterImport);
    dlg.SetBaseFolder(testutil::MakeTempDir("fmbound"));
    ASSERT_TRUE(dlg.Create());
    const std::string path = testutil::MakeTempDir("fmboundkml") + "/points.kml";
    std::string text = "<kml><Document>\n";
    for (int i = 0; i < 5000; ++i)
        text += plat::Format("<Placemark><Point><coordinates>%d.5,%d.25</coordinates></Point></Placemark>\n",
                             i % 180, i % 90);
    testutil::WriteFileText(path, text + "</Document></kml>\n");
    int highest = 0;
    CFeatureManagerDlg::SetProgressHook([&](CProgressDlg& progress) {
        QObject::connect(
            progress.Bar(), &QProgressBar::valueChanged, &progress,
            [&, bar = progress.Bar()](int v) { highest = std::max(highest, v * 100 / bar->maximum()); });
    });
    dlg.SetMaxPoints(2000);
    EXPECT_EQ(dlg.ImportPoints(path), 2000);
    EXPECT_EQ(boxes.texts.back(), "2000 points were imported from \"" + path +
                                      "\" successfully.\n\nA feature holds at most 2000 points: the file's "
                                      "points past them were left out.");
    // Reported at the 1024th Placemark, stopped at the 2001st of 5000.
    EXPECT_GT(highest, 0);
    EXPECT_LT(highest, 40);
    EXPECT_EQ(dlg.Feature().m_points.size(), 2000u);
    CFeatureManagerDlg::SetProgressHook({});
}

// A KMZ archive is unpacked in the program's temporary folder, documents
// linked from its main one included, and nothing of it stays there.
TEST(FeatureManagerDlg, KmzIsUnpackedInTheProgramsTemporaryFolder)
{
    App();
    Boxes boxes;
    const std::string temp = testutil::MakeTempDir("fmtemp");
    auto app = std::make_unique<COstrelApp>();
    app->m_temporaryPath = temp;
    CFeatureManagerDlg dlg;
    EXPECT_EQ(dlg.GetTemporaryFolder(), temp);
    dlg.SetBaseFolder(testutil::MakeTempDir("fmtempbase"));
    ASSERT_TRUE(dlg.Create());
    const std::string path = testutil::MakeTempDir("fmtempkmz") + "/linked.kmz";
    const std::string point =
        "<Placemark><name>%s</name><Point><coordinates>%d,%d</coordinates></Point></Placemark>";
    testutil::WriteFileBytes(
        path, testutil::ZipArchive(
                  {{"doc.kml", "<kml><Document><NetworkLink><Link><href>a.kml</href></Link></NetworkLink>" +
                                   plat::Format(point.c_str(), "Main", 1, 2) + "</Document></kml>"},
                   {"a.kml",
                    "<kml><Document>" + plat::Format(point.c_str(), "Linked", 3, 4) + "</Document></kml>"}}));
    bool unpackedThere = false;
    CFeatureManagerDlg::SetProgressHook([&](CProgressDlg& progress) {
        QObject::connect(progress.Bar(), &QProgressBar::valueChanged, &progress, [&](int) {
            for (const auto& entry : std::filesystem::directory_iterator(temp))
                unpackedThere = unpackedThere || entry.path().filename().string().rfind("KMZ", 0) == 0;
        });
    });
    EXPECT_EQ(dlg.ImportPoints(path), 2) << boxes.texts.back();
    EXPECT_EQ(Titles(dlg.Feature()), "MainLinked");
    EXPECT_TRUE(unpackedThere);
    EXPECT_TRUE(std::filesystem::is_empty(temp));
    CFeatureManagerDlg::SetProgressHook({});
    app.reset();
    CFeatureManagerDlg withoutProgram;
    EXPECT_EQ(withoutProgram.GetTemporaryFolder(), "");
}

// An archive that links more documents than are read: the points of those
// read come in, and the answer says how many documents were left out.
TEST(FeatureManagerDlg, KmzBeyondTheDocumentBoundSaysHowManyWereLeftOut)
{
    App();
    Boxes boxes;
    CFeatureManagerDlg dlg;
    dlg.SetBaseFolder(testutil::MakeTempDir("fmmany"));
    ASSERT_TRUE(dlg.Create());
    auto document = [](int n, const std::string& links) {
        return "<kml><Document>" + links + "<Placemark><Point><coordinates>" + std::to_string(n % 90) +
               ",1</coordinates></Point></Placemark></Document></kml>";
    };
    const int linked = int(CKMLFile::kMaxDocuments) + 6;
    std::vector<std::pair<std::string, std::string>> entries{{"doc.kml", ""}};
    std::string links;
    for (int i = 1; i <= linked; ++i) {
        entries.emplace_back("l" + std::to_string(i) + ".kml", document(i, ""));
        links += "<NetworkLink><Link><href>l" + std::to_string(i) + ".kml</href></Link></NetworkLink>";
    }
    entries[0].second = document(0, links);
    const std::string path = testutil::MakeTempDir("fmmanykmz") + "/many.kmz";
    testutil::WriteFileBytes(path, testutil::ZipArchive(entries));
    EXPECT_EQ(dlg.ImportPoints(path), int(CKMLFile::kMaxDocuments));
    EXPECT_EQ(boxes.texts.back(),
              plat::Format("%zu points were imported from \"%s\" successfully.\n\nOnly the "
                           "first %zu documents of the archive were read: 7 further linked "
                           "documents were left out.",
                           CKMLFile::kMaxDocuments, path.c_str(), CKMLFile::kMaxDocuments));
    boxes.answer = plat::IDNO;
    dlg.OnCancel();
}

// The import of a very large KML through the window, timed: run by
// scripts/big-kml-import.sh, which writes the file (ZELK_BIG_KML names it).
TEST(FeatureManagerDlg, BigKmlImportAnswersWithinSeconds)
{
    const char* big = std::getenv("ZELK_BIG_KML");
    if (!big)
        GTEST_SKIP() << "ZELK_BIG_KML names no file (scripts/big-kml-import.sh writes one)";
    App();
    Boxes boxes;
    CFeatureManagerDlg dlg;
    dlg.SetBaseFolder(testutil::MakeTempDir("fmbig"));
    ASSERT_TRUE(dlg.Create());
    const std::string path = big;
    int highest = 0;
    double cancelAt = -1; // share of the bar at which Cancel is pressed
    QElapsedTimer clock;
    qint64 cancelledAfter = -1;
    CFeatureManagerDlg::SetProgressHook([&](CProgressDlg& progress) {
        QObject::connect(progress.Bar(), &QProgressBar::valueChanged, &progress, [&, bar = progress.Bar()](int v) {
            highest = std::max(highest, v);
            if (cancelAt >= 0 && v >= cancelAt * bar->maximum() && cancelledAfter < 0) {
                cancelledAfter = clock.elapsed();
                progress.CancelButton()->click();
            }
        });
    });
    auto peakMegabytes = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stol(line.substr(6)) / 1024;
        return 0L;
    };

    // The feature's most points: the reading stops after a small part of the file, with the reason.
    clock.start();
    EXPECT_EQ(dlg.ImportPoints(path), 100000);
    const qint64 refusedAfter = clock.elapsed();
    EXPECT_NE(boxes.texts.back().find("at most 100000 points"), std::string::npos) << boxes.texts.back();
    dlg.Feature().m_points.clear();
    EXPECT_LT(refusedAfter, 10'000);
    std::printf("stopped after %.2f s, bar at %d of 210, peak %ld MB\n", refusedAfter / 1000.0, highest,
                peakMegabytes());

    // With no limit to stop it, Cancel at a tenth of the file ends the import promptly.
    dlg.SetMaxPoints(SIZE_MAX);
    cancelAt = 0.1;
    highest = 0;
    clock.restart();
    EXPECT_GT(dlg.ImportPoints(path), 0);
    const qint64 ended = clock.elapsed();
    EXPECT_NE(boxes.texts.back().find("was cancelled"), std::string::npos) << boxes.texts.back();
    ASSERT_GE(cancelledAfter, 0);
    EXPECT_LT(ended - cancelledAfter, 1'000);
    std::printf("a tenth read in %.2f s, cancelled %.3f s after Cancel, peak %ld MB\n", cancelledAfter / 1000.0,
                (ended - cancelledAfter) / 1000.0, peakMegabytes());
    CFeatureManagerDlg::SetProgressHook({});
}

// The remembered values survive a write and a read under their own key, and the
// older filter values beside the other dialogs' are taken over and removed.
TEST(FeatureManagerDlg, SettingsRoundTripAndTakeOverOlderFilters)
{
    const std::string sticky = "Software\\Brellin\\Zelk\\Sticky things";
    const std::string key = sticky + "\\Feature manager settings test";
    CFeatureManagerDlgSettings written;
    written.m_featureName = "Coast";
    written.m_importPath = "/in";
    written.m_importFilter = 2;
    written.m_exportPath = "/out";
    written.m_exportFilter = 3;
    ASSERT_TRUE(written.WriteRegistry(plat::HKEY_CURRENT_USER, key));
    CFeatureManagerDlgSettings read;
    ASSERT_TRUE(read.ReadRegistry(plat::HKEY_CURRENT_USER, key));
    EXPECT_EQ(read.m_featureName, "Coast");
    EXPECT_EQ(read.m_importPath, "/in");
    EXPECT_EQ(read.m_importFilter, 2);
    EXPECT_EQ(read.m_exportPath, "/out");
    EXPECT_EQ(read.m_exportFilter, 3);

    const uint32_t olderFilter = 4;
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, sticky, "Feature manager export filter", &olderFilter), 0);
    const std::string fresh = sticky + "\\Feature manager settings test 2";
    CFeatureManagerDlgSettings migrated;
    ASSERT_TRUE(migrated.ReadRegistry(plat::HKEY_CURRENT_USER, fresh));
    EXPECT_EQ(migrated.m_exportFilter, 4);
    plat::HKEY old = nullptr;
    ASSERT_EQ(OpenRegistryKey(plat::HKEY_CURRENT_USER, sticky, &old, nullptr, false), 0);
    EXPECT_FALSE(RegistryValueExists(&old, "Feature manager export filter"));
    plat::RegCloseKey(old);
    uint32_t stored = 0;
    ReadRegistryDword(plat::HKEY_CURRENT_USER, fresh, "Export filter", &stored, 0);
    EXPECT_EQ(stored, 4u) << "the taken-over value is kept under the window's own key";
}

}  // namespace feature_manager_dlg_test
}  // namespace
