#pragma once
// Reads enhanced metafiles and plays them onto an EmfSink. Records the player
// does not know are skipped; damaged files are refused, never overrun.
#include "platform/base/EmfTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

struct EmfHeader {
    DrawRect bounds;                                 // device units, inclusive
    DrawRect frame;                                  // 0.01 mm, inclusive
    int deviceWidth = 0, deviceHeight = 0;           // reference device, pixels
    int millimetresWidth = 0, millimetresHeight = 0; // reference device, mm
    uint32_t bytes = 0;
    uint32_t records = 0;
    uint16_t handles = 0;
    std::string description; // UTF-8, the parts separated by '\0', without the final ones

    // The frame in pixels of the reference device.
    DrawRect FramePixels() const;
};

class EmfPlayer {
public:
    // False with a text when the bytes are not an enhanced metafile.
    static bool ReadHeader(const uint8_t* data, size_t size, EmfHeader* header, std::string* error = nullptr);
    // Plays the records. With a target rectangle the picture frame is mapped onto it,
    // otherwise logical units are the sink's units. base is the sink's transform in
    // force (the target is in its logical units). The sink's state is saved before
    // and restored after, as the system's metafile player does.
    static bool Play(const uint8_t* data, size_t size, EmfSink& sink, const DrawRect* target = nullptr,
                     std::string* error = nullptr, const Transform* base = nullptr);
};

// An enhanced metafile held in memory (the bits of a file).
class EnhMetafile {
public:
    static std::unique_ptr<EnhMetafile> FromMemory(std::vector<uint8_t> bits, std::string* error = nullptr);
    static std::unique_ptr<EnhMetafile> FromFile(const std::string& path, std::string* error = nullptr);
    // Converts an old Windows metafile (with or without its placeable header) into
    // an enhanced one, without a reference device or picture size.
    static std::unique_ptr<EnhMetafile> FromWindowsMetafile(const std::vector<uint8_t>& bits,
                                                            std::string* error = nullptr);
    // An enhanced metafile file, or else an old Windows metafile file converted.
    static std::unique_ptr<EnhMetafile> FromFileAnyKind(const std::string& path,
                                                        std::string* error = nullptr);

    const std::vector<uint8_t>& GetBits() const { return m_bits; }
    const EmfHeader& GetHeader() const { return m_header; }
    bool Play(EmfSink& sink, const DrawRect* target = nullptr, std::string* error = nullptr,
              const Transform* base = nullptr) const;
    bool Save(const std::string& path, std::string* error = nullptr) const;

private:
    std::vector<uint8_t> m_bits;
    EmfHeader m_header;
};

} // namespace plat
