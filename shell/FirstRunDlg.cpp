/*
 * Shows the setup dialog that fills the user's folders with converted old data and with delivered
 * defaults. The constructor builds the controls and takes the folders from the application,
 * InitControls presets the choices by what old data is found, and OnOK reads the boxes into the
 * flags before RunChosenSteps runs the chosen steps in a fixed order. The copying steps end in
 * CopyOne, where a file already present stays unless the overwrite box of its group is ticked. A
 * failed step is reported without stopping the later ones, and the dialog then stays open for
 * another try.
 */
#include "shell/FirstRunDlg.h"

#include "controls/ProgressDlg.h"
#include "core/DateTime.h"
#include "core/Path.h"
#include "documents/ImageEnhancement.h"
#include "overlays/FeatureOverlay.h"
#include "overlays/SeriesOverlay.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "processing/DefaultMapOptions.h"
#include "processing/EnhancementEngine.h"
#include "processing/LegacyMapDefinition.h"
#include "processing/RGBRecipe.h"
#include "processing/ReprojectionDefinition.h"
#include "shell/AppSettings.h"
#include "shell/ConfigPages.h"
#include "shell/OstrelApp.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace {

// Old files and presets are small; anything larger is not one of them.
constexpr uintmax_t kMaxCopiedFile = 64u << 20;

// The extension is passed in lower case with its dot, because only the file's own ending is
// lowered: "A.DEF" matches ".def", but nothing would match ".DEF".
bool HasExtension(const fs::path& p, const std::string& extension)
{
    std::string e = p.extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return e == extension;
}

// The plain files of the extension in the folder, in name order; none for an
// empty or missing folder.
std::vector<fs::path> FilesOf(const std::string& folder, const std::string& extension)
{
    std::vector<fs::path> out;
    if (folder.empty())
        return out;
    std::error_code ec;
    // The error-code forms keep an unreadable folder from throwing: an error in the listing ends
    // the loop, and the files found until then are returned.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && HasExtension(it->path(), extension))
            out.push_back(it->path());
    // A directory listing has no fixed order, and order counts for ImportOldFeaturesAndSeries,
    // where the first series saved can become the default one.
    std::sort(out.begin(), out.end());
    return out;
}

// An error while looking, such as a folder that may not be entered, counts as not there.
bool Exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

// One file under the copy rule: an existing target stays unless overwrite;
// the copy goes through a temporary beside the target.
bool CopyOne(const std::string& source, const std::string& target, bool overwrite)
{
    // A target that is kept counts as success, so a second run without overwriting reports no
    // failure for it.
    if (!overwrite && Exists(target))
        return true;
    std::error_code ec;
    // The size is asked before the read, so that an oversized file is refused without being
    // loaded. A missing source sets ec and fails here too; a file of exactly 64 << 20 bytes still
    // passes.
    const uintmax_t size = fs::file_size(source, ec);
    if (ec || size > kMaxCopiedFile)
        return false;
    std::vector<uint8_t> bytes;
    if (!plat::ReadWholeFile(source, bytes, kMaxCopiedFile))
        return false;
    return plat::WriteWholeFile(target, bytes.data(), bytes.size());
}

// Drops only the last extension and keeps the folder: "/a/Map 1.crd" gives "/a/Map 1", to which
// CopyCompanions adds its own endings.
std::string Stem(const fs::path& p)
{
    return (p.parent_path() / p.stem()).string();
}

// The overlays metafile of a map option, and its mask when the source has one.
bool CopyCompanions(const std::string& sourceStem, const std::string& targetStem, bool overwrite)
{
    // The metafile is required: when the source has none this fails, unless the target already has
    // one that is kept. The mask is optional and therefore looked for first.
    bool ok = CopyOne(sourceStem + ".nmf", targetStem + ".nmf", overwrite);
    if (Exists(sourceStem + ".msk"))
        ok = CopyOne(sourceStem + ".msk", targetStem + ".msk", overwrite) && ok;
    return ok;
}

QCheckBox* Box(const char* text, QWidget* parent)
{
    return new QCheckBox(text, parent);
}

} // namespace

CFirstRunDlg::CFirstRunDlg(QWidget* parent) : CStickyDlg(350, parent)
{
    setWindowTitle("Setup assistant");
    auto* top = new QVBoxLayout(this);
    auto* welcome =
        new QLabel("Welcome to Zelk, Brellin's integrated display and processing software for satellite "
                   "imagery and meteorological data.\n\nPlease choose how you want Zelk to be configured "
                   "initially. If you have not upgraded from a previous version, simply click "
                   "\"Continue\".",
                   this);
    welcome->setWordWrap(true);
    top->addWidget(welcome);
    auto* grid = new QGridLayout;
    // Makes one group box and stores its check boxes through the given pointers. A null import
    // leaves that box out, for the kinds that have no import step. The row is really a running
    // index over two columns: index 3 lands in grid row 1, column 1.
    auto group = [&](const char* title, int row, QCheckBox** import, QCheckBox** install,
                     QCheckBox** overwrite) {
        auto* g = new QGroupBox(title, this);
        auto* v = new QVBoxLayout(g);
        if (import) {
            *import = Box("Import old format data", g);
            v->addWidget(*import);
        }
        *install = Box("Install defaults", g);
        *overwrite = Box("Overwrite if names are the same", g);
        v->addWidget(*install);
        v->addWidget(*overwrite);
        grid->addWidget(g, row / 2, row % 2);
    };
    group("Map options", 0, &m_importMapsBox, &m_installMapsBox, &m_overwriteMapsBox);
    group("Features and series", 1, &m_importFeaturesBox, &m_installFeaturesBox, &m_overwriteFeaturesBox);
    group("Enhancement presets", 2, &m_importEnhancementsBox, &m_installEnhancementsBox,
          &m_overwriteEnhancementsBox);
    group("Palette and formula presets", 3, nullptr, &m_installPalettesBox, &m_overwritePalettesBox);
    group("RGB recipes", 4, nullptr, &m_installRecipesBox, &m_overwriteRecipesBox);
    top->addLayout(grid);

    auto* row = new QGridLayout;
    m_importAll = new QPushButton("Import all", this);
    m_importNone = new QPushButton("Import none", this);
    m_installAll = new QPushButton("Install all", this);
    m_installNone = new QPushButton("Install none", this);
    m_overwriteAll = new QPushButton("Overwrite all", this);
    m_overwriteNone = new QPushButton("Overwrite none", this);
    row->addWidget(m_importAll, 0, 0);
    row->addWidget(m_importNone, 1, 0);
    row->addWidget(m_installAll, 0, 1);
    row->addWidget(m_installNone, 1, 1);
    row->addWidget(m_overwriteAll, 0, 2);
    row->addWidget(m_overwriteNone, 1, 2);
    top->addLayout(row);
    auto* again =
        new QLabel("You can run this assistant again at any time by choosing \"Setup assistant...\" from "
                   "the \"Utilities\" menu.",
                   this);
    again->setWordWrap(true);
    top->addLayout(NoteWithInformationIcon(again, this));
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton("Continue", QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
    top->addWidget(buttons);

    // The arrays hold the addresses of the flags, not of the boxes. The lambdas below capture them
    // by value, so each keeps its own copy after the constructor has returned; the flags
    // themselves live as long as the dialog.
    bool* imports[] = {&m_importMaps, &m_importFeatures, &m_importEnhancements};
    bool* installs[] = {&m_installMaps, &m_installFeatures, &m_installEnhancements, &m_installPalettes,
                        &m_installRecipes};
    bool* overwrites[] = {&m_overwriteMaps, &m_overwriteFeatures, &m_overwriteEnhancements,
                          &m_overwritePalettes, &m_overwriteRecipes};
    // SetAll gets a bare pointer and cannot check the length, so the counts 3 and 5 must follow
    // any change to the arrays above.
    connect(m_importAll, &QPushButton::clicked, this, [this, imports] { SetAll(imports, 3, true); });
    connect(m_importNone, &QPushButton::clicked, this, [this, imports] { SetAll(imports, 3, false); });
    connect(m_installAll, &QPushButton::clicked, this, [this, installs] { SetAll(installs, 5, true); });
    connect(m_installNone, &QPushButton::clicked, this, [this, installs] { SetAll(installs, 5, false); });
    connect(m_overwriteAll, &QPushButton::clicked, this, [this, overwrites] { SetAll(overwrites, 5, true); });
    connect(m_overwriteNone, &QPushButton::clicked, this,
            [this, overwrites] { SetAll(overwrites, 5, false); });

    // Without an application object these folders stay empty, which the searches for old data
    // below take as nothing found.
    if (const COstrelApp* app = GetOstrelApp()) {
        m_programFolder = app->m_programFolder;
        m_dataFolder = app->m_dataFolder;
        m_overlaysFolder = app->m_mapOverlaysPath;
    }
}

CFirstRunDlg::~CFirstRunDlg() = default;

// Sets a row of flags at once and shows the result. A flag whose box is disabled is set as well:
// an import step chosen that way finds no old data and succeeds without doing anything.
void CFirstRunDlg::SetAll(bool* const* flags, int count, bool value)
{
    // The boxes are read first because UpdateData(false) below writes every flag back; without
    // this, ticks the user made in the other columns would be lost.
    UpdateData(true);
    for (int i = 0; i < count; ++i)
        *flags[i] = value;
    UpdateData(false);
}

void CFirstRunDlg::InitControls()
{
    plat::WaitCursor wait;
    SetStickyKey(plat::HKEY_CURRENT_USER, plat::Format("%s\\%s", kStickyThingsKey, "Setup assistant"));
    const COstrelApp* app = GetOstrelApp();
    SetRemember(app && app->m_floatingWindows != 0);
    SetInitialChoices();
    // SetInitialChoices changes the flags and enables the boxes, but ticks nothing; this call
    // carries the flags to the boxes.
    UpdateData(false);
    CStickyDlg::InitControls();
}

// An import is ticked, and can be ticked, only when its old data is found. Installs start on and
// overwrites off, so that pressing "Continue" at once adds what is missing while the copying keeps
// files of the same name.
void CFirstRunDlg::SetInitialChoices()
{
    m_importMaps = HasOldMapOptions();
    m_importMapsBox->setEnabled(m_importMaps);
    m_importEnhancements = HasOldEnhancementPresets();
    m_importEnhancementsBox->setEnabled(m_importEnhancements);
    m_importFeatures = HasOldReferencePoints();
    m_importFeaturesBox->setEnabled(m_importFeatures);
    m_installMaps = m_installFeatures = m_installEnhancements = m_installPalettes = m_installRecipes = true;
    m_overwriteMaps = m_overwriteFeatures = m_overwriteEnhancements = m_overwritePalettes =
        m_overwriteRecipes = false;
}

// Serves both directions: UpdateData(true) fills the flags from the boxes, UpdateData(false) the
// boxes from the flags. A new box needs its line here, or its flag will not follow it.
void CFirstRunDlg::DoDataExchange(plat::DataExchange& dx)
{
    plat::DDX_Check(dx, m_importMapsBox, m_importMaps);
    plat::DDX_Check(dx, m_installMapsBox, m_installMaps);
    plat::DDX_Check(dx, m_overwriteMapsBox, m_overwriteMaps);
    plat::DDX_Check(dx, m_importFeaturesBox, m_importFeatures);
    plat::DDX_Check(dx, m_installFeaturesBox, m_installFeatures);
    plat::DDX_Check(dx, m_overwriteFeaturesBox, m_overwriteFeatures);
    plat::DDX_Check(dx, m_importEnhancementsBox, m_importEnhancements);
    plat::DDX_Check(dx, m_installEnhancementsBox, m_installEnhancements);
    plat::DDX_Check(dx, m_overwriteEnhancementsBox, m_overwriteEnhancements);
    plat::DDX_Check(dx, m_installPalettesBox, m_installPalettes);
    plat::DDX_Check(dx, m_overwritePalettesBox, m_overwritePalettes);
    plat::DDX_Check(dx, m_installRecipesBox, m_installRecipes);
    plat::DDX_Check(dx, m_overwriteRecipesBox, m_overwriteRecipes);
}

// The delivered presets lie in a folder beside the program's own: for "/opt/bin" and the kind
// "RGB" the result is "/opt/Zelk/RGB". It is empty when that folder does not exist, which
// CopyPresets takes as nothing to copy.
std::string CFirstRunDlg::FactoryFolder(const char* kind) const
{
    if (m_programFolder.empty())
        return std::string();
    // With a trailing slash on the program folder, parent_path would remove just the slash and the
    // search would go inside that folder.
    const fs::path folder = fs::path(m_programFolder).parent_path() / "Zelk" / kind;
    std::error_code ec;
    return fs::is_directory(folder, ec) ? folder.string() : std::string();
}

// Unlike FactoryFolder this only composes the path, without looking whether the folder exists. An
// empty result makes CopyPresets fail as soon as there is a file to copy.
std::string CFirstRunDlg::UserFolder(const char* kind) const
{
    if (m_dataFolder.empty())
        return std::string();
    return (fs::path(m_dataFolder) / kind).string();
}

// Looks in the two places ImportOldMapOptions reads, and only for presence, not for usable
// content. The two must stay in step: a source known only to the import would leave its box
// disabled.
bool CFirstRunDlg::HasOldMapOptions() const
{
    if (m_programFolder.empty())
        return false;
    return Exists((fs::path(m_programFolder) / "Mapdefinition.mod").string()) ||
           !FilesOf((fs::path(m_programFolder) / "Map options").string(), ".def").empty();
}

// Old points can lie beside the program or in the data folder, and either is enough.
// ImportOldFeaturesAndSeries reads both.
bool CFirstRunDlg::HasOldReferencePoints() const
{
    if (!m_programFolder.empty() && Exists((fs::path(m_programFolder) / "PointRef.dat").string()))
        return true;
    return !m_dataFolder.empty() && !FilesOf((fs::path(m_dataFolder) / "Reference points").string(), ".csv").empty();
}

// Makes a feature and a series of the same name from each old point list. The program folder's
// list is named after the current time, each .csv after its own file. A list that fails makes the
// result false, but the remaining ones are still tried.
bool CFirstRunDlg::ImportOldFeaturesAndSeries()
{
    // The station title and the default series are only set here: the assistant's caller
    // saves the settings once the assistant is done.
    COstrelApp* app = GetOstrelApp();
    // Only an empty setting is filled, so the first series saved wins: the one from PointRef.dat
    // when that import succeeds, otherwise the first .csv in name order that could be saved.
    auto adoptAsDefaultSeries = [&](const std::string& name) {
        if (app && app->m_defaultSeriesName.empty())
            app->m_defaultSeriesName = name;
    };
    // Saves the points as a feature of the name and a series holding only it.
    auto saveFeatureAndSeries = [&](CFeatureOverlay& feature, const std::string& name) {
        // The feature is saved before the series that refers to it by name, so that a failure here
        // leaves no series naming a feature that was not written.
        if (!feature.SaveByName(name, m_dataFolder, nullptr))
            return false;
        CSeriesOverlay series;
        series.m_featureNames.push_back(name);
        if (!series.SaveByName(name, m_dataFolder))
            return false;
        adoptAsDefaultSeries(name);
        return true;
    };
    // One of the two files is enough to make a name taken; otherwise importing a feature could
    // replace the user's series of that name without the overwrite box being ticked.
    auto eitherExists = [&](const std::string& name) {
        return Exists(CFeatureOverlay::GetFilePath(name, m_dataFolder, true, true)) ||
               Exists(CSeriesOverlay::GetFilePath(name, m_dataFolder, true, true));
    };
    bool ok = true;

    const std::string pointRef =
        m_programFolder.empty() ? std::string() : (fs::path(m_programFolder) / "PointRef.dat").string();
    // With the time to the second in the name, a later run makes a new feature beside the earlier
    // one instead of being stopped by it.
    const std::string name = FormatLocalTime(CTime::GetCurrentTime(), "Imported %Y-%m-%d %H-%M-%S");
    if (!pointRef.empty() && Exists(pointRef) && (m_overwriteFeatures || !eitherExists(name))) {
        CFeatureOverlay feature;
        // No points counts as failure, like a negative result: front() and erase() below need at
        // least one.
        if (feature.ImportPointsFromCsv(pointRef) <= 0) {
            ok = false;
        } else {
            // The old program kept its station as the first reference point.
            const CFeaturePoint station = feature.m_points.front();
            // The station is a copy, so it outlives this erase. It leaves the feature even when
            // its title is empty and not adopted: a list of five points is saved as a feature of
            // four.
            feature.m_points.erase(feature.m_points.begin());
            if (app && !station.m_title.empty())
                app->m_stationTitle = station.m_title;
            ok = saveFeatureAndSeries(feature, name) && ok;
        }
    }

    if (!m_dataFolder.empty()) {
        for (const fs::path& csv : FilesOf((fs::path(m_dataFolder) / "Reference points").string(), ".csv")) {
            const std::string title = csv.stem().string();
            // The old file of a skipped name is not removed, so a later run with the overwrite box
            // ticked can still import it.
            if (!m_overwriteFeatures && eitherExists(title))
                continue;
            CFeatureOverlay feature;
            if (feature.ImportPointsFromCsv(csv.string()) <= 0 || !saveFeatureAndSeries(feature, title)) {
                ok = false;
                continue;
            }
            // The old file goes only once its points are safe in the new ones.
            std::error_code ec;
            // A removal that fails is no error of the import; the file is merely found again the
            // next time.
            fs::remove(csv, ec);
        }
    }
    return ok;
}

// The old presets lie directly in the program folder. No check for an empty folder name is needed,
// as FilesOf returns nothing for it.
bool CFirstRunDlg::HasOldEnhancementPresets() const
{
    return !FilesOf(m_programFolder, ".enh").empty();
}

// Copies every file of one extension under its own name. Having no source files is success, and
// this is decided before the destination is looked at, so a kind that was not delivered raises no
// error even when the data folder is unknown.
bool CFirstRunDlg::CopyPresets(const std::string& sourceFolder, const std::string& extension,
                               const std::string& destinationFolder, bool overwrite)
{
    const std::vector<fs::path> files = FilesOf(sourceFolder, extension);
    if (files.empty())
        return true;
    if (destinationFolder.empty() || !ComposePath(destinationFolder, "", nullptr, true))
        return false;
    bool ok = true;
    // The copy stands before "&& ok" on purpose: the other way round, the first failure would
    // short-circuit the copying of all later files.
    for (const fs::path& f : files)
        ok = CopyOne(f.string(), (fs::path(destinationFolder) / f.filename()).string(), overwrite) && ok;
    return ok;
}

bool CFirstRunDlg::InstallDefaultEnhancementPresets()
{
    const std::string installed = m_programFolder.empty()
                                      ? std::string()
                                      : GetInstalledEnhancementPresetsFolder(m_programFolder);
    return CopyPresets(installed, ".enh", UserFolder("Enhancement presets"), m_overwriteEnhancements);
}

// Shares its target folder and overwrite flag with InstallDefaultEnhancementPresets, which runs
// later. For a name found in both sources the imported file therefore stays without overwrite, and
// the delivered one replaces it with overwrite.
bool CFirstRunDlg::ImportOldEnhancementPresets()
{
    return CopyPresets(m_programFolder, ".enh", UserFolder("Enhancement presets"), m_overwriteEnhancements);
}

bool CFirstRunDlg::InstallDefaultPalettePresets()
{
    return CopyPresets(FactoryFolder("Formula palette presets"), ".fpp",
                       UserFolder("Formula palette presets"), m_overwritePalettes);
}

// Formula presets share the folders and the overwrite box of the palette presets; only the
// extension tells them apart.
bool CFirstRunDlg::InstallDefaultFormulaPresets()
{
    return CopyPresets(FactoryFolder("Formula palette presets"), ".for",
                       UserFolder("Formula palette presets"), m_overwritePalettes);
}

bool CFirstRunDlg::InstallDefaultRGBRecipes()
{
    const std::string factory =
        m_programFolder.empty() ? std::string() : CRecipeStore::GetInstalledRecipesFolder(m_programFolder);
    return CopyPresets(factory, ".rgb", UserFolder("RGB recipes"), m_overwriteRecipes);
}

bool CFirstRunDlg::InstallDefaultFeaturesAndSeries()
{
    // The feature and series stores name their delivered and user folders.
    const bool features = CopyPresets(CFeatureOverlay::GetInstalledFeaturesFolder(m_programFolder), ".ftr",
                                      CFeatureOverlay::GetFeaturesFolder(m_dataFolder, true, nullptr),
                                      m_overwriteFeatures);
    const bool series = CopyPresets(CSeriesOverlay::GetInstalledFolder(m_programFolder), ".ser",
                                    CSeriesOverlay::GetFolder(m_dataFolder, true, nullptr), m_overwriteFeatures);
    // Both copies have already run when the results are joined, so failing features do not keep
    // the series out.
    return features && series;
}

bool CFirstRunDlg::InstallDefaultMapOptions()
{
    const std::string folder = CMapOptionStore::GetFolder(m_mapOptionsFolder, true);
    if (folder.empty())
        return false;
    bool ok = true;
    // Delivered map options: beside the program's folder, else in it.
    std::string factory;
    // The first folder that holds at least one .crd file is used alone; the two are not merged.
    // When neither does, factory stays empty and the copy loop below has nothing to go through.
    if (!m_programFolder.empty()) {
        for (const fs::path& candidate : {fs::path(m_programFolder).parent_path() / "Map options",
                                          fs::path(m_programFolder) / "Map options"})
            if (!FilesOf(candidate.string(), ".crd").empty()) {
                factory = candidate.string();
                break;
            }
    }
    for (const fs::path& crd : FilesOf(factory, ".crd")) {
        const fs::path target = fs::path(folder) / crd.filename();
        ok = CopyOne(crd.string(), target.string(), m_overwriteMaps) && ok;
        // Companions are found by stem: "Map 1.crd" brings "Map 1.nmf" and, where there is one,
        // "Map 1.msk". They are copied even when the .crd itself failed.
        ok = CopyCompanions(Stem(crd), Stem(target), m_overwriteMaps) && ok;
    }
    // The maps made by the program itself, where the folder lacks them.
    std::string error;
    // The leading "::" is needed: without it the name would mean this member function, which takes
    // no arguments. It runs after the copies, so that the delivered maps are already in the folder
    // when the missing ones are made.
    if (::InstallDefaultMapOptions(m_mapOptionsFolder, m_overlaysFolder, &error) < 0)
        ok = false;
    return ok;
}

// Converts the old record at the offset, saves it under the name and brings its companion files
// along. A name that is already taken or data without a usable record gives true, so that it does
// not spoil the whole import; false comes only from copying the companions.
bool CFirstRunDlg::ImportOneMapDefinition(const std::vector<uint8_t>& bytes, size_t offset,
                                          const std::string& name, const std::string& sourceStem)
{
    CReprojectionDefinition existing;
    // Loading serves as the test for an existing map, and the loaded one is not used further. A
    // map that fails to load is treated as not there.
    if (!m_overwriteMaps && CMapOptionStore::LoadByName(existing, name, m_mapOptionsFolder))
        return true;
    // The offset must not exceed the size of the data, or the unsigned subtraction would wrap to a
    // huge length.
    const auto records = ParseLegacyMapDefinitions(bytes.data() + offset, bytes.size() - offset, 1);
    if (records.empty())
        return true;
    CReprojectionDefinition map;
    std::string path;
    if (!ConvertLegacyMapDefinition(records[0], &map, nullptr) ||
        !CMapOptionStore::Save(map, name, m_mapOptionsFolder, &path))
        return true; // a record that does not make a map is passed over
    // The stem is taken from the path Save reported, not built from the name, so the companions
    // get the same folder and base name as the saved map.
    return CopyCompanions(sourceStem, Stem(fs::path(path)), m_overwriteMaps);
}

// Reads both old forms: one file with several records, then a folder with a file for each map. An
// unreadable or oversized file is passed over and does not count as a failure.
bool CFirstRunDlg::ImportOldMapOptions()
{
    if (m_programFolder.empty())
        return true;
    bool ok = true;
    const fs::path program(m_programFolder);
    const std::string single = (program / "Mapdefinition.mod").string();
    std::vector<uint8_t> bytes;
    std::error_code ec;
    // A damaged old file may be short: only the whole records it holds count.
    if (Exists(single) && fs::file_size(single, ec) <= kMaxCopiedFile && !ec &&
        plat::ReadWholeFile(single, bytes, kMaxCopiedFile)) {
        // The division drops a partial record at the end: a file as long as two and a half records
        // gives 2. At most six are read, however long the file is.
        const size_t records = std::min<size_t>(6, bytes.size() / TLegacyMapDefinition::kSize);
        // Records count from 0, names from 1: the first, at offset 0, becomes "Map option 1" and
        // takes its companions from the stem "Mapdefinition1".
        for (size_t i = 0; i < records; ++i)
            ok = ImportOneMapDefinition(bytes, i * TLegacyMapDefinition::kSize,
                                        plat::Format("Map option %d", int(i + 1)),
                                        (program / plat::Format("Mapdefinition%d", int(i + 1))).string()) &&
                 ok;
    }
    // The two old forms count as half of this step each. The notification exists only when
    // RunChosenSteps was asked to show progress.
    if (m_notification)
        m_notification->OnProgress(0.5);
    for (const fs::path& def : FilesOf((program / "Map options").string(), ".def")) {
        std::vector<uint8_t> record;
        // The size call must come first, as it sets the ec tested after it.
        if (fs::file_size(def, ec) > kMaxCopiedFile || ec || !plat::ReadWholeFile(def.string(), record, kMaxCopiedFile))
            continue;
        ok = ImportOneMapDefinition(record, 0, def.stem().string(), Stem(def)) && ok;
    }
    return ok;
}

// Runs the chosen steps in the order of the table. True means that every one succeeded and the
// user did not cancel, or that nothing was chosen.
bool CFirstRunDlg::RunChosenSteps(bool showProgress)
{
    struct Step {
        bool chosen;
        std::function<bool()> run;
        const char* status;
        const char* failure;
    };
    // Within a group the import comes before the install, so without overwrite an imported item
    // keeps its name against a default copied later. The flags are copied into the table here, so
    // later changes to them do not alter this run.
    const Step steps[] = {
        {m_importMaps, [this] { return ImportOldMapOptions(); }, "Importing map options...",
         "The old format map options could not be imported."},
        {m_installMaps, [this] { return InstallDefaultMapOptions(); }, "Installing default map options...",
         "The default map options could not be installed."},
        {m_importFeatures, [this] { return ImportOldFeaturesAndSeries(); }, "Importing features and series...",
         "The old format features and series could not be imported."},
        {m_installFeatures, [this] { return InstallDefaultFeaturesAndSeries(); },
         "Installing default features and series...",
         "The default features and series could not be installed."},
        {m_importEnhancements, [this] { return ImportOldEnhancementPresets(); },
         "Importing enhancement presets...", "The old format enhancement presets could not be imported."},
        {m_installEnhancements, [this] { return InstallDefaultEnhancementPresets(); },
         "Installing default enhancement presets...",
         "The default enhancement presets could not be installed."},
        {m_installPalettes, [this] { return InstallDefaultPalettePresets(); },
         "Installing default palette presets...", "The default palette presets could not be installed."},
        {m_installPalettes, [this] { return InstallDefaultFormulaPresets(); },
         "Installing default formula presets...", "The default formula presets could not be installed."},
        {m_installRecipes, [this] { return InstallDefaultRGBRecipes(); }, "Installing default RGB recipes...",
         "The default RGB recipes could not be installed."},
    };
    // The progress is divided by the chosen rows, not by the ticked boxes: the palette box stands
    // for two rows, so the five installs alone make 6 parts.
    int parts = 0;
    for (const Step& s : steps)
        parts += s.chosen ? 1 : 0;
    if (parts == 0)
        return true;
    if (showProgress) {
        m_progress = std::make_unique<CProgressDlg>();
        m_progress->Show(this, std::string());
        m_progress->SetStatusText("Initialising...");
        m_notification = std::make_unique<CProgressDlgProgressNotification>(m_progress.get(), parts);
    }
    bool ok = true;
    for (const Step& s : steps) {
        if (!s.chosen)
            continue;
        if (m_progress)
            m_progress->SetStatusText(s.status, true);
        // The message box holds up the run until it is answered; after that the next step starts
        // regardless.
        if (!s.run()) {
            ok = false;
            plat::MessageBox(this, s.failure, std::string(), plat::MB_OK | plat::MB_ICONSTOP);
        }
        if (m_notification) {
            // Fills up the part of a step that reports no progress of its own, or only some,
            // before the next part begins.
            m_notification->OnProgress(1.0);
            m_notification->NextPart();
        }
    }
    if (m_progress) {
        m_progress->PumpAndCheckCancel(true, 5);
        // Read while the progress dialog still exists. Cancelling gives false even when all steps
        // succeeded, so OnOK leaves the assistant open.
        const bool cancelled = m_progress->IsCancelled();
        // The notification was given a plain pointer to the progress dialog, so it has to go
        // first.
        m_notification.reset();
        m_progress->DestroyWindow();
        m_progress.reset();
        if (cancelled)
            return false;
    }
    return ok;
}

void CFirstRunDlg::OnOK()
{
    // The steps work from the flags, not from the boxes, so the boxes must be read before anything
    // runs. If that fails, nothing is started.
    if (!UpdateData(true))
        return;
    // After a failure the assistant stays open: the user may change the
    // choices and continue again.
    if (!RunChosenSteps(true))
        return;
    // Reached only after a full success. Until then each "Continue" runs all chosen steps anew;
    // copies already made are then kept, or written again when overwriting.
    EndDialog(plat::IDOK);
}
