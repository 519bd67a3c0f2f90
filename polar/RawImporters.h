#pragma once
// The importers of HRPT recordings kept in other stations' raw forms: the
// "Dundee standard raw" file triples (frames, text header, elements) and the
// "Quorum standard raw" files that carry their satellite and elements in
// header units.
#include "polar/PolarImporter.h"

#include <cstdint>
#include <string>
#include <vector>

struct TDundeeHeader {
    std::string satelliteName;
    int direction = 4;
    int lines = 0;
    int64_t start = 0;
};

class CDundeeImporter : public CHRPTImporter {
public:
    CDundeeImporter();
    void ScanSourceFolder() override;
    bool ShowPreview(CPolarOrbiterFile*) override { return false; }
    bool ReadNextFrame(bool* skip) override;

    static bool ReadDundeeHeader(const std::string& path, TDundeeHeader* header);
    // The same from the header's bytes.
    static bool ParseDundeeHeader(const std::string& text, TDundeeHeader* header);
};

struct TQuorumHeader {
    char satelliteName[64] = {};
    int32_t nameSeen = 0;
    char elementText[256] = {};
    int32_t elementsSeen = 0;
    uint32_t startTime = 0;
    int32_t timeSeen = 0;
};

class CQuorumImporter : public CHRPTImporter {
public:
    static constexpr uint64_t kUnitSize = 22180;

    CQuorumImporter();
    void ScanSourceFolder() override;
    bool ShowPreview(CPolarOrbiterFile*) override { return false; }
    bool ReadNextFrame(bool* skip) override;

    // Takes a header unit's content into the record; false for any other
    // unit, and for a text unit whose texts do not fit their fields.
    static bool TakeHeaderUnit(const uint8_t* unit, uint64_t size, TQuorumHeader* header);
    static int LinesOfSize(uint64_t bytes);
    const TQuorumHeader& GetHeader() const { return m_header; }

private:
    TQuorumHeader m_header;
};
