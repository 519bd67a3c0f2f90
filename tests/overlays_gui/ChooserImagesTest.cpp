// The pictures of the feature, symbol and series choosers.
#include "overlays/gui/ChooserImages.h"

#include "common/TestUtil.h"
#include "overlays/gui/FeatureChoosers.h"
#include "overlays/FeatureOverlay.h"
#include "overlays/SeriesOverlay.h"
#include "overlays/gui/SeriesManagerDlg.h"
#include "platform/gui/Dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace {

// Creates the QApplication on the first call and hands back the same one afterwards, so every test
// can begin with App() whichever runs first. Widgets and pixmaps can't be made before it exists.
QApplication* App()
{
    // QApplication keeps referring to argc and argv for as long as it lives, so these are static
    // rather than locals that end with the call.
    static int argc = 1;
    static char name[] = "test_overlays_gui";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Renders the icon and converts it to one fixed pixel format, so that alpha values and raw bytes
// can be compared between pictures.
QImage Picture(const QIcon& icon, QSize size)
{
    return icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Counts only pixels with alpha 255; a partly transparent pixel counts as not drawn.
int OpaquePixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) == 255;
    return n;
}

// Stands in for the open documents. Both the active and the all-documents setter write the same
// string, and the strings are public so a test can set the starting choice directly.
struct FakeDocuments : ISeriesDocuments {
    std::string active, byDefault;
    bool HasActiveDocument() const override { return true; }
    bool IsActiveNavigated() const override { return true; }
    std::string GetActiveSeriesName() const override { return active; }
    void SetActiveSeriesName(const std::string& name) override { active = name; }
    void SetAllSeriesNames(const std::string& name) override { active = name; }
    std::string GetDefaultSeriesName() const override { return byDefault; }
    void SetDefaultSeriesName(const std::string& name) override { byDefault = name; }
    void ReloadSeries() override {}
};

} // namespace

TEST(ChooserImages, EverySymbolRowShowsItsOwnSymbol)
{
    App();
    QComboBox box;
    ASSERT_TRUE(FillMarkerSymbolComboBox(&box, nullptr, false));
    QComboBox lightning;
    ASSERT_TRUE(FillMarkerSymbolComboBox(&lightning, nullptr, true));
    // The lightning symbol joins the other rows here, so the loop and the uniqueness check below
    // cover it too.
    box.addItem(lightning.itemIcon(0), lightning.itemText(0));
    EXPECT_EQ(OpaquePixels(Picture(box.itemIcon(0), {15, 15})), 0) << "(none) draws nothing";
    std::set<QByteArray> seen;
    // Starts at 1 because row 0 is the blank "(none)" picture.
    for (int r = 1; r < box.count(); ++r) {
        const QImage image = Picture(box.itemIcon(r), {15, 15});
        EXPECT_GT(OpaquePixels(image), 4) << box.itemText(r).toStdString();
        EXPECT_LT(OpaquePixels(image), 15 * 15) << "the key colour is see-through";
        // The byte array copies the pixels, so the entry outlives the image of this pass.
        seen.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes())));
    }
    // A set drops duplicates, so two identical pictures would leave it one short of the row count.
    EXPECT_EQ(seen.size(), size_t(box.count() - 1)) << "no two symbols look alike";
    // The lightning chooser begins with the lightning symbol, not "(none)".
    EXPECT_EQ(lightning.itemText(0).toStdString(), "Lightning");
}

TEST(ChooserImages, PlainSeriesBoxListsEveryStoredSeriesByTitle)
{
    App();
    const std::string base = testutil::MakeTempDir("cs");
    for (const char* name : {"beta", "Alpha"}) {
        CSeriesOverlay s;
        ASSERT_TRUE(s.SaveByName(name, base));
    }
    // Listed by its file alone, without being loaded; a folder is no series.
    std::ofstream(CSeriesOverlay::GetFilePath("gamma", base, true, false)) << "no";
    std::filesystem::create_directories(CSeriesOverlay::GetFilePath("folder", base, true, false));
    auto texts = [](const QComboBox& box) {
        std::vector<std::string> t;
        for (int r = 0; r < box.count(); ++r)
            t.push_back(box.itemText(r).toStdString());
        return t;
    };
    QComboBox box;
    // The last flag adds the "(new)" row; the one before it keeps the current selection across the
    // refill.
    ASSERT_TRUE(FillSeriesCombo(&box, base, false, false));
    EXPECT_EQ(texts(box), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    ASSERT_TRUE(FillSeriesCombo(&box, base, false, true));
    EXPECT_EQ(texts(box), (std::vector<std::string>{"(new)", "Alpha", "beta", "gamma"}));

    // The selection survives a refill, found again without regard to case.
    box.setCurrentIndex(2);
    std::filesystem::rename(CSeriesOverlay::GetFilePath("beta", base, true, false),
                            CSeriesOverlay::GetFilePath("BETA", base, true, false));
    ASSERT_TRUE(FillSeriesCombo(&box, base, true, true));
    EXPECT_EQ(box.currentText().toStdString(), "BETA");
    // Without the keep flag the same refill falls back to row 0, "(new)".
    ASSERT_TRUE(FillSeriesCombo(&box, base, false, true));
    EXPECT_EQ(box.currentIndex(), 0);
    EXPECT_FALSE(FillSeriesCombo(nullptr, base, true, true));
}

TEST(ChooserImages, SeriesRowsShowWhichSeriesAreDrawn)
{
    App();
    const std::string base = testutil::MakeTempDir("ci");
    CFeatureOverlay feature;
    ASSERT_TRUE(feature.SaveByName("x", base, nullptr));
    // Saved out of order and in mixed case: the expected rows put "both" before "Charlie", which a
    // plain byte order would not.
    for (const char* name : {"delta", "Alpha", "both", "Charlie"}) {
        CSeriesOverlay s;
        s.m_featureNames = {"x"};
        ASSERT_TRUE(s.SaveByName(name, base));
    }
    // A damaged file is not a series and is left out.
    std::ofstream(CSeriesOverlay::GetFilePath("Broken", base, true, false)) << "no";

    // One pair of chosen names and the rows they must give, each as title and picture number: 0
    // for "(new)", 1 for a series that is neither choice, 2 for the first, 3 for the second and 4
    // for both. Choosing "both" twice therefore gives that row 4, while "alpha" leaves "Alpha" at
    // 1.
    struct Case {
        std::string first, second;
        std::vector<std::pair<std::string, int>> rows;
    };
    const Case cases[] = {
        {"", "", {{"(new)", 0}, {"Alpha", 1}, {"both", 1}, {"Charlie", 1}, {"delta", 1}}},
        {"Alpha", "Charlie", {{"(new)", 0}, {"Alpha", 2}, {"both", 1}, {"Charlie", 3}, {"delta", 1}}},
        {"both", "both", {{"(new)", 0}, {"Alpha", 1}, {"both", 4}, {"Charlie", 1}, {"delta", 1}}},
        {"alpha", "", {{"(new)", 0}, {"Alpha", 1}, {"both", 1}, {"Charlie", 1}, {"delta", 1}}}, // exact names
    };
    for (const Case& c : cases) {
        QComboBox box;
        ASSERT_TRUE(FillSeriesComboEx(&box, base, c.first, c.second, false, true));
        std::vector<std::pair<std::string, int>> rows;
        for (int r = 0; r < box.count(); ++r)
            rows.emplace_back(box.itemText(r).toStdString(), box.itemData(r, kPictureRole).toInt());
        EXPECT_EQ(rows, c.rows) << c.first << " / " << c.second;
    }
    EXPECT_FALSE(FillSeriesComboEx(nullptr, base, "", "", false, true));

    // The manager's rows follow the image's and the program's choices as they change.
    int boxes = 0;
    // Answers Yes to any message box so that none can block the test, and counts them; the count
    // must still be zero at the end.
    plat::SetMessageBoxHook([&](const std::string&, const std::string&, unsigned) {
        ++boxes;
        return int(plat::IDYES);
    });
    // Declared before the dialog, so it is destroyed after the dialog that was given its address.
    FakeDocuments documents;
    documents.active = "Charlie";
    documents.byDefault = "delta";
    CSeriesManagerDlg dlg;
    // The folder and the documents are set before Create(), because the rows are checked straight
    // after it with no refill in between.
    dlg.SetBaseFolder(base);
    dlg.SetDocuments(&documents);
    ASSERT_TRUE(dlg.Create());
    QComboBox* box = dlg.SeriesBox();
    // Looks the row up by title on each call, so it still works if the rows are refilled; -1 means
    // no such row and matches no picture number.
    auto pictureOf = [&](const char* title) {
        const int r = box->findText(title);
        return r < 0 ? -1 : box->itemData(r, kPictureRole).toInt();
    };
    EXPECT_EQ(pictureOf("Charlie"), 2);
    EXPECT_EQ(pictureOf("delta"), 3);
    EXPECT_EQ(dlg.GetCurrentName(), "Charlie");
    // Charlie is current, so it becomes the default as well as the active series: its picture goes
    // from 2 to 4, and delta, no longer the default, from 3 to 1.
    dlg.OnMakeDefault();
    EXPECT_EQ(pictureOf("Charlie"), 4);
    EXPECT_EQ(pictureOf("delta"), 1);
    // The checks above read only the stored number; this one compares the drawn pixels.
    EXPECT_NE(Picture(box->itemIcon(box->findText("Charlie")), {30, 14}),
              Picture(box->itemIcon(box->findText("delta")), {30, 14}));
    dlg.OnCancel();
    // The hook refers to the local counter, so it is removed before the test returns.
    plat::SetMessageBoxHook({});
    EXPECT_EQ(boxes, 0);
}
