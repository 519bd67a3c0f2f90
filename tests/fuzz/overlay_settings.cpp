// Overlay layers as documents store them: the archive form of the layer list.
#include "overlays/Overlays.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <QGuiApplication>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plat::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    plat::Archive ar(stream, plat::Archive::load);
    COverlays overlays;
    try {
        overlays.Serialize(ar);
    } catch (const std::exception&) {
    }
    return 0;
}
