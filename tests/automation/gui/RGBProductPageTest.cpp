// The RGB product page in the running editor: every field set through its
// controls reaches the product and the stored set and comes back; controls
// are enabled only when they do something; the "Edit..." buttons open the
// program's recipe and map option managers and the lists are read again.
#include "AutomationGuiTestUtil.h"
#include "automation/gui/AutoProcessingSettingsDlg.h"
#include "automation/gui/MacroSetFile.h"
#include "automation/gui/OperationPages.h"
#include "common/TestUtil.h"
#include "overlays/gui/MapOptionsManagerDlg.h"
#include "processing/RGBRecipe.h"
#include "processing/ReprojectionDefinition.h"
#include "processing/gui/RGBRecipeManagerDlg.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <map>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace rgb_product_page_test {

namespace {

using Product = CAutoProcessingRGBProduct;

using autotest::TPage;

// A recipe and map options to choose from, and the choosers' answers by button.
struct TSetup {
    // Folder made for this test. The home, data, documents and set folders are all paths below it.
    std::string root;
    std::unique_ptr<COstrelApp> app;
    // Keyed by the id of the button that asks for a path. An id with no entry counts as a
    // cancelled chooser.
    std::map<int, std::string> chosen;

    // The order matters: the home folder is set and the registry cleared before the app object is
    // made, so anything it reads while being built comes from the test's own state. The recipes
    // come after m_dataFolder is set, because that folder is passed to SaveByName.
    explicit TSetup(const char* name) : root(testutil::MakeTempDir(name))
    {
        shelltest::App();
        setenv("HOME", (root + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        app = std::make_unique<COstrelApp>();
        app->m_dataFolder = root + "/data";
        app->m_documentsPath = root + "/documents";
        for (const char* recipe : {"Natural", "Airmass"})
            EXPECT_TRUE(TRGBRecipe().SaveByName(recipe, app->m_dataFolder));
        for (const char* map : {"Polar", "Europe"})
            SaveMap(map);
        // The chooser holds this object's address, so it must not be called after the setup is
        // gone; the destructor takes it out again.
        operation_pages::SetPathChooser([this](int id, std::string* path) {
            // Asked with count, because operator[] alone would add an empty path for an unknown id
            // and the cancel would be lost.
            if (!chosen.count(id))
                return false;
            *path = chosen[id];
            return true;
        });
    }
    // The body runs before the members are destroyed, so the chooser is removed while the map it
    // reads still exists. The dialog runner is reset here too, although only one test installs it,
    // so that no later test inherits it.
    ~TSetup()
    {
        operation_pages::SetPathChooser(nullptr);
        operation_pages::SetDialogRunner(nullptr);
    }
    // Static, so a dialog runner can add a map option in the middle of a test without a setup
    // object at hand.
    static void SaveMap(const std::string& name)
    {
        CReprojectionDefinition map;
        map.Overlays.SetDefaults();
        // Comes after SetDefaults, which could otherwise put overlays back.
        map.Overlays.RemoveAllOverlays();
        EXPECT_TRUE(CMapOptionStore::Save(map, name, std::string()));
    }
};

// One field: set works the page's controls, check looks only at the product. Keeping them apart
// lets the same check run on the edited product and on the one loaded from the file.
struct TRow {
    const char* what;
    std::function<void(const TPage&)> set;
    std::function<void(const Product&)> check;
};

// The rows are applied in order to one page with no reset between them, so a row must not undo
// what an earlier one set. The lambdas capture nothing, which lets the static list serve any page
// or product.
const std::vector<TRow>& Rows()
{
    static const std::vector<TRow> rows = {
        {"recipe", [](const TPage& p) { p.Choose(2197, "Airmass"); },
         [](const Product& r) { EXPECT_EQ(r.m_composer.m_recipeName, "Airmass"); }},
        {"time of day", [](const TPage& p) { p.Check(2222, false); },
         [](const Product& r) { EXPECT_EQ(r.m_composer.m_respectTimeOfDay, 0); }},
        {"auto-assign", [](const TPage& p) { p.Check(2221, false); },
         [](const Product& r) { EXPECT_EQ(r.m_composer.m_autoAssign, 0); }},
        {"map option", [](const TPage& p) { p.Choose(1468, "Europe"); },
         [](const Product& r) { EXPECT_EQ(r.m_composer.m_mapOptionName, "Europe"); }},
        {"chosen folder",
         [](const TPage& p) {
             // The folder is for built names.
             p.Radio(1237);
             // Button 2134 is enabled only while 2131 is chosen and 2135 is not, so both radio
             // buttons are set before the click. The chooser then answers with the entry for 2134,
             // "/out/products".
             p.Radio(2131);
             p.Click(2134);
         },
         [](const Product& r) {
             EXPECT_EQ(r.m_composer.m_useDefaultFolder, 0);
             EXPECT_EQ(r.m_composer.m_outputFolder, "/out/products");
         }},
        {"chosen file name",
         [](const TPage& p) {
             // Enables button 2129 for the click below. It also disables 2134, which is why the
             // folder row has to come before this one.
             p.Radio(2135);
             p.Click(2129);
         },
         [](const Product& r) {
             EXPECT_EQ(r.m_composer.m_buildFileName, 0);
             // A name without an extension becomes an image document.
             EXPECT_EQ(r.m_composer.m_outputPath, "/out/day.qim");
         }},
        {"archive",
         [](const TPage& p) {
             // Checking 1293 enables button 1486, and also 1482 and 1509, which the next rows use.
             p.Check(1293, true);
             p.Click(1486);
         },
         [](const Product& r) {
             EXPECT_TRUE(r.m_archive.m_enabled);
             EXPECT_EQ(r.m_archive.m_path, "/arch/rgb");
         }},
        {"age limit", [](const TPage& p) { p.Get<QSpinBox>(1482)->setValue(14); },
         [](const Product& r) { EXPECT_EQ(r.m_archive.m_limit, 14); }},
        {"legacy mode", [](const TPage& p) { p.Check(1509, true); },
         [](const Product& r) { EXPECT_TRUE(r.m_archive.LegacyMode); }},
        // Last: it turns the age limit off.
        {"delete files", [](const TPage& p) { p.Check(1481, false); },
         [](const Product& r) { EXPECT_FALSE(r.m_archive.m_manage); }},
    };
    return rows;
}

// Run once on the product being edited and once on the loaded one. The trace names the row that
// failed.
void CheckRows(const Product& product)
{
    for (const TRow& row : Rows()) {
        SCOPED_TRACE(row.what);
        row.check(product);
    }
}

} // namespace

TEST(RGBProductPage, EveryFieldReachesTheProductAndTheStoredSet)
{
    TSetup setup("rgbfields");
    setup.chosen = {{2129, "/out/day"}, {2134, "/out/products"}, {1486, "/arch/rgb"}};
    const std::string folder = setup.root + "/sets";
    {
        // The dialog lives only in this block, so it is gone before the set is read back from its
        // file.
        CAutoProcessingSettingsDlg dlg(folder);
        autotest::RunModal(
            dlg,
            [&] {
                dlg.Button(CAutoProcessingSettingsDlg::idAddRGB)->click();
                // A failed ASSERT leaves only this lambda, not the test; the code after the block
                // still runs.
                ASSERT_EQ(dlg.Nodes().size(), 1u);
                // Not owned: the node belongs to the dialog, and the pointer is used only while
                // the dialog is open.
                auto* product = dynamic_cast<Product*>(dlg.Nodes()[0].get());
                ASSERT_NE(product, nullptr);
                const TPage page{dlg.RGBPage()};
                EXPECT_EQ(page.Get<QLabel>(2136)->text().toStdString(), setup.root + "/documents");
                // All rows are set before the first check, so a control that overwrites an earlier
                // row's field is noticed.
                for (const TRow& row : Rows()) {
                    SCOPED_TRACE(row.what);
                    row.set(page);
                }
                CheckRows(*product);
                // The name typed here is the one the file is looked up by after the dialog closes.
                dlg.SetList()->setEditText("Products");
                EXPECT_TRUE(dlg.SaveSet()) << dlg.LastError();
            },
            true);
    }
    const std::string path = GetMacroSetFilePath("Products", folder, true, false);
    // Owns the loaded product. It is declared before the page that shows the product, so it is
    // destroyed after it.
    CMacroSetNodes saved;
    std::string error;
    ASSERT_TRUE(LoadMacroSet(path, saved, &error)) << error;
    ASSERT_EQ(saved.size(), 1u);
    auto* product = dynamic_cast<Product*>(saved[0].get());
    ASSERT_NE(product, nullptr);
    CheckRows(*product);

    // The page shows the stored values again.
    CAutoProcessingRGBProductDlg page;
    page.SetNode(product);
    const TPage p{&page};
    EXPECT_EQ(page.RecipeList()->currentText().toStdString(), "Airmass");
    EXPECT_EQ(page.MapOptionList()->currentText().toStdString(), "Europe");
    EXPECT_FALSE(p.Get<QCheckBox>(2222)->isChecked());
    EXPECT_TRUE(p.Get<QRadioButton>(2135)->isChecked());
    EXPECT_EQ(p.Text(2128), "/out/day.qim");
    // Checked together with 2135 above, so the two radio buttons belong to separate groups: the
    // folder choice is kept even while a chosen file name is in use.
    EXPECT_TRUE(p.Get<QRadioButton>(2131)->isChecked());
    EXPECT_EQ(p.Text(2130), "/out/products");
    EXPECT_EQ(p.Text(1485), "/arch/rgb");
    EXPECT_EQ(p.Get<QSpinBox>(1482)->value(), 14);
    EXPECT_TRUE(p.Get<QCheckBox>(1509)->isChecked());
    EXPECT_FALSE(p.Get<QCheckBox>(1481)->isChecked());
    // A chooser cancelled changes nothing.
    setup.chosen.clear();
    // The archive is on, so the button works, but with the map empty the chooser returns false and
    // the old path must stay.
    p.Click(1486);
    EXPECT_EQ(product->m_archive.m_path, "/arch/rgb");
}

TEST(RGBProductPage, ControlsAreEnabledOnlyWhenTheyDoSomething)
{
    TSetup setup("rgbstates");
    // prepare changes the product before the page shows it, change works the page's controls;
    // before and after are the enabled states of control around that change.
    struct TCase {
        int control;
        std::function<void(Product&)> prepare;
        std::function<void(const TPage&)> change;
        bool before, after;
    };
    // Needed where a case starts from an enabled age limit: 1482 is disabled on a new product
    // until the archive is on.
    const auto archived = [](Product& r) { r.m_archive.m_enabled = true; };
    // For example, 2134 starts disabled; choosing 2131 alone enables it, but choosing 2135
    // afterwards disables it again, so that case expects false both times.
    const TCase cases[] = {
        {2128, {}, [](const TPage& p) { p.Radio(2135); }, false, true},
        {2129, {}, [](const TPage& p) { p.Radio(2135); }, false, true},
        {2132, {}, [](const TPage& p) { p.Radio(2135); }, true, false},
        {2136, {}, [](const TPage& p) { p.Radio(2135); }, true, false},
        {2130, {}, [](const TPage& p) { p.Radio(2131); }, false, true},
        {2134, {}, [](const TPage& p) { p.Radio(2131); }, false, true},
        {2134, {}, [](const TPage& p) { p.Radio(2131), p.Radio(2135); }, false, false},
        {1485, {}, [](const TPage& p) { p.Check(1293, true); }, false, true},
        {1486, {}, [](const TPage& p) { p.Check(1293, true); }, false, true},
        {1509, {}, [](const TPage& p) { p.Check(1293, true); }, false, true},
        {1482, {}, [](const TPage& p) { p.Check(1293, true); }, false, true},
        {1482, archived, [](const TPage& p) { p.Check(1481, false); }, true, false},
        {1483, archived, [](const TPage& p) { p.Check(1481, false); }, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.control);
        // A new product and page for each case, so no state carries over from the one before.
        Product product(nullptr);
        // An empty function tests false, and calling it would throw.
        if (c.prepare)
            c.prepare(product);
        CAutoProcessingRGBProductDlg page;
        page.SetNode(&product);
        const TPage p{&page};
        QWidget* control = p.Get<QWidget>(c.control);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->isEnabled(), c.before);
        c.change(p);
        EXPECT_EQ(control->isEnabled(), c.after);
    }
    // Without a product nothing can be edited.
    CAutoProcessingRGBProductDlg page;
    page.SetNode(nullptr);
    for (int id : {2197, 1469, 1467, 2222, 1237, 1293})
        EXPECT_FALSE(TPage{&page}.Get<QWidget>(id)->isEnabled()) << id;
}

// The managers run for real and are closed by the test; what they saved in
// the meantime shows in the lists, and the product's choices stay.
TEST(RGBProductPage, EditButtonsOpenTheProgramsManagersAndRefillTheLists)
{
    TSetup setup("rgbedit");
    std::vector<std::string> opened;
    std::string openedOn;
    // Stands in for the way the page runs its dialogs: it notes which manager was opened and on
    // which name, stores a new entry, then runs the dialog.
    operation_pages::SetDialogRunner([&](plat::Dialog& dialog) {
        if (auto* recipes = dynamic_cast<CRGBRecipeManagerDlg*>(&dialog)) {
            opened.push_back("recipes");
            openedOn = recipes->GetRecipeName();
            EXPECT_TRUE(TRGBRecipe().SaveByName("Dust", setup.app->m_dataFolder));
        } else if (auto* maps = dynamic_cast<CMapOptionsManagerDlg*>(&dialog)) {
            opened.push_back("map options");
            openedOn = maps->GetMapOptionName();
            TSetup::SaveMap("Arctic");
        } else {
            opened.push_back("other");
        }
        // Queued before DoModal because that call blocks; the cancel fires once the dialog's event
        // loop runs. As the manager ends by cancel, the lists must be read again whatever the
        // result.
        QTimer::singleShot(0, [&dialog] { dialog.OnCancel(); });
        return dialog.DoModal();
    });
    Product product(nullptr);
    product.m_composer.m_recipeName = "Natural";
    product.m_composer.m_mapOptionName = "Polar";
    CAutoProcessingRGBProductDlg page;
    page.SetNode(&product);
    // Shows that the new names are absent at first, so finding them later can only come from a
    // refill.
    ASSERT_EQ(page.RecipeList()->findText("Dust"), -1);
    ASSERT_EQ(page.MapOptionList()->findText("Arctic"), -1);

    TPage{&page}.Click(1469);
    EXPECT_EQ(openedOn, "Natural");
    // findText gives an index, or -1 when there is no match, so 0 already counts as found.
    EXPECT_GE(page.RecipeList()->findText("Dust"), 0);
    EXPECT_EQ(page.RecipeList()->currentText().toStdString(), "Natural");
    EXPECT_EQ(product.m_composer.m_recipeName, "Natural");

    TPage{&page}.Click(1467);
    EXPECT_EQ(openedOn, "Polar");
    EXPECT_GE(page.MapOptionList()->findText("Arctic"), 0);
    EXPECT_EQ(page.MapOptionList()->currentText().toStdString(), "Polar");
    EXPECT_EQ(product.m_composer.m_mapOptionName, "Polar");
    // Each button opened its own manager exactly once, in click order, and no other dialog
    // appeared.
    EXPECT_EQ(opened, (std::vector<std::string>{"recipes", "map options"}));
}

}  // namespace rgb_product_page_test
}  // namespace
