#pragma once
// What the layers under the raw data files ask of one. The files themselves
// (polar/, later geostationary/) are built on these layers, so the layers only
// see this face of them: structured readers open the data part, calibrations
// read how a channel's counts are stored.
#include <cstdint>
#include <string>

class CRawDataSource {
public:
    virtual ~CRawDataSource() = default;

    // Path of the raw file.
    virtual const std::string& GetPath() const = 0;
    // Byte offset at which the file's data part begins.
    virtual int64_t GetDataOffset() = 0;
    // Per channel (an empty name: the file's only or first channel): what the
    // plane shows (the plane kinds of the calibrations), the bits of one stored
    // count, and whether counts run the other way from display pixels.
    virtual int GetBandKind(const std::string& channel, bool useCache) = 0;
    virtual int GetStoredBitsPerPixel(const std::string& channel, bool useCache) = 0;
    virtual bool IsInverted(const std::string& channel, bool useCache) = 0;
};

// One entry of a catalogue of received data, as calibrations read it.
class CReceivedDataItem {
public:
    virtual ~CReceivedDataItem() = default;
    // The plane kind of the entry's channel.
    virtual int GetBandKind() const = 0;
};
