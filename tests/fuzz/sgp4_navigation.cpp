// Stored navigations of polar passes (".nav" files and the record inside image
// documents), and the administrative messages their attitude comes from (the
// first input byte chooses).
#include "FuzzUtil.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SGP4Navigation.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"
#include "polar/AHRPTAdministrativeMessage.h"

#include <algorithm>
#include <bzlib.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

void Navigate(CNavigation& nav)
{
    int first = 0, last = 0;
    nav.GetRawColumnRange(&first, &last);
    int top = 0, bottom = 0;
    nav.GetRawLineRange(&top, &bottom);
    // A damaged record may give any range: the middles are worked out wide.
    const auto middle = [](int a, int b) { return int((int64_t(a) + b) / 2); };
    for (int column : {first, middle(first, last), last}) {
        for (int line : {top, middle(top, bottom), bottom}) {
            double lat = 0, lon = 0, c = 0, l = 0;
            if (nav.RawToLatLon(column, line, &lat, &lon))
                nav.LatLonToRaw(lat, lon, &c, &l);
            int image[2];
            nav.RawToImagePixel(column, line, image);
        }
    }
    double zenith, azimuth, x, y;
    nav.GetSatelliteAnglesAtImage(0, 0, &zenith, &azimuth);
    nav.LatLonToImage(50, -10, &x, &y);
    if (auto* sgp4 = dynamic_cast<CSGP4Navigation*>(&nav)) {
        double angle;
        sgp4->GetScanAngleAtImage(1, 1, &angle);
        // A new swathe recomputes the geometry from the stored elements, station and times.
        sgp4->SetSwatheAngle(sgp4->GetSwatheAngle() * 0.9);
        sgp4->RawToLatLon(first, top, &x, &y);
        plat::MemoryStream out;
        plat::Archive ar(out, plat::Archive::store);
        sgp4->Serialize(ar);
        ar.Close();
    }
}

// A packet with its primary header: time code, instrument header and message header, then the
// bzip2 stream of the text and the packet error control. Empty when it would not fit a packet.
std::vector<uint8_t> MessagePacket(const uint8_t* text, size_t size)
{
    std::vector<char> compressed(size + size / 100 + 700);
    unsigned int length = static_cast<unsigned int>(compressed.size());
    if (BZ2_bzBuffToBuffCompress(compressed.data(), &length,
                                 const_cast<char*>(reinterpret_cast<const char*>(text)),
                                 static_cast<unsigned int>(size), 1, 0, 0) != BZ_OK)
        return {};
    const size_t field = 8 + 6 + 27 + length + 2;
    if (field > 8028)
        return {};
    std::vector<uint8_t> packet(6 + field, 0);
    packet[1] = 6;
    packet[2] = 0xC0;
    packet[4] = uint8_t((field - 1) >> 8);
    packet[5] = uint8_t(field - 1);
    std::copy_n(compressed.begin(), length, packet.begin() + 6 + 8 + 6 + 27);
    return packet;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The messages are read by the polar-orbiter subsystem's packets, as the program registers them.
    RegisterAHRPTAdministrativeMessageReader();
    switch (data[0] % 3) {
    case 0: {
        plat::MemoryStream stream(std::vector<uint8_t>(data + 1, data + size));
        plat::Archive ar(stream, plat::Archive::load);
        if (auto nav = LoadNavigation(ar))
            Navigate(*nav);
        break;
    }
    case 1: {
        TAttitude attitude;
        CSGP4Navigation().ReadAttitudeFile(fuzz::WriteInput(data + 1, size - 1, "message.bin"), &attitude);
        break;
    }
    default: {
        // The input is the message's text: compressed into a whole packet, so that the search
        // runs over any text.
        TAttitude attitude;
        const std::vector<uint8_t> packet = MessagePacket(data + 1, size - 1);
        if (!packet.empty())
            CSGP4Navigation().ReadAttitudeFile(fuzz::WriteInput(packet.data(), packet.size(), "message.bin"),
                                               &attitude);
        break;
    }
    }
    return 0;
}
