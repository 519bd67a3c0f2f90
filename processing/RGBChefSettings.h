#pragma once
// What the RGB chef remembers between uses (recipe, source images, map
// option, display choices) and the loaded recipe and map option that a product
// is made from; the RGB product processor reads the latter.
#include "core/Settings.h"
#include "processing/RGBRecipe.h"
#include "processing/ReprojectionDefinition.h"

#include <string>

class CRGBChefDlgSettings : public CSettings {
public:
    CRGBChefDlgSettings() { SetDefaults(); }
    CRGBChefDlgSettings(const CRGBChefDlgSettings& other) : CSettings() { CopyFrom(other); }
    CRGBChefDlgSettings& operator=(const CRGBChefDlgSettings& other)
    {
        CopyFrom(other);
        return *this;
    }

    // The working recipe and map option are renewed, never copied: they are
    // always loaded again by name.
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    // Keeps only the values "0", "1" and "2" under "Source images".
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    // For the automatic product operation: the product's path when its name is built automatically.
    std::string GetOutputPath(const std::string& defaultProductsFolder) const;

    std::string m_recipeName;
    // An unattended product is not made when the recipe's time-of-day
    // applicability does not fit its sources' time; the chef asks instead.
    int m_respectTimeOfDay = 1;
    std::string m_sourcePaths[3];
    int m_autoAssign = 1;
    std::string m_mapOptionName;
    int m_buildFileName = 1;
    int m_useDefaultFolder = 1;
    std::string m_outputPath;
    std::string m_outputFolder;
    int m_displayOverlays = 1;
    int m_openLastSaved = 1;
    TRGBRecipe m_recipe;
    CReprojectionDefinition m_mapOption;
    int m_lightningReadoutSize = 0;
};

// The recipe name, then " " and the map option name when there is one, then ".qim".
std::string BuildRGBProductFileName(const std::string& recipeName, const std::string& mapOptionName);
