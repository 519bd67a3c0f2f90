#pragma once
// The choices of one projected export: the map option the data are
// resampled to, the plane kinds and products written, the preview, the
// nudge of the target grid and the output path. Kept in the registry only.
#include "core/Settings.h"

#include <cstdint>
#include <list>
#include <string>

class CProjectedExporterSettings : public CSettings {
public:
    CProjectedExporterSettings();
    CProjectedExporterSettings(const CProjectedExporterSettings& other);
    CProjectedExporterSettings& operator=(const CProjectedExporterSettings& other)
    {
        CopyFrom(other);
        return *this;
    }
    ~CProjectedExporterSettings() override;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true, HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    void Reset(bool chain = true);
    bool GetFirstProduct(std::string& product);
    bool GetNextProduct(std::string& product);
    int GetProductCount() const { return static_cast<int>(m_products.size()); }

    std::string m_mapOption;
    std::list<std::string> m_products;
    bool m_raw = true;
    bool m_calibrated = true;
    bool m_additional = true;
    bool m_dayData = true;
    bool m_nightData = true;
    bool m_previewMultiPlane = true;
    std::string m_previewGreyProduct;
    std::string m_previewRedProduct;
    std::string m_previewGreenProduct;
    std::string m_previewBlueProduct;
    int32_t m_nudgeX = 0;
    int32_t m_nudgeY = 0;
    std::string m_fileName;

private:
    std::list<std::string>::const_iterator m_cursor;
    bool m_cursorValid = false;
};
