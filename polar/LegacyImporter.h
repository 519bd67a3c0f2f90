#pragma once
// The importer of the file sets of the maker's earlier acquisition product:
// one "Arch??" folder per pass holding the frames, a text description of the
// pass, calibration, elements, TBUS bulletin and a quick look with overlay.
#include "polar/PolarImporter.h"

#include <cstdint>
#include <string>

struct TLegacyPassDescription {
    char satelliteName[24] = {};
    int16_t spacecraftType = 0;
    int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int16_t directionFlags = 0;
    float swathe = 0;
    int16_t scanRate = 0;
    int16_t lines = 0;
    double meanAnomaly = 0, node = 0, argumentOfPerigee = 0, eccentricity = 0, inclination = 0;
    double meanMotion = 0, meanMotionDot = 0, meanMotionDotDot = 0, drag = 0, epoch = 0;
};

class CLegacyImporter : public CHRPTImporter {
public:
    CLegacyImporter();
    void ScanSourceFolder() override;
    // True when the set has a quick look; the dialog shows GetQuickLookPath.
    bool ShowPreview(CPolarOrbiterFile* file) override;
    std::string GetPreviewPicture(CPolarOrbiterFile* file) override;
    std::string GetPreviewOverlay(CPolarOrbiterFile* file) override;
    std::unique_ptr<CPolarOrbiterFile> ImportFile(CPolarOrbiterFile* file, std::string& outputFolder) override;

    static bool ReadPassDescription(const std::string& setFolder, TLegacyPassDescription* description);
    // The same from the description's text and its variant.
    static bool ParsePassDescription(const std::string& text, bool ravev32, TLegacyPassDescription* description);
    static bool ReadElementLines(const std::string& setFolder, std::string* line1, std::string* line2);
    static bool ReadTBUSText(const std::string& setFolder, std::string* text);
    // The set's quick-look picture and the overlay drawn for it; empty when it has none.
    static std::string GetQuickLookPath(const std::string& setFolder, std::string* overlayPath);
    // The file holding the set's frames.
    static std::string GetFramePath(const std::string& setFolder);
};
