#pragma once
// A feature series: a named, ordered selection of stored features drawn
// together on images. The ".ser" file keeps only the member names; loading
// the members remembers each ".ftr" file's time so that an edited member is
// noticed and the series reloaded.
#include "core/Settings.h"
#include "overlays/FeatureOverlay.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CSeriesOverlay : public CMonitoredSettings {
public:
    // More names than this in a ".ser" file is damage, not a series.
    static constexpr int32_t kMaxNames = 100000;

    CSeriesOverlay();
    CSeriesOverlay(const CSeriesOverlay& other);
    CSeriesOverlay& operator=(const CSeriesOverlay& other);
    ~CSeriesOverlay() override;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    void Serialize(plat::Archive& ar) override;
    bool HasFileChanged(const std::string& path) const override;
    // Whether a member's ".ftr" file under the base folder changed since it was loaded.
    bool HaveFeaturesChanged(const std::string& base) const;

    static std::string GetFolder(const std::string& base, bool create, bool* ok);
    // ".ser" is added when asked and the name does not already end in it.
    static std::string GetFilePath(const std::string& name, const std::string& base, bool addExtension,
                                   bool create);
    static std::string GetInstalledFolder(const std::string& base);

    bool LoadByName(const std::string& name, const std::string& base, bool force, bool* changed,
                    std::string* path = nullptr);
    bool SaveByName(const std::string& name, const std::string& base, std::string* path = nullptr);
    // Loads every named member; false when any is missing or unreadable
    // (the others are loaded all the same).
    bool LoadFeatureOverlays(const std::string& base, bool* changed = nullptr);

    // The ".ser" titles of the folder, sorted without regard to case.
    static std::vector<std::string> ListStoredSeries(const std::string& base, bool create);

    std::vector<CFeatureOverlay> m_features;
    std::map<std::string, int64_t> m_featureTimes; // name -> the ".ftr" file's time when loaded
    std::vector<std::string> m_featureNames;
};
