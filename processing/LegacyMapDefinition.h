#pragma once
// The map definitions of earlier versions: 44-byte records, six in one
// "Mapdefinition.mod" file or one at the start of each ".def" file, made
// into map options of the current kind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CReprojectionDefinition;

struct TLegacyMapDefinition {
    static constexpr size_t kSize = 44;
    int32_t projection = 0;  // 0 orthographic, 1 polar stereographic, else Mercator
    char longitude[13] = {}; // degrees, positive west; text of 12 bytes
    char latitude[17] = {};  // degrees; text of 16 bytes
    float pixelSize = 0;     // km
    int32_t width = 0;
    int32_t height = 0;
};

// Reads the records the bytes hold, at most maxRecords; a short last record
// ends the list (the bytes of an old file may stop anywhere).
std::vector<TLegacyMapDefinition> ParseLegacyMapDefinitions(const uint8_t* data, size_t size,
                                                            size_t maxRecords);

// Fills a fresh map option from the record. False when the record's numbers
// do not make a map that can be drawn (the reason in error).
bool ConvertLegacyMapDefinition(const TLegacyMapDefinition& record, CReprojectionDefinition* definition,
                                std::string* error);
