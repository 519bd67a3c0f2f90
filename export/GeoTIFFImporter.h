#pragma once
// The importer of GeoTIFF pictures: the pixels through the tiled image's TIFF
// loading, the navigation from the file's own GeoTIFF keys.
#include "export/Importer.h"

class CGeoTIFFImporter : public CImporter {
public:
    CGeoTIFFImporter();
    CGeoTIFFImporter(const std::string& temporaryFolder, const std::string& presetFolder,
                     const CImportFileTypeParametersArray* fileTypes);

    void Reset() override;
    // The file opens as a TIFF, has rows, and its last row can be read.
    bool CheckFile(const std::string& path) override;
    // Whether the picture's samples are ones the importer reads (8-bit grey or
    // colour, in one plane); samples receives their number per pixel, and why,
    // when they are not, says what the file holds instead.
    static bool CanReadSamples(const std::string& path, int* samples, std::string* why);
    // The pass time and satellite of a description as the program's picture and
    // data exports write it: the satellite first, the time last as
    // "YYYY-MM-DD HH:MM:SS UTC"; false for any other text. A satellite the
    // exporter did not know is given as empty.
    static bool ParseDescription(const std::string& text, int64_t* time, std::string* satellite);

protected:
    // With retry, a file that cannot be read yet (still being written) is
    // tried again a second later, up to 60 times.
    bool ReadFile(int64_t* readTime, bool retry, IImportProgress* progress) override;
    std::unique_ptr<CNavigation> MakeNavigation() override;
    bool ReadAcquisition(int64_t* time, std::string* satellite) override;
};
