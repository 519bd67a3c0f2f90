#pragma once
// The map decoration of one navigated image or map option: an ordered list of
// overlay files, each drawn with its own colour, style and width, plus a major
// and a minor latitude/longitude grid. Kept in the registry (the user's
// default set), in archives (image definitions, map options) and drawn for a
// navigation into any canvas, above all into enhanced metafiles.
#include "core/Settings.h"
#include "platform/base/Dib.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CNavigation;

namespace plat {
class Canvas;
class EnhMetafile;
} // namespace plat

using plat::COLORREF;

// Line styles and widths shared by overlays, grids, features and rings.
enum : int { kLineSolid = 0, kLineDash = 1, kLineDot = 2 };
enum : int { kLineThin = 0, kLineMedium = 1, kLineThick = 2 };

// The user's default set under HKEY_CURRENT_USER.
extern const char* const kDefaultOverlaysKey;

class COverlay : public CSettings {
public:
    COverlay();
    COverlay(bool enabled, const std::string& name, COLORREF colour, int style, int width);
    COverlay(const COverlay& other);
    COverlay& operator=(const COverlay& other);
    ~COverlay() override;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    void Serialize(plat::Archive& ar) override;

    bool m_enabled = true;
    std::string m_overlayName; // file title of the ".qlo" file
    COLORREF m_colour = plat::RGB(255, 0, 0);
    int m_style = kLineSolid;
    int m_width = kLineThin;
};

class COverlays : public CSettings {
public:
    COverlays();
    COverlays(const COverlays& other);
    COverlays& operator=(const COverlays& other);
    ~COverlays() override;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    void Serialize(plat::Archive& ar) override;

    // With fromRegistry, the user's default set; otherwise (or when that read
    // fails) the major grid goes on and the five factory overlays are appended
    // to the list as it is. Call SetDefaults first for a clean factory set.
    virtual bool LoadDefaults(bool fromRegistry);
    // Grids, then the enabled overlays, for the navigation at scale device
    // units per image pixel (below 2 means 1). False only without a canvas or
    // a navigation; problems met in overlay files are kept in GetDrawReport.
    virtual bool Draw(plat::Canvas* dc, CNavigation* navigation, int scale);

    // Draw recorded into a metafile in memory, owned by the caller; none when
    // the set is switched off, without a navigation, or on failure.
    std::unique_ptr<plat::EnhMetafile> CreateMetafile(CNavigation* navigation, int scale);
    // Draw recorded into a metafile file; true without writing when the set is switched off.
    bool WriteMetafile(const std::string& path, CNavigation* navigation, int scale);
    // Draw at scale 1 onto a 32-bit picture.
    bool DrawOnBitmap(plat::Dib* picture, CNavigation* navigation);

    // Positions are indices into the list.
    std::optional<size_t> AddOverlay(bool enabled, const std::string& name, COLORREF colour, int style,
                                     int width);
    std::optional<size_t> AddOverlay(const COverlay& overlay);
    bool RemoveAllOverlays();
    bool RemoveOverlayAt(size_t position);
    bool SetOverlayAt(size_t position, const COverlay& overlay);
    size_t GetOverlayCount() const { return m_overlays.size(); }
    const COverlay& GetOverlayAt(size_t position) const { return m_overlays.at(position); }
    const std::vector<COverlay>& GetOverlays() const { return m_overlays; }

    // The file titles of the switched-on overlays whose files are not in the
    // overlay folder (Draw passes over them).
    std::vector<std::string> GetMissingOverlayFiles() const;
    // A sentence naming them and where they were looked for; empty when none is missing.
    std::string GetMissingOverlayReport() const;

    // What the last Draw found wrong in overlay files, one line each; empty when nothing.
    const std::string& GetDrawReport() const { return m_drawReport; }

    bool m_enabled = true; // "Create overlays"
    std::string m_overlayFolder;
    bool m_majorGrid = true;
    bool m_minorGrid = false;
    double m_majorSpacing = 10.0;
    COLORREF m_majorColour = plat::RGB(255, 255, 0);
    double m_majorIncrement = 0.1;
    int m_majorStyle = kLineSolid;
    int m_majorWidth = kLineThin;
    double m_minorSpacing = 2.5;
    COLORREF m_minorColour = plat::RGB(127, 127, 0);
    double m_minorIncrement = 0.1;
    int m_minorStyle = kLineDash;
    int m_minorWidth = kLineThin;

private:
    void ApplyLimits();

    std::vector<COverlay> m_overlays;
    std::string m_drawReport;
};

// "Map overlays" beside the program folder.
std::string GetDefaultOverlayFolder();
