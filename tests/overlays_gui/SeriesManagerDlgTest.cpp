// The series manager: the remembered series, its result flags and the
// right-click menus of its two lists.
#include "overlays/gui/SeriesManagerDlg.h"

#include "common/TestUtil.h"
#include "core/Registry.h"
#include "core/gui/StickyDlg.h"
#include "overlays/FeatureOverlay.h"
#include "overlays/SeriesOverlay.h"
#include "platform/base/Registry.h"
#include "platform/gui/Dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <gtest/gtest.h>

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

QAction* Item(QMenu& menu, const std::vector<QString>& path)
{
    QMenu* at = &menu;
    for (size_t i = 0; i < path.size(); ++i) {
        QAction* found = nullptr;
        for (QAction* a : at->actions())
            if (a->text() == path[i])
                found = a;
        if (!found || i + 1 == path.size())
            return found;
        at = found->menu();
        if (!at)
            return nullptr;
    }
    return nullptr;
}

std::vector<std::string> Texts(QListWidget* list)
{
    std::vector<std::string> texts;
    for (int r = 0; r < list->count(); ++r)
        texts.push_back(list->item(r)->text().toStdString());
    return texts;
}

} // namespace

TEST(SeriesManagerDlg, RemembersTheSeriesSetsItsFlagsAndHasListMenus)
{
    App();
    plat::SetMessageBoxHook([](const std::string&, const std::string&, unsigned) { return int(plat::IDYES); });
    const std::string base = testutil::MakeTempDir("sm");
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
        CFeatureOverlay f;
        ASSERT_TRUE(f.SaveByName(name, base, nullptr));
    }
    for (const char* name : {"First", "Second"}) {
        CSeriesOverlay s;
        s.m_featureNames = {"Alpha", "Beta"};
        ASSERT_TRUE(s.SaveByName(name, base));
    }
    // An older release kept the last series beside the other dialogs' values.
    const std::string old = "Second";
    ASSERT_EQ(WriteRegistryString(plat::HKEY_CURRENT_USER, kStickyThingsKey, "Series manager name", &old), 0);

    {
        CSeriesManagerDlg dlg;
        dlg.SetBaseFolder(base);
        ASSERT_TRUE(dlg.Create());
        EXPECT_EQ(dlg.GetCurrentName(), "Second");
        EXPECT_FALSE(dlg.GetSeriesFilesChanged() || dlg.GetDefaultSeriesChanged() || dlg.GetFeaturesChanged());

        // "Selected features" menu: Move greyed where the buttons are.
        dlg.SelectedList()->item(0)->setSelected(true);
        QMenu selected;
        dlg.BuildSelectedMenu(selected);
        ASSERT_NE(Item(selected, {"&Move", "&Up"}), nullptr);
        EXPECT_FALSE(Item(selected, {"&Move", "&Up"})->isEnabled());
        ASSERT_TRUE(Item(selected, {"&Move", "To &bottom"})->isEnabled());
        Item(selected, {"&Move", "To &bottom"})->trigger();
        EXPECT_EQ(Texts(dlg.SelectedList()), (std::vector<std::string>{"Beta", "Alpha"}));
        QMenu again;
        dlg.BuildSelectedMenu(again);
        Item(again, {"&Deselect"})->trigger();
        EXPECT_EQ(Texts(dlg.SelectedList()), (std::vector<std::string>{"Beta"}));

        // "Available features" menu: Select needs a selection.
        dlg.AvailableList()->clearSelection();
        QMenu none;
        dlg.BuildAvailableMenu(none);
        EXPECT_FALSE(Item(none, {"&Select"})->isEnabled());
        ASSERT_GT(dlg.AvailableList()->count(), 0);
        dlg.AvailableList()->item(0)->setSelected(true);
        QMenu available;
        dlg.BuildAvailableMenu(available);
        ASSERT_TRUE(Item(available, {"&Select"})->isEnabled());
        EXPECT_TRUE(Item(available, {"&Edit..."})->isEnabled());
        Item(available, {"&Select"})->trigger();
        EXPECT_EQ(dlg.SelectedList()->count(), 2);

        EXPECT_TRUE(dlg.SaveSeries());
        EXPECT_TRUE(dlg.GetSeriesFilesChanged());
        dlg.SelectSeriesRow(1); // "First"
        EXPECT_EQ(dlg.GetCurrentName(), "First");
        dlg.OnCancel();
    }
    // The old value moved into the window's key, which now names the series last shown.
    plat::HKEY sticky = nullptr;
    ASSERT_EQ(OpenRegistryKey(plat::HKEY_CURRENT_USER, kStickyThingsKey, &sticky, nullptr, false), 0);
    EXPECT_FALSE(RegistryValueExists(&sticky, "Series manager name"));
    plat::RegCloseKey(sticky);
    CSeriesManagerDlg reopened;
    reopened.SetBaseFolder(base);
    ASSERT_TRUE(reopened.Create());
    EXPECT_EQ(reopened.GetCurrentName(), "First");
    plat::SetMessageBoxHook({});
}
