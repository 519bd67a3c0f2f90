#pragma once
// Vector data turned into overlay files (".qlo"), and overlay files turned back
// into the overlay text form. Every importer writes the whole overlay under a
// temporary name beside the target and renames it over the target only when it
// holds at least one record; a failed import leaves the folder as it was and
// answers the reason.
//
// Overlay text: a line starting with "LINE" ends the current polyline; any
// other line holds "longitude latitude" (C-locale numbers, extra text after
// them ignored; a line without two numbers is skipped).
#include <cstddef>
#include <functional>
#include <string>

struct TOverlayImportResult {
    bool ok = false;
    int records = 0;
    int points = 0;
    std::string error; // the reason when not ok
    std::string note;  // what an import that succeeded left out, for the user
};

// How a long import reports its progress and is stopped, and what bounds it.
struct TOverlayImportControl {
    // The most points one overlay file may hold: every image the overlay is
    // drawn on reads and draws all of them (a world's full-resolution
    // coastline holds about eleven million).
    static constexpr size_t kMaxPoints = 4'000'000;
    size_t maxPoints = kMaxPoints;
    // Called now and then with the fraction of the source read; false cancels.
    std::function<bool(double fraction)> progress;
    bool cancelled = false; // set when the progress cancelled the import
};

// A source past the control's most points is refused whole with the reason.
TOverlayImportResult ImportTextOverlayFile(const std::string& source, const std::string& target);
TOverlayImportResult ImportTextOverlayFile(const std::string& source, const std::string& target,
                                           TOverlayImportControl& control);
// KMZ archives are unpacked into temporaryFolder (the system's when empty).
// A cancelled import writes nothing and says so in its result.
TOverlayImportResult ImportKMLOverlayFile(const std::string& source, const std::string& target,
                                          const std::string& temporaryFolder);
TOverlayImportResult ImportKMLOverlayFile(const std::string& source, const std::string& target,
                                          const std::string& temporaryFolder, TOverlayImportControl& control);
TOverlayImportResult ImportShapefileOverlayFile(const std::string& source, const std::string& target);
TOverlayImportResult ImportShapefileOverlayFile(const std::string& source, const std::string& target,
                                                TOverlayImportControl& control);
// Writes the overlay file's records as overlay text (CR LF line ends), a
// "LINE,0" line for each record; of a file cut short, the records before the cut
// (the note says so).
TOverlayImportResult ExportOverlayTextFile(const std::string& overlay, const std::string& textFile);
