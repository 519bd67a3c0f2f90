// The automatic import settings dialog's context menus, folder choosers and
// source and output pages: every menu command as a table of cases, no menu
// entry enabled that does nothing, and every page field reaching the stored
// configuration.
#include "AutomationGuiTestUtil.h"
#include "automation/gui/AutoImportSettingsDlg.h"
#include "automation/gui/OperationPages.h"
#include "common/CheckImageProbe.h"
#include "common/TestUtil.h"
#include "overlays/gui/OverlaysDlg.h"
#include "platform/gui/Dialog.h"
#include "shell/ShellTestApp.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace auto_import_pages_test {

namespace {

using Dlg = CAutoImportSettingsDlg;

// AHRPT (code 2) with source S (no outputs); HRPT (code 1) with sources A
// (outputs a1, a2) and B (none).
CAutoImportSettings Configuration()
{
    // Only names and type codes are filled in; the folders and the other options keep their
    // defaults. Tests rely on this: with no source folder, "Test output" stays disabled until a
    // test sets one.
    CAutoImportSettings settings;
    // Appends one source with an output for each name given; an empty list makes a source without
    // outputs. The order of the calls is the order in the tree, so A is source 0 and B is source 1
    // of type 1.
    auto source = [](CAutoImportType& type, const char* name, std::vector<const char*> jobs) {
        auto s = std::make_unique<CAutoImportSource>();
        s->m_name = name;
        for (const char* job : jobs) {
            auto j = std::make_unique<CAutoImportJob>();
            j->m_name = job;
            s->m_jobs.push_back(std::move(j));
        }
        type.m_sources.push_back(std::move(s));
    };
    // Indexing the map creates the entry. The code is the key and is also stored in m_code, so the
    // two have to be set to the same number.
    CAutoImportType& hrpt = settings.m_types[1];
    hrpt.m_code = 1;
    source(hrpt, "A", {"a1", "a2"});
    source(hrpt, "B", {});
    CAutoImportType& ahrpt = settings.m_types[2];
    ahrpt.m_code = 2;
    source(ahrpt, "S", {});
    return settings;
}

// "1: A(a1,a2) B() | 2: S()".
std::string Tree(const CAutoImportSettings& settings)
{
    // Writes the whole configuration as one line, so a test can compare order, nesting and names
    // in a single string. A source without outputs still gets its brackets: B with no jobs gives
    // "B()".
    std::string out;
    for (const auto& [code, type] : settings.m_types) {
        // The separator goes before each type but the first, and the map's order puts lower codes
        // first. For codes 1 and 2 the text starts "1:" and goes on with " | 2:".
        out += (out.empty() ? "" : " | ") + std::to_string(code) + ":";
        for (const auto& s : type.m_sources) {
            out += " " + s->m_name + "(";
            for (size_t i = 0; i < s->m_jobs.size(); ++i)
                out += (i ? "," : "") + s->m_jobs[i]->m_name;
            out += ")";
        }
    }
    return out;
}

// A place under type 1, as indices into its sources and that source's outputs; -1 means nothing at
// that level. So {-1, -1} is the type itself, {0, -1} is source A and {0, 1} is A's output a2.
struct TSelection {
    int source, output;
};

// Gives each caller its own dialog holding the same starting configuration, so changes made in one
// case cannot reach the next. The dialog is created but not shown; tests that need item positions
// or painted pixels call show() themselves.
std::unique_ptr<Dlg> Open()
{
    auto dlg = std::make_unique<Dlg>();
    dlg->SetSettings(Configuration());
    EXPECT_TRUE(dlg->Create());
    return dlg;
}

// Flattens the menu into the entries that carry commands: a sub-menu is replaced by its own
// entries, and its title is not listed. Only one level of nesting is followed.
std::vector<QAction*> Entries(QMenu& menu)
{
    std::vector<QAction*> entries;
    for (QAction* action : menu.actions()) {
        if (action->menu())
            for (QAction* inner : action->menu()->actions())
                entries.push_back(inner);
        else if (!action->isSeparator())
            entries.push_back(action);
    }
    return entries;
}

// Controls are found by object name, "c" followed by the number, so 2185 is "c2185". The search
// goes through all descendants and also matches on the widget class, so the caller must name the
// right class and a page or dialog that contains the control.
template <class W> W* Control(QWidget* page, int id)
{
    auto* w = page->findChild<W*>(QString("c%1").arg(id));
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
}

} // namespace

// Runs each case on a new dialog: select, command, repeat for further steps, then compare the
// tree's text with the expected one.
TEST(AutoImportMenus, CommandsActOnTheTree)
{
    shelltest::App();
    shelltest::BoxRecorder yes; // answers Yes
    // One command with the item that is selected when it runs. Cutting or copying and then pasting
    // takes two steps, because the selection has to move between them.
    struct TStep {
        TSelection at;
        int command;
    };
    struct TCase {
        std::vector<TStep> steps;
        const char* expected;
    };
    const char* const kBefore = "1: A(a1,a2) B() | 2: S()";
    // For example, cutting at {0, 0} takes a1 out and leaves A(a2); selecting {1, -1} and pasting
    // first in source then gives B(a1). In the last group, pasting changes nothing because nothing
    // was copied in that dialog.
    const TCase cases[] = {
        {{{{-1, -1}, Dlg::cmdAddSourceFirst}}, "1: New source() A(a1,a2) B() | 2: S()"},
        {{{{-1, -1}, Dlg::cmdAddSourceLast}}, "1: A(a1,a2) B() New source() | 2: S()"},
        {{{{1, -1}, Dlg::cmdAddSourceAbove}}, "1: A(a1,a2) New source() B() | 2: S()"},
        {{{{0, -1}, Dlg::cmdAddSourceBelow}}, "1: A(a1,a2) New source() B() | 2: S()"},
        {{{{0, -1}, Dlg::cmdAddOutputFirst}}, "1: A(New output,a1,a2) B() | 2: S()"},
        {{{{0, -1}, Dlg::cmdAddOutputLast}}, "1: A(a1,a2,New output) B() | 2: S()"},
        {{{{0, 1}, Dlg::cmdAddOutputAbove}}, "1: A(a1,New output,a2) B() | 2: S()"},
        {{{{0, 0}, Dlg::cmdAddOutputBelow}}, "1: A(a1,New output,a2) B() | 2: S()"},
        {{{{0, 1}, Dlg::cmdDuplicateAbove}}, "1: A(a1,a2,a2) B() | 2: S()"},
        {{{{0, -1}, Dlg::cmdDuplicateBelow}}, "1: A(a1,a2) A(a1,a2) B() | 2: S()"},
        {{{{0, 0}, Dlg::cmdDelete}}, "1: A(a2) B() | 2: S()"},
        {{{{1, -1}, Dlg::cmdDelete}}, "1: A(a1,a2) | 2: S()"},
        {{{{0, 0}, Dlg::cmdCut}, {{1, -1}, Dlg::cmdPasteFirstInSource}}, "1: A(a2) B(a1) | 2: S()"},
        {{{{0, 1}, Dlg::cmdCopy}, {{0, 0}, Dlg::cmdPasteAbove}}, "1: A(a2,a1,a2) B() | 2: S()"},
        {{{{0, 0}, Dlg::cmdCopy}, {{0, -1}, Dlg::cmdPasteLastInSource}}, "1: A(a1,a2,a1) B() | 2: S()"},
        {{{{1, -1}, Dlg::cmdCopy}, {{-1, -1}, Dlg::cmdPasteFirstInType}}, "1: B() A(a1,a2) B() | 2: S()"},
        {{{{1, -1}, Dlg::cmdCut}, {{-1, -1}, Dlg::cmdPasteLastInType}}, "1: A(a1,a2) B() | 2: S()"},
        {{{{1, -1}, Dlg::cmdCopy}, {{0, -1}, Dlg::cmdPasteBelow}}, "1: A(a1,a2) B() B() | 2: S()"},
        {{{{0, 1}, Dlg::cmdUp}}, "1: A(a2,a1) B() | 2: S()"},
        {{{{0, 0}, Dlg::cmdDown}}, "1: A(a2,a1) B() | 2: S()"},
        {{{{0, -1}, Dlg::cmdToBottom}}, "1: B() A(a1,a2) | 2: S()"},
        {{{{1, -1}, Dlg::cmdToTop}}, "1: B() A(a1,a2) | 2: S()"},
        // Commands that cannot act here change nothing.
        {{{{0, -1}, Dlg::cmdUp}}, kBefore},
        {{{{0, 1}, Dlg::cmdDown}}, kBefore},
        {{{{0, 0}, Dlg::cmdPasteAbove}}, kBefore},
        {{{{-1, -1}, Dlg::cmdAddOutputFirst}}, kBefore},
        {{{{0, 0}, Dlg::cmdTestOutput}}, kBefore},
    };
    for (const TCase& c : cases) {
        std::string trace;
        // Names the failing case by its commands and places: each step adds the command's number,
        // "@" and the two indices.
        for (const TStep& s : c.steps)
            trace += std::to_string(s.command) + "@" + std::to_string(s.at.source) + "," +
                     std::to_string(s.at.output) + " ";
        SCOPED_TRACE(trace);
        auto dlg = Open();
        for (const TStep& step : c.steps) {
            ASSERT_TRUE(dlg->Select(1, step.at.source, step.at.output));
            dlg->OnCommand(step.command);
        }
        // The open page's fields are taken into the settings before the comparison, so a page
        // still holding the name of a deleted or moved item would show up as a wrong name in the
        // text.
        dlg->TransferFromControls();
        EXPECT_EQ(Tree(dlg->GetSettings()), c.expected);
    }
}

// Each level of the tree shows its picture from the dialog's image list, also
// on an item the user adds.
TEST(AutoImportMenus, TheTreeShowsThePicturesOfItsImageList)
{
    shelltest::App();
    auto dlg = Open();
    dlg->resize(900, 600); // room for the deepest item's picture
    dlg->show();
    QTreeWidget* tree = dlg->Tree();
    const CTCImageList& images = dlg->TreeImages();
    ASSERT_EQ(images.GetImageCount(), 3);
    // Looks for the picture in what the tree really paints. The item's rectangle is in viewport
    // coordinates, so the viewport is grabbed and not the whole tree widget, whose frame and
    // header would shift the rows.
    auto shows = [&](QTreeWidgetItem* item, int image) {
        tree->clearSelection(); // the style tints a selected item's picture
        const QRect row = tree->visualItemRect(item);
        return testutil::ShowsImage(tree->viewport()->grab().toImage(), row, images.GetImage(image));
    };
    // Without the recursive flag only top-level items are searched, which is where the types are.
    // The first child of HRPT is source A, and A's first child is output a1.
    const QList<QTreeWidgetItem*> hrpt = tree->findItems("HRPT", Qt::MatchExactly);
    ASSERT_EQ(hrpt.size(), 1);
    QTreeWidgetItem* source = hrpt[0]->child(0);
    ASSERT_NE(source, nullptr);
    QTreeWidgetItem* output = source->child(0);
    ASSERT_NE(output, nullptr);
    const std::pair<QTreeWidgetItem*, int> levels[] = {
        {hrpt[0], Dlg::kImageType}, {source, Dlg::kImageSource}, {output, Dlg::kImageOutput}};
    for (const auto& [item, image] : levels) {
        SCOPED_TRACE(item->text(0).toStdString());
        // First the icon set on the item is compared, then the painted row. The second check would
        // fail if the item had the right icon but the tree did not draw it.
        EXPECT_EQ(item->icon(0).pixmap(16, 16).toImage(), images.GetImage(image).toImage());
        EXPECT_TRUE(shows(item, image));
        // Checks that the search can also fail: the next picture in the list must not be found in
        // this row. The remainder by 3 wraps the last index back to 0, so it stays within the
        // three images.
        EXPECT_FALSE(shows(item, (image + 1) % 3)) << "the levels' pictures differ";
    }
    // Adding a source makes the new item the current one, which is how the test finds it
    // afterwards.
    ASSERT_TRUE(dlg->Select(1, 0, -1));
    dlg->OnCommand(Dlg::cmdAddSourceBelow);
    QTreeWidgetItem* added = tree->currentItem();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->text(0).toStdString(), "New source");
    EXPECT_TRUE(shows(added, Dlg::kImageSource));
}

// A new output archives its files when its source archives by default.
TEST(AutoImportMenus, NewOutputsStartFromTheSourcesArchiveDefault)
{
    shelltest::App();
    for (bool byDefault : {false, true}) {
        SCOPED_TRACE(byDefault);
        auto dlg = Open();
        ASSERT_TRUE(dlg->Select(1, 0, -1));
        // The box is set on the page and the command follows at once, with no transfer by the test
        // in between. The new output must therefore start from what the page shows now, not from
        // the value stored earlier.
        Control<QCheckBox>(dlg.get(), 2185)->setChecked(byDefault);
        dlg->OnCommand(Dlg::cmdAddOutputLast);
        dlg->TransferFromControls();
        const auto& jobs = dlg->GetSettings().m_types.at(1).m_sources[0]->m_jobs;
        // A had a1 and a2, so the added output makes three, and as it was added last it is the one
        // at the back.
        ASSERT_EQ(jobs.size(), 3u);
        EXPECT_EQ(jobs.back()->m_archiveFiles, byDefault);
        EXPECT_EQ(dlg->GetSettings().m_types.at(1).m_sources[0]->m_archiveByDefault, byDefault);
    }
}

// Checks two things for each place in the tree and each clipboard content: the menu lists exactly
// the expected commands, and each enabled one, except renaming and copying, changes the tree when
// it is run.
TEST(AutoImportMenus, EachLevelHasItsMenuAndNoEntryIsEnabledWithoutWork)
{
    shelltest::App();
    shelltest::BoxRecorder yes; // answers Yes
    struct TCase {
        TSelection at;
        std::set<int> commands;
    };
    // Commands offered on sources and outputs alike. A type shares none of them, so its expected
    // set is written out in the table.
    const std::set<int> common = {
        Dlg::cmdDuplicateAbove, Dlg::cmdDuplicateBelow, Dlg::cmdRename,     Dlg::cmdDelete, Dlg::cmdCut,
        Dlg::cmdCopy,           Dlg::cmdPasteAbove,     Dlg::cmdPasteBelow, Dlg::cmdToTop,  Dlg::cmdUp,
        Dlg::cmdDown,           Dlg::cmdToBottom};
    std::set<int> source = common, output = common;
    source.insert({Dlg::cmdAddSourceAbove, Dlg::cmdAddSourceBelow, Dlg::cmdAddOutputFirst,
                   Dlg::cmdAddOutputLast, Dlg::cmdPasteFirstInSource, Dlg::cmdPasteLastInSource});
    output.insert({Dlg::cmdAddOutputAbove, Dlg::cmdAddOutputBelow, Dlg::cmdTestOutput});
    // The first and the last item of a level are both tried, since moving up or down can only work
    // on one side at each end. The listed commands stay the same there; only which are enabled may
    // differ.
    const TCase cases[] = {
        {{-1, -1},
         {Dlg::cmdAddSourceFirst, Dlg::cmdAddSourceLast, Dlg::cmdPasteFirstInType, Dlg::cmdPasteLastInType}},
        {{0, -1}, source},
        {{1, -1}, source},
        {{0, 0}, output},
        {{0, 1}, output},
    };
    // With something of each kind on the clipboard, and with nothing.
    for (int clip : {0, 1, 2}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE("clipboard " + std::to_string(clip) + " at " + std::to_string(c.at.source) + "," +
                         std::to_string(c.at.output));
            std::set<int> listed, enabled;
            {
                auto dlg = Open();
                // 0 leaves the clipboard empty, 1 copies source A and 2 copies output a1. Copying
                // works on the selection, so the place under test is selected only afterwards.
                if (clip) {
                    dlg->Select(1, 0, clip == 1 ? -1 : 0);
                    dlg->OnCopy();
                }
                ASSERT_TRUE(dlg->Select(1, c.at.source, c.at.output));
                QMenu menu;
                ASSERT_TRUE(dlg->BuildContextMenu(menu));
                for (QAction* action : Entries(menu)) {
                    listed.insert(action->data().toInt());
                    if (action->isEnabled())
                        enabled.insert(action->data().toInt());
                }
            }
            EXPECT_EQ(listed, c.commands);
            for (int command : enabled) {
                if (command == Dlg::cmdRename || command == Dlg::cmdCopy)
                    continue; // they change the page's focus and the clipboard
                SCOPED_TRACE(command);
                // Each command gets a new dialog with the clipboard filled again, because the
                // command before it may have changed the tree, the selection or the clipboard.
                auto dlg = Open();
                if (clip) {
                    dlg->Select(1, 0, clip == 1 ? -1 : 0);
                    dlg->OnCopy();
                }
                dlg->Select(1, c.at.source, c.at.output);
                dlg->OnCommand(command);
                dlg->TransferFromControls();
                // An enabled "Test output" would fail here too, since it leaves the tree as it is.
                // This configuration has no source folder, so the command has to be disabled and
                // is never run in this loop.
                EXPECT_NE(Tree(dlg->GetSettings()), "1: A(a1,a2) B() | 2: S()");
            }
        }
    }
    // "Test output" needs a source folder to take a recording from.
    auto dlg = Open();
    dlg->Select(1, 0, 0);
    EXPECT_FALSE(dlg->IsCommandEnabled(Dlg::cmdTestOutput));
    EXPECT_FALSE(dlg->Button("Test output")->isEnabled());
    // With no current item there is no level to build a menu for, and the builder reports that by
    // returning false.
    dlg->Tree()->setCurrentItem(nullptr);
    QMenu none;
    EXPECT_FALSE(dlg->BuildContextMenu(none));
}

// Fills in the source page and then the page of output a2, saves, and reads the file back into
// separate settings. The final checks therefore cover the way from each control through the saved
// file, not just the dialog's memory.
TEST(AutoImportPages, ChoosersAndFieldsReachTheStoredConfiguration)
{
    shelltest::App();
    // The source folder must be there; the others are made by the importer.
    const std::string in = testutil::MakeTempDir("autoimport-pages-in");
    // Keyed by the number of the "Choose..." button. The first three are on the source page, the
    // last two on the output page; each folder is different, so a path stored in the wrong field
    // is noticed.
    std::map<int, std::string> chosen = {{1699, in},
                                         {1706, "/out/default"},
                                         {2187, "/archive/default"},
                                         {1702, "/out/mine"},
                                         {1486, "/archive/mine"}};
    // Stands in for the folder dialog for all five buttons. The map is captured by reference, so
    // removing an entry later makes that button act as if the user had cancelled.
    Dlg::SetFolderChooser([&chosen](int id, std::string* folder) {
        if (!chosen.count(id))
            return false;
        *folder = chosen[id];
        return true;
    });
    const std::string folder = testutil::MakeTempDir("autoimport-pages");
    auto dlg = Open();
    // Saving and loading below then work in a temporary folder made for this test.
    dlg->SetConfigurationFolder(folder);
    QWidget* source = dlg->SourcePage();
    QWidget* job = dlg->JobPage();

    ASSERT_TRUE(dlg->Select(1, 0, -1));
    // The default archive folder cannot be edited until archiving by default is ticked; the same
    // field is checked again once the box is set.
    EXPECT_FALSE(Control<QLineEdit>(source, 2186)->isEnabled());
    for (int id : {1699, 1706})
        Control<QPushButton>(source, id)->click();
    Control<QCheckBox>(source, 2185)->setChecked(true);
    EXPECT_TRUE(Control<QLineEdit>(source, 2186)->isEnabled());
    Control<QPushButton>(source, 2187)->click();
    Control<QCheckBox>(source, 2188)->setChecked(true);
    Control<QSpinBox>(source, 2189)->setValue(45);
    // The output page shows its source's default output folder.
    ASSERT_TRUE(dlg->Select(1, 0, 0));
    // Output a1 is visited first on purpose: leaving it again must not write anything from the
    // page into its settings. Its day count is checked at the end.
    ASSERT_TRUE(dlg->Select(1, 0, 1));
    // The folder was chosen on the source page and never transferred by the test, so changing the
    // selection has to have stored it. The label is looked up under the output page because the
    // number alone does not tell the pages apart.
    EXPECT_EQ(Control<QLabel>(job, 1705)->text().toStdString(), "/out/default");
    EXPECT_FALSE(Control<QLineEdit>(job, 1701)->isEnabled());
    Control<QRadioButton>(job, 1703)->setChecked(true);
    EXPECT_TRUE(Control<QLineEdit>(job, 1701)->isEnabled());
    Control<QPushButton>(job, 1702)->click();
    Control<QCheckBox>(job, 1707)->setChecked(false);
    // Still disabled because the custom overlays are only chosen with the next radio button, which
    // has to come before the click that edits them.
    EXPECT_FALSE(Control<QPushButton>(job, 1439)->isEnabled());
    Control<QRadioButton>(job, 1704)->setChecked(true);
    // The custom overlays are edited with the program's overlay settings dialog.
    operation_pages::SetDialogRunner(autotest::OverlaysEditor());
    Control<QPushButton>(job, 1439)->click();
    operation_pages::SetDialogRunner(nullptr);
    auto* types = Control<QComboBox>(job, 1189);
    // Chosen by its text, not by a position in the list. Saving must keep both the code and the
    // name, which are checked below as 4 and "DMSP".
    types->setCurrentIndex(types->findText("DMSP"));
    Control<QRadioButton>(job, 1686)->setChecked(true);
    EXPECT_TRUE(Control<QLineEdit>(job, 1167)->isEnabled());
    Control<QLineEdit>(job, 1167)->setText("pass");
    Control<QCheckBox>(job, 1679)->setChecked(false);
    Control<QCheckBox>(job, 1680)->setChecked(false);
    Control<QCheckBox>(job, 1293)->setChecked(true);
    // Archiving alone is not enough to open this field: the output still uses its source's default
    // archive until the radio button for its own archive is set.
    EXPECT_FALSE(Control<QLineEdit>(job, 1485)->isEnabled());
    Control<QRadioButton>(job, 1682)->setChecked(true);
    EXPECT_TRUE(Control<QLineEdit>(job, 1485)->isEnabled());
    Control<QPushButton>(job, 1486)->click();
    Control<QCheckBox>(job, 1481)->setChecked(true);
    Control<QSpinBox>(job, 1482)->setValue(7);
    // An automatic name follows the image type.
    Control<QCheckBox>(job, 1684)->setChecked(true);
    EXPECT_EQ(Control<QLineEdit>(job, 1069)->text().toStdString(), "DMSP");
    EXPECT_TRUE(Control<QLineEdit>(job, 1069)->isReadOnly());
    // A chooser that is cancelled changes nothing.
    chosen.erase(1702);
    // The folder chosen earlier must survive this click; the stored output path is still expected
    // to be "/out/mine".
    Control<QPushButton>(job, 1702)->click();

    // The importer-wide number of workers is kept within its limits.
    dlg->WorkersSpin()->setValue(99);
    EXPECT_EQ(dlg->WorkersSpin()->value(), CAutoImportSettings::kMaxWorkers);
    dlg->WorkersSpin()->setValue(6);

    dlg->ConfigurationCombo()->setEditText("pages");
    ASSERT_TRUE(dlg->OnSave());
    // Loaded into fresh settings directly from the file, so these values stay as saved when the
    // dialog is switched to "(new)" and back.
    CAutoImportSettings stored;
    ASSERT_TRUE(stored.LoadFromFile(dlg->BuildSettingsFilePath("pages")));
    EXPECT_EQ(stored.m_workers, 6);
    // "(new)" starts again with one worker; loading the saved file shows its number.
    dlg->ConfigurationCombo()->setCurrentIndex(0);
    dlg->OnLoad();
    EXPECT_EQ(dlg->WorkersSpin()->value(), 1);
    // Finding the name in the list also depends on the save having added it there.
    dlg->ConfigurationCombo()->setCurrentIndex(dlg->ConfigurationCombo()->findText("pages"));
    dlg->OnLoad();
    EXPECT_EQ(dlg->WorkersSpin()->value(), 6);
    EXPECT_EQ(dlg->GetSettings().m_workers, 6);
    const CAutoImportSource& s = *stored.m_types.at(1).m_sources[0];
    EXPECT_EQ(s.m_sourcePath, in);
    EXPECT_EQ(s.m_defaultOutputPath, "/out/default");
    EXPECT_TRUE(s.m_archiveByDefault);
    EXPECT_EQ(s.m_defaultArchive.m_path, "/archive/default");
    EXPECT_TRUE(s.m_defaultArchive.m_manage);
    EXPECT_EQ(s.m_defaultArchive.m_limit, 45);
    // This is the output that began as a2; its name is now "DMSP" because the automatic name
    // replaced it.
    const CAutoImportJob& j = *s.m_jobs[1];
    EXPECT_EQ(j.m_name, "DMSP");
    EXPECT_TRUE(j.m_automaticName);
    EXPECT_EQ(j.m_imageType, 4);
    EXPECT_EQ(j.m_imageTypeName, "DMSP");
    EXPECT_FALSE(j.m_onlyNewData);
    EXPECT_TRUE(j.m_customOverlays);
    EXPECT_FALSE(j.m_overlays.m_majorGrid);
    EXPECT_TRUE(j.m_overlays.m_minorGrid);
    EXPECT_FALSE(j.m_useDefaultOutput);
    EXPECT_EQ(j.m_outputPath, "/out/mine");
    EXPECT_EQ(j.m_fileNameKind, CAutoImportJob::nameTyped);
    EXPECT_EQ(j.m_fileName, "pass");
    EXPECT_FALSE(j.m_addSatellite || j.m_addDateTime);
    EXPECT_TRUE(j.m_archiveFiles);
    EXPECT_FALSE(j.m_useDefaultArchive);
    EXPECT_EQ(j.m_customArchive.m_path, "/archive/mine");
    EXPECT_TRUE(j.m_customArchive.m_manage);
    EXPECT_EQ(j.m_customArchive.m_limit, 7);
    // The other output, only looked at, keeps its stored day count.
    EXPECT_EQ(s.m_jobs[0]->m_customArchive.m_limit, CDatedArchive().m_limit);
    // The chooser is set on the class and not on one dialog, so it would otherwise stay in force
    // for tests that run later.
    Dlg::SetFolderChooser(nullptr);
}

// Drives the real popup menu: a timer set beforehand finds the open menu and triggers an entry,
// while the request for the menu is still being handled.
TEST(AutoImportMenus, RightClickOnTheTreeOffersTheItemsMenu)
{
    shelltest::App();
    auto dlg = Open();
    dlg->show();
    // Right-click on source B, then choose "Add output" > "Last in source".
    QTreeWidgetItem* hrpt = dlg->Tree()->topLevelItem(0);
    QTreeWidgetItem* b = hrpt->child(1);
    const QPoint at = dlg->Tree()->visualItemRect(b).center();
    bool chosen = false;
    // Has to be set before the menu is requested, because the test gets no turn while the menu is
    // open; the timer fires from the menu's own event loop. A failed assertion leaves only this
    // function, so the flag tells the test whether the entry was found.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : Entries(*menu))
            if (action->data().toInt() == Dlg::cmdAddOutputLast) {
                action->trigger();
                chosen = true;
            }
        // Closing the menu ends its event loop and lets the request below return.
        menu->close();
    });
    emit dlg->Tree()->customContextMenuRequested(at);
    EXPECT_TRUE(chosen);
    dlg->TransferFromControls();
    // The test never selects B itself, so the new output appearing there shows that the menu acts
    // on the item under the clicked point.
    EXPECT_EQ(Tree(dlg->GetSettings()), "1: A(a1,a2) B(New output) | 2: S()");
}

}  // namespace auto_import_pages_test
}  // namespace
