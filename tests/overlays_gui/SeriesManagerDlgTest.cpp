// The series manager: the remembered series, its result flags and the
// right-click menus of its two lists.
#include "overlays/gui/SeriesManagerDlg.h"

#include "common/TestUtil.h"
#include "core/Registry.h"
#include "core/gui/StickyDlg.h"
#include "overlays/FeatureOverlay.h"
#include "overlays/SeriesOverlay.h"
#include "platform/base/Format.h"
#include "platform/base/Registry.h"
#include "platform/gui/Dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <tuple>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace series_manager_dlg_test {

namespace {

// Qt allows one application object per process, so an existing one is reused and a new one is
// never deleted here. The cast gives null if the existing instance is a plain QCoreApplication.
QApplication* App()
{
    // QApplication keeps a reference to argc and the argv pointer for as long as it lives, so
    // these must be static rather than locals of the call. The name is a writable array because
    // argv takes non-const char pointers.
    static int argc = 1;
    static char name[] = "test_overlays_gui";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Follows captions down through the submenus. They must match exactly, ampersands included. For
// {"&Move", "&Up"} the first pass finds "&Move" and enters its menu, and the second, being the
// last, returns the "&Up" action. A missing caption, an entry without a submenu in mid-path or an
// empty path gives null; of two equal captions the later one wins.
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

// Reads the rows from top to bottom, so comparing the result checks the order of the features as
// well as which ones are there.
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
    // The application object has to exist before the first widget, and the menus below are widgets
    // too.
    App();
    plat::SetMessageBoxHook([](const std::string&, const std::string&, unsigned) { return int(plat::IDYES); });
    const std::string base = testutil::MakeTempDir("sm");
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
        CFeatureOverlay f;
        ASSERT_TRUE(f.SaveByName(name, base, nullptr));
    }
    for (const char* name : {"First", "Second"}) {
        CSeriesOverlay s;
        // Gamma belongs to neither series, so the list of available features has something to
        // offer.
        s.m_featureNames = {"Alpha", "Beta"};
        ASSERT_TRUE(s.SaveByName(name, base));
    }
    // An older release kept the last series beside the other dialogs' values.
    const std::string old = "Second";
    // "Second" is used because a dialog that ignored the old value and showed the first series
    // listed would then fail the check.
    ASSERT_EQ(WriteRegistryString(plat::HKEY_CURRENT_USER, kStickyThingsKey, "Series manager name", &old), 0);

    {
        CSeriesManagerDlg dlg;
        dlg.SetBaseFolder(base);
        ASSERT_TRUE(dlg.Create());
        EXPECT_EQ(dlg.GetCurrentName(), "Second");
        // Filling the lists and moving the old value while the dialog is created must not count as
        // a change by the user.
        EXPECT_FALSE(dlg.GetSeriesFilesChanged() || dlg.GetDefaultSeriesChanged() || dlg.GetFeaturesChanged());

        // "Selected features" menu: Move greyed where the buttons are.
        dlg.SelectedList()->item(0)->setSelected(true);
        QMenu selected;
        // The menu takes its enabled states from the selection at the time it is built, which is
        // why a fresh QMenu is filled after each change below. Row 0 is at the top already, so Up
        // is off while To bottom is on.
        dlg.BuildSelectedMenu(selected);
        ASSERT_NE(Item(selected, {"&Move", "&Up"}), nullptr);
        EXPECT_FALSE(Item(selected, {"&Move", "&Up"})->isEnabled());
        ASSERT_TRUE(Item(selected, {"&Move", "To &bottom"})->isEnabled());
        Item(selected, {"&Move", "To &bottom"})->trigger();
        EXPECT_EQ(Texts(dlg.SelectedList()), (std::vector<std::string>{"Beta", "Alpha"}));
        QMenu again;
        dlg.BuildSelectedMenu(again);
        // Alpha is still selected after its move to row 1, so Deselect takes out Alpha and leaves
        // Beta without any new selection being made.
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
        // Beta was left alone in the list, and the one feature just selected makes two.
        EXPECT_EQ(dlg.SelectedList()->count(), 2);

        EXPECT_TRUE(dlg.SaveSeries());
        EXPECT_TRUE(dlg.GetSeriesFilesChanged());
        // Row 0 of the box is the "(new)" entry, so the saved series start at row 1.
        dlg.SelectSeriesRow(1); // "First"
        EXPECT_EQ(dlg.GetCurrentName(), "First");
        dlg.OnCancel();
    }
    // The old value moved into the window's key, which now names the series last shown.
    plat::HKEY sticky = nullptr;
    // The dialog has gone out of scope by now, so the registry is read after everything it writes
    // on cancelling or being destroyed.
    ASSERT_EQ(OpenRegistryKey(plat::HKEY_CURRENT_USER, kStickyThingsKey, &sticky, nullptr, false), 0);
    EXPECT_FALSE(RegistryValueExists(&sticky, "Series manager name"));
    plat::RegCloseKey(sticky);
    // A second dialog gets no series name from the test, so showing "First" proves that the name
    // came back from the registry.
    CSeriesManagerDlg reopened;
    reopened.SetBaseFolder(base);
    ASSERT_TRUE(reopened.Create());
    EXPECT_EQ(reopened.GetCurrentName(), "First");
    plat::SetMessageBoxHook({});
}

namespace {

// The open images: the active one and others, each navigated or not, each with its series.
struct FakeDocuments : ISeriesDocuments {
    // An empty series name means that the image draws the default series; that is what resetting
    // leaves behind.
    struct Doc {
        bool navigated = true;
        std::string series;
    };
    bool hasActive = true;
    Doc active;
    std::vector<Doc> others;
    std::string byDefault;
    // Counts the requests only; the tests check that applying asks for a redraw, not what is
    // drawn.
    int reloads = 0;

    bool HasActiveDocument() const override { return hasActive; }
    bool IsActiveNavigated() const override { return active.navigated; }
    std::string GetActiveSeriesName() const override { return active.series; }
    void SetActiveSeriesName(const std::string& name) override { active.series = name; }
    // Covers the active image as well as the others and passes over images that are not navigated.
    // SetActiveSeriesName has no such check, so the dialog itself must hold back for an active
    // image without navigation.
    void SetAllSeriesNames(const std::string& name) override
    {
        for (Doc* d : All())
            if (d->navigated)
                d->series = name;
    }
    std::string GetDefaultSeriesName() const override { return byDefault; }
    void SetDefaultSeriesName(const std::string& name) override { byDefault = name; }
    void ReloadSeries() override { ++reloads; }
    // The pointers lead into this object and into the vector of others, so they hold only until
    // that vector is changed. The list is built anew on each call for that reason.
    std::vector<Doc*> All()
    {
        std::vector<Doc*> all{&active};
        for (Doc& d : others)
            all.push_back(&d);
        return all;
    }
};

// Features and series in a folder of their own, with the message boxes answered as asked.
struct SeriesFixture {
    // Failures are reported with EXPECT because the ASSERT macros return from the function, which
    // a constructor does not allow. The features are saved before the series that name them.
    SeriesFixture(const std::vector<std::string>& features,
                  const std::vector<std::pair<std::string, std::vector<std::string>>>& series)
    {
        App();
        base = testutil::MakeTempDir("smx");
        for (const std::string& name : features) {
            CFeatureOverlay f;
            EXPECT_TRUE(f.SaveByName(name, base, nullptr));
        }
        for (const auto& [name, names] : series) {
            CSeriesOverlay s;
            s.m_featureNames = names;
            EXPECT_TRUE(s.SaveByName(name, base));
        }
        // The hook refers to this fixture and reads the answer at the time of each box, so a test
        // can change it between two clicks. A fixture declared before the dialog is destroyed
        // after it, and so is still there for a question asked late.
        plat::SetMessageBoxHook([this](const std::string& text, const std::string&, unsigned) {
            boxes.push_back(text);
            return answer;
        });
        // No series remembered from an earlier test: the first one listed shows.
        const std::string none;
        WriteRegistryString(plat::HKEY_CURRENT_USER, CSeriesManagerDlg::SettingsKey(), "Series name", &none);
    }
    // The hook holds a pointer to this object and must not outlast it.
    ~SeriesFixture() { plat::SetMessageBoxHook({}); }
    // Loads the series from its file into a new object, so the result shows what was saved and not
    // what the dialog has in its lists.
    std::vector<std::string> SavedNames(const std::string& name) const
    {
        CSeriesOverlay s;
        bool changed = false;
        EXPECT_TRUE(s.LoadByName(name, base, true, &changed));
        return s.m_featureNames;
    }

    std::string base;
    std::vector<std::string> boxes;
    int answer = plat::IDYES;
};

} // namespace

// Apply and Reset, for the active image and for all: each enabled only where it
// changes something, and all of them touch navigated images only.
TEST(SeriesManagerDlg, ApplyAndResetFollowTheOpenImages)
{
    SeriesFixture fx({"Alpha", "Beta"}, {{"First", {"Alpha"}}, {"Second", {"Alpha", "Beta"}}});
    FakeDocuments docs;
    // One navigated image with a series of its own and one without navigation, to tell apart what
    // the buttons for all images may touch.
    docs.others = {{true, "Second"}, {false, ""}};
    CSeriesManagerDlg dlg;
    dlg.SetBaseFolder(fx.base);
    // The dialog works on the test's own object, which is declared first and therefore outlives
    // it.
    dlg.SetDocuments(&docs);
    ASSERT_TRUE(dlg.Create());
    ASSERT_EQ(dlg.GetCurrentName(), "First");
    auto enabled = [&](const char* name) { return dlg.Button(name)->isEnabled(); };
    EXPECT_TRUE(enabled("Apply active"));
    EXPECT_TRUE(enabled("Apply all"));
    EXPECT_FALSE(enabled("Reset active")) << "the active image draws the default series";
    // The other navigated image has "Second", yet this button is expected off: its state goes by
    // the series of the active image, not by those of the others.
    EXPECT_FALSE(enabled("Reset all"));

    // The click runs the handler before it returns, and the handler also refreshes the buttons, so
    // the check below needs no call to UpdateControlStates.
    dlg.Button("Apply active")->click();
    EXPECT_EQ(docs.active.series, "First");
    EXPECT_GT(docs.reloads, 0);
    EXPECT_FALSE(enabled("Apply active")) << "the image draws that series already";
    docs.active.series = "FIRST";
    // The test changed the fake document behind the dialog's back, so the dialog has to be told to
    // look again.
    dlg.UpdateControlStates();
    EXPECT_FALSE(enabled("Apply active")) << "names are compared without regard to case";
    docs.active = {false, ""};
    dlg.UpdateControlStates();
    EXPECT_FALSE(enabled("Apply active")) << "an image without navigation draws no series";
    // Calling the handler directly gets past the disabled button. The fake would accept the name,
    // so the empty result shows that the handler checks navigation itself.
    dlg.OnApplyActive(false);
    EXPECT_EQ(docs.active.series, "");

    docs.active = {true, ""};
    // A disabled button ignores click(), and the states were last refreshed with an active image
    // that was not navigated. The click therefore relies on Apply all staying enabled in that
    // case, for the sake of the other image.
    dlg.Button("Apply all")->click();
    EXPECT_EQ(docs.active.series, "First");
    EXPECT_EQ(docs.others[0].series, "First");
    EXPECT_EQ(docs.others[1].series, "") << "not navigated";

    EXPECT_TRUE(enabled("Reset active"));
    EXPECT_TRUE(enabled("Reset all"));
    dlg.Button("Reset active")->click();
    EXPECT_EQ(docs.active.series, "");
    EXPECT_EQ(docs.others[0].series, "First");
    // The other image still has "First", but with the active one back on the default the button
    // goes off again.
    EXPECT_FALSE(enabled("Reset all"));
    docs.active.series = "Second";
    docs.others[1].series = "Kept";
    // Giving the active image a series again is what turns Reset all back on; without this refresh
    // the click would do nothing.
    dlg.UpdateControlStates();
    dlg.Button("Reset all")->click();
    EXPECT_EQ(docs.active.series, "");
    EXPECT_EQ(docs.others[0].series, "");
    EXPECT_EQ(docs.others[1].series, "Kept");

    // Without an active image nothing is applied to all.
    docs.hasActive = false;
    dlg.UpdateControlStates();
    EXPECT_FALSE(enabled("Apply all"));
    // The navigated image was just reset, so a handler that went ahead would leave "First" there
    // and fail the next check.
    dlg.OnApplyAll(false);
    EXPECT_EQ(docs.others[0].series, "");
    // The series in the dialog was never edited, so none of these steps had cause to ask about
    // saving.
    EXPECT_TRUE(fx.boxes.empty());
}

// Applying needs the series saved: No applies nothing, Yes saves and applies.
// Resetting and opening the features manager ask too, but let No go on.
TEST(SeriesManagerDlg, UnsavedChangesAreAskedAboutFirst)
{
    SeriesFixture fx({"Alpha", "Beta"}, {{"First", {"Alpha"}}});
    FakeDocuments docs;
    docs.others = {{true, ""}};
    CSeriesManagerDlg dlg;
    dlg.SetBaseFolder(fx.base);
    dlg.SetDocuments(&docs);
    ASSERT_TRUE(dlg.Create());
    const std::string question =
        "Changes made to the current series have not been saved.\n\nDo you want to save the changes now?";
    // Selects whatever is available, which is Beta as long as the series is back to Alpha alone.
    // The ASSERT leaves only this lambda; the test itself carries on after a failure.
    auto change = [&] {
        dlg.AvailableList()->clearSelection();
        for (int r = 0; r < dlg.AvailableList()->count(); ++r)
            dlg.AvailableList()->item(r)->setSelected(true);
        dlg.Button("Select")->click();
        ASSERT_FALSE(dlg.IsClean());
    };
    for (const char* apply : {"Apply active", "Apply all"}) {
        SCOPED_TRACE(apply);
        change();
        fx.boxes.clear();
        fx.answer = plat::IDNO;
        dlg.Button(apply)->click();
        // Comparing the whole vector checks the wording and also that the question came exactly
        // once.
        ASSERT_EQ(fx.boxes, std::vector<std::string>{question});
        EXPECT_EQ(docs.active.series, "") << "No applies nothing";
        EXPECT_EQ(docs.others[0].series, "");
        // Deselect what was added: the file is as it was.
        dlg.SelectedList()->clearSelection();
        // Selected features are appended, so Beta is at row 1. Taking it out makes it available
        // again for the next call to change().
        dlg.SelectedList()->item(1)->setSelected(true);
        dlg.Button("Deselect")->click();
    }
    change();
    fx.answer = plat::IDYES;
    dlg.Button("Apply active")->click();
    EXPECT_TRUE(dlg.IsClean());
    EXPECT_EQ(fx.SavedNames("First"), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(docs.active.series, "First");

    // Reset: No goes on without saving.
    dlg.SelectedList()->clearSelection();
    dlg.SelectedList()->item(1)->setSelected(true);
    // The same two features in another order, Beta before Alpha, already count as an unsaved
    // change. The file checked below must still have the old order.
    dlg.Button("Up")->click();
    ASSERT_FALSE(dlg.IsClean());
    fx.boxes.clear();
    fx.answer = plat::IDNO;
    dlg.Button("Reset active")->click();
    EXPECT_EQ(fx.boxes, std::vector<std::string>{question});
    EXPECT_EQ(docs.active.series, "");
    EXPECT_EQ(fx.SavedNames("First"), (std::vector<std::string>{"Alpha", "Beta"}));

    // The features manager: Cancel keeps the dialog where it is and opens nothing.
    fx.boxes.clear();
    fx.answer = plat::IDCANCEL;
    dlg.Button("Features manager...")->click();
    EXPECT_EQ(fx.boxes, std::vector<std::string>{question});
    EXPECT_FALSE(dlg.IsClean());
    // The reordered series is still unsaved, so the answer must be No before closing, or the close
    // could save it or be cancelled.
    fx.answer = plat::IDNO;
    dlg.OnCancel();
}

// Moves keep the moved rows selected; Remove deletes the file and leaves a new series.
TEST(SeriesManagerDlg, MovesAndRemove)
{
    SeriesFixture fx({"A", "B", "C", "D"}, {{"Letters", {"A", "B", "C", "D"}}});
    CSeriesManagerDlg dlg;
    dlg.SetBaseFolder(fx.base);
    ASSERT_TRUE(dlg.Create());
    auto selectRows = [&](std::vector<int> rows) {
        dlg.SelectedList()->clearSelection();
        for (int r : rows)
            dlg.SelectedList()->item(r)->setSelected(true);
    };
    // Collects the rows from top to bottom, so the result is ascending whatever order they were
    // selected in.
    auto selected = [&] {
        std::vector<int> rows;
        for (int r = 0; r < dlg.SelectedList()->count(); ++r)
            if (dlg.SelectedList()->item(r)->isSelected())
                rows.push_back(r);
        return rows;
    };
    // Each case gives the rows to select, the expected order and the rows selected afterwards.
    // Down with rows 1 and 2 carries B and C past D, giving A, D, B, C with rows 2 and 3 selected.
    // To top with rows 1 and 3 puts B and D first in their old order, ahead of A and C.
    const struct {
        const char* button;
        std::vector<int> rows;
        std::vector<std::string> order;
        std::vector<int> after;
    } moves[] = {
        {"Down", {1, 2}, {"A", "D", "B", "C"}, {2, 3}},
        {"Up", {1, 2}, {"B", "C", "A", "D"}, {0, 1}},
        {"To top", {1, 3}, {"B", "D", "A", "C"}, {0, 1}},
        {"To bottom", {0, 2}, {"B", "D", "A", "C"}, {2, 3}},
    };
    // Back to the series as saved, dropping the last move.
    auto reload = [&] {
        fx.answer = plat::IDNO;
        // Choosing the series already shown reads it from its file again; with No as the answer
        // the moved rows are dropped, not saved.
        dlg.SelectSeriesRow(dlg.SeriesBox()->findText("Letters"));
        // Yes is put back because Remove, at the end of the test, asks before it deletes.
        fx.answer = plat::IDYES;
        ASSERT_EQ(Texts(dlg.SelectedList()), (std::vector<std::string>{"A", "B", "C", "D"}));
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.button);
        reload();
        selectRows(m.rows);
        dlg.Button(m.button)->click();
        EXPECT_EQ(Texts(dlg.SelectedList()), m.order);
        EXPECT_EQ(selected(), m.after);
        EXPECT_FALSE(dlg.IsClean());
    }
    // A move towards an edge the selection touches is impossible.
    reload();
    // Row 3 is the last one, and that alone rules out both moves, although row 1 still has room
    // below it. Rows 0 and 2 show the same at the top.
    selectRows({1, 3});
    EXPECT_FALSE(dlg.Button("Down")->isEnabled());
    EXPECT_FALSE(dlg.Button("To bottom")->isEnabled());
    selectRows({0, 2});
    EXPECT_FALSE(dlg.Button("Up")->isEnabled());
    EXPECT_FALSE(dlg.Button("To top")->isEnabled());

    // The path is worked out while the series still exists, so the same file can be looked for
    // before and after Remove.
    const std::string file = CSeriesOverlay::GetFilePath("Letters", fx.base, true, false);
    ASSERT_TRUE(std::filesystem::exists(file));
    dlg.Button("Remove")->click();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(dlg.SeriesBox()->findText("Letters"), -1);
    EXPECT_EQ(dlg.GetCurrentName(), "");
    EXPECT_EQ(dlg.SelectedList()->count(), 0);
    // The empty new series left behind has nothing to save, and with no file behind it Remove is
    // off as well.
    EXPECT_TRUE(dlg.IsClean());
    EXPECT_TRUE(dlg.GetSeriesFilesChanged());
    EXPECT_FALSE(dlg.Button("Remove")->isEnabled());
}

// Selecting features brings the appended rows into view at the end of the list.
TEST(SeriesManagerDlg, SelectedFeaturesComeIntoView)
{
    std::vector<std::string> names, inSeries;
    // Two digits keep the names in number order when sorted as text. The series takes F00 to F38,
    // which leaves F39 as the single available feature.
    for (int i = 0; i < 40; ++i)
        names.push_back(plat::Format("F%02d", i));
    inSeries.assign(names.begin(), names.begin() + 39);
    SeriesFixture fx(names, {{"Many", inSeries}});
    CSeriesManagerDlg dlg;
    dlg.SetBaseFolder(fx.base);
    ASSERT_TRUE(dlg.Create());
    dlg.resize(500, 400);
    dlg.show();
    // Positions and scrolling mean something only once the window is laid out, so the pending
    // events are handled before anything is measured.
    QApplication::processEvents();
    QListWidget* list = dlg.SelectedList();
    // Starting from the top, the appended row can come into view only if the dialog scrolls to it.
    list->scrollToTop();
    ASSERT_EQ(dlg.AvailableList()->count(), 1);
    dlg.AvailableList()->item(0)->setSelected(true);
    dlg.Button("Select")->click();
    QApplication::processEvents();
    ASSERT_EQ(list->count(), 40);
    // Part of the row is enough here; the moves below must bring the whole row into view.
    EXPECT_TRUE(list->viewport()->rect().intersects(list->visualItemRect(list->item(39))));

    // A row moved past the edge of the view is scrolled into it.
    using Hint = QAbstractItemView::ScrollHint;
    // Row 20 is first placed right at the edge it will cross: at the bottom before it goes down to
    // 21, at the top before it goes up to 19. Its target then lies just outside the view. The
    // second pass works on the reordered list, which does not matter because rows are picked by
    // position.
    for (const auto& [button, from, to, edge] :
         {std::tuple{"Down", 20, 21, Hint::PositionAtBottom}, std::tuple{"Up", 20, 19, Hint::PositionAtTop}}) {
        SCOPED_TRACE(button);
        list->clearSelection();
        list->item(from)->setSelected(true);
        list->scrollToItem(list->item(from), edge);
        QApplication::processEvents();
        dlg.Button(button)->click();
        QApplication::processEvents();
        ASSERT_TRUE(list->item(to)->isSelected());
        EXPECT_TRUE(list->viewport()->rect().contains(list->visualItemRect(list->item(to))));
    }
    fx.answer = plat::IDNO;
    dlg.OnCancel();
}

// Opened for a named series, the dialog keeps its placement under its opener's
// key, always; otherwise under its own name, as the application says.
TEST(SeriesManagerDlg, PlacementForAGivenSeries)
{
    SeriesFixture fx({"Alpha"}, {{"First", {"Alpha"}}, {"Second", {"Alpha"}}});
    // Turned off so that the two dialogs differ: the one with a given series must remember its
    // placement all the same, the other must follow the setting.
    const uint32_t off = 0;
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kStickyThingsKey, "Floating windows", &off), 0);
    {
        CSeriesManagerDlg dlg;
        dlg.SetBaseFolder(fx.base);
        dlg.SetStickyKey(plat::HKEY_CURRENT_USER, std::string(kStickyThingsKey) + "\\Opener");
        // Key and name are both set before Create. "Second" is not the first series listed, so
        // showing it proves that the given name was used.
        dlg.SetSeriesName("Second");
        ASSERT_TRUE(dlg.Create());
        EXPECT_EQ(dlg.GetCurrentName(), "Second");
        // The dialog adds its own name below the opener's key, so the two do not share values.
        EXPECT_EQ(dlg.GetStickyKey(), std::string(kStickyThingsKey) + "\\Opener\\Series manager");
        EXPECT_TRUE(dlg.GetRemember());
        dlg.OnCancel();
    }
    {
        CSeriesManagerDlg dlg;
        dlg.SetBaseFolder(fx.base);
        ASSERT_TRUE(dlg.Create());
        EXPECT_EQ(dlg.GetStickyKey(), std::string(kStickyThingsKey) + "\\Series manager");
        EXPECT_FALSE(dlg.GetRemember());
        dlg.OnCancel();
    }
    const uint32_t on = 1;
    // The registry value outlasts this test, so it is left on for the tests that follow.
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kStickyThingsKey, "Floating windows", &on), 0);
}

// Through the user's clicks and keys: a typed name is the series' name
// throughout, so "Coast.ser" keeps a file of its own beside "Coast" and Remove
// deletes that file only; "(new)" names no series and is never saved as one.
TEST(SeriesManagerDlg, TypedNamesAreKeptAndRemovedAsTyped)
{
    SeriesFixture fx({"Alpha", "Beta"}, {{"Coast", {"Alpha"}}});
    CSeriesManagerDlg dlg;
    dlg.SetBaseFolder(fx.base);
    ASSERT_TRUE(dlg.Create());
    dlg.show();
    ASSERT_EQ(dlg.GetCurrentName(), "Coast");
    EXPECT_FALSE(dlg.Button("Save")->icon().isNull());
    EXPECT_FALSE(dlg.Button("Remove")->icon().isNull());
    QLineEdit* edit = dlg.SeriesBox()->lineEdit();
    ASSERT_NE(edit, nullptr);
    // Ctrl+A selects the old text first, so the typed characters replace it instead of being added
    // to it.
    auto type = [&](const char* text) {
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, text);
    };
    // Goes through real mouse events, so a disabled button ignores it just as it would for a user.
    auto click = [&](const char* button) { QTest::mouseClick(dlg.Button(button), Qt::LeftButton); };
    auto listed = [&] {
        std::vector<std::string> names;
        for (int i = 0; i < dlg.SeriesBox()->count(); ++i)
            names.push_back(dlg.SeriesBox()->itemText(i).toStdString());
        return names;
    };
    const std::string coast = CSeriesOverlay::GetFilePath("Coast", fx.base, true, false);
    const std::string typed = CSeriesOverlay::GetFilePath("Coast.ser", fx.base, true, false);

    // Beta is the one feature not in "Coast"; selecting it gives the series an unsaved change.
    dlg.AvailableList()->item(0)->setSelected(true);
    click("Select");
    // Cancel to the question stays with the changed series.
    fx.answer = plat::IDCANCEL;
    // The Up key would move the box to "(new)" and so leave the changed series, which raises the
    // question. Cancel has to put the name back as well as keep the change.
    QTest::keyClick(dlg.SeriesBox(), Qt::Key_Up);
    EXPECT_EQ(edit->text().toStdString(), "Coast");
    EXPECT_TRUE(dlg.Button("Remove")->isEnabled());
    EXPECT_FALSE(dlg.IsClean());
    type("Coast.ser");
    // The changed list goes to the file of the newly typed name, so the added Beta must not turn
    // up in the file of "Coast".
    click("Save");
    EXPECT_TRUE(std::filesystem::exists(typed));
    EXPECT_EQ(fx.SavedNames("Coast"), std::vector<std::string>{"Alpha"})
        << "the other series stays as it was";
    EXPECT_EQ(dlg.GetCurrentName(), "Coast.ser");
    EXPECT_EQ(edit->text().toStdString(), "Coast.ser");
    EXPECT_EQ(listed(), (std::vector<std::string>{"(new)", "Coast", "Coast.ser"}));

    fx.boxes.clear();
    fx.answer = plat::IDYES;
    click("Remove");
    // Saving left nothing unsaved, so the question about deleting is the only one.
    EXPECT_EQ(fx.boxes, std::vector<std::string>{"Are you sure you want to delete the selected series?"});
    EXPECT_FALSE(std::filesystem::exists(typed));
    EXPECT_TRUE(std::filesystem::exists(coast));
    EXPECT_EQ(listed(), (std::vector<std::string>{"(new)", "Coast"}));

    // "(new)", chosen from the list, leaves the name to be typed.
    for (int i = 0; i < 2; ++i)
        QTest::keyClick(dlg.SeriesBox(), Qt::Key_Down);
    // The list has just two rows now, so two presses end on "Coast" wherever Remove left the box;
    // Down on the last row does nothing.
    ASSERT_EQ(dlg.GetCurrentName(), "Coast");
    QTest::keyClick(dlg.SeriesBox(), Qt::Key_Up);
    EXPECT_EQ(dlg.GetCurrentName(), "");
    // The list shows "(new)", but the edit field must be empty so that the caption is not taken
    // for a name.
    EXPECT_EQ(edit->text().toStdString(), "");
    EXPECT_FALSE(dlg.Button("Save")->isEnabled());
    dlg.AvailableList()->item(0)->setSelected(true);
    click("Select");
    fx.boxes.clear();
    type("(new)");
    // Typing has enabled Save again, so the refusal comes from the handler, which explains it in a
    // box instead of writing a file.
    click("Save");
    EXPECT_EQ(fx.boxes, std::vector<std::string>{"\"(new)\" stands for a new series. Type a name for the "
                                                 "series, then save it."});
    EXPECT_FALSE(std::filesystem::exists(CSeriesOverlay::GetFilePath("(new)", fx.base, true, false)));
    EXPECT_EQ(listed(), (std::vector<std::string>{"(new)", "Coast"}));
    // The feature selected for the unnamed series is still unsaved, so No lets the dialog close
    // without trying to save it.
    fx.answer = plat::IDNO;
    dlg.OnCancel();
}

}  // namespace series_manager_dlg_test
}  // namespace
