#pragma once
// "Setup assistant": prepares the user's data folder. It imports the map
// definitions, reference points and enhancement presets that earlier versions
// kept beside the program and installs the presets, features, series, map options and
// recipes delivered with it. It only copies and converts files.
#include "core/gui/StickyDlg.h"

#include <memory>
#include <string>

class QCheckBox;
class QPushButton;
class CProgressDlg;
class CProgressDlgProgressNotification;

class CFirstRunDlg : public CStickyDlg {
    Q_OBJECT
public:
    explicit CFirstRunDlg(QWidget* parent = nullptr);
    ~CFirstRunDlg() override;

    // Where the program and the user's data are, and where the map options
    // go (empty: the user's map-options folder); set before the dialog opens.
    std::string m_programFolder, m_dataFolder, m_mapOptionsFolder, m_overlaysFolder;

    void InitControls() override;
    // The choices a dialog opens with: imports where old data exists, every install, no overwrite.
    void SetInitialChoices();
    void DoDataExchange(plat::DataExchange& dx) override;
    // "Continue": runs the chosen steps; closes unless one failed.
    void OnOK() override;
    // The steps with the choices as they stand, without showing anything but
    // the failures (a first start without a screen); true when all succeeded.
    bool RunChosenSteps(bool showProgress);

    bool HasOldMapOptions() const;
    bool HasOldEnhancementPresets() const;
    // "PointRef.dat" beside the program, or ".csv" files in the data folder's "Reference points".
    bool HasOldReferencePoints() const;

    bool ImportOldMapOptions();
    bool InstallDefaultMapOptions();
    // The old reference points as features, each with a series of its own:
    // "PointRef.dat" (its first point is the station, whose title the
    // station takes) and the ".csv" files, removed once imported.
    bool ImportOldFeaturesAndSeries();
    bool InstallDefaultFeaturesAndSeries();
    bool ImportOldEnhancementPresets();
    bool InstallDefaultEnhancementPresets();
    bool InstallDefaultPalettePresets();
    bool InstallDefaultFormulaPresets();
    bool InstallDefaultRGBRecipes();

    // The preset copy rule: every file of the extension in the source folder
    // into the destination folder (created when missing); an existing file
    // stays unless overwrite is set. An empty or missing source folder is
    // nothing to copy, never the current folder.
    static bool CopyPresets(const std::string& sourceFolder, const std::string& extension,
                            const std::string& destinationFolder, bool overwrite);
    // The delivered folder of a kind: "Zelk/<kind>" beside the program's
    // folder; empty when it does not exist.
    std::string FactoryFolder(const char* kind) const;
    std::string UserFolder(const char* kind) const;

    // Choices, as the check boxes show them.
    bool m_importMaps = false, m_installMaps = true, m_overwriteMaps = false;
    bool m_importFeatures = false, m_installFeatures = true, m_overwriteFeatures = false;
    bool m_importEnhancements = false, m_installEnhancements = true, m_overwriteEnhancements = false;
    bool m_installPalettes = true, m_overwritePalettes = false;
    bool m_installRecipes = true, m_overwriteRecipes = false;

    QCheckBox *m_importMapsBox, *m_installMapsBox, *m_overwriteMapsBox;
    QCheckBox *m_importFeaturesBox, *m_installFeaturesBox, *m_overwriteFeaturesBox;
    QCheckBox *m_importEnhancementsBox, *m_installEnhancementsBox, *m_overwriteEnhancementsBox;
    QCheckBox *m_installPalettesBox, *m_overwritePalettesBox;
    QCheckBox *m_installRecipesBox, *m_overwriteRecipesBox;
    QPushButton *m_importAll, *m_importNone, *m_installAll, *m_installNone, *m_overwriteAll, *m_overwriteNone;

private:
    // Converts and saves one old record under the name, with its overlays
    // metafile and mask copied from the stem; false when a companion could
    // not be copied (a record that does not convert is passed over).
    bool ImportOneMapDefinition(const std::vector<uint8_t>& bytes, size_t offset, const std::string& name,
                                const std::string& sourceStem);
    void SetAll(bool* const* flags, int count, bool value);

    std::unique_ptr<CProgressDlg> m_progress;
    std::unique_ptr<CProgressDlgProgressNotification> m_notification;
};
