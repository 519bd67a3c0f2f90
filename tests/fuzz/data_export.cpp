// Stored data-export choices (registry values the user or an older version
// left, or a processing macro's) of any value, run over a small navigated
// image: every exporter either writes its file or refuses with a reason.
#include "FuzzUtil.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "export/DataExportSettings.h"
#include "export/DataExporter.h"
#include "navigation/CartographicNavigation.h"
#include "processing/FormulaPalette.h"
#include "processing/PixelInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Runs the text exporter and then the GeoTIFF exporter with arbitrary settings over one 4 x 3
// image, which View serves together with its document, palette and pixel data. The entry point
// cuts the input into option fields, export area, pixel values and delimiter, in that order. Both
// exporters write to the same path, and ExportOrExplain traps when one refuses without an error
// text.
constexpr int kWidth = 4, kHeight = 3;

class View : public IDataExportView {
public:
    View() : image(fuzz::ScratchFolder())
    {
        image.Create(kWidth, kHeight, 8);
        // The largest value is 3 * 40 + 2 = 122, so the sum fits 8 bits and no two pixels share a
        // value.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                image.SetPixel8(x, y, uint8_t(x * 40 + y));
        TPlaneCharacteristics plane;
        plane.Plane = 0;
        plane.CalibrationType = 2;
        doc.Definition.Characteristics.SetPlane(0, &plane);
        auto map = std::make_unique<CCartographicNavigation>();
        map->m_projectionCode = 6;
        map->m_spheroidCode = 12;
        map->m_width = kWidth;
        map->m_height = kHeight;
        map->m_pixelSize = 1.0;
        map->m_originLatitude = 60;
        map->m_centralMeridian = 10;
        map->InvalidateProjection();
        doc.Definition.Navigation = std::move(map);
        palette.Scale = CFormulaPalette::ScaleClassification;
        palette.Count = 3; // more than the labels: the label look-up must stay inside
        palette.Values = {0, 1, 2};
        palette.Labels = {"a"};
        palette.Colours = {1, 2, 3};
        palette.Start = 0;
        palette.End = 3;
    }
    CImageDoc* GetDocument() override { return &doc; }
    CTiledImage* GetSourceImage() override { return &image; }
    bool GetPixelInfo(int x, int y, uint32_t, TPixelInfo* info, const TRequest&) override
    {
        *info = TPixelInfo();
        // With kWidth at 4 the remainder is simply the column: x = 2, y = 1 gives 6 % 4 = 2. Each
        // column therefore shows one of the four input doubles, which may be NaN or infinite.
        const double v = values[(x + y * kWidth) % 4];
        for (int p = 0; p < 3; ++p) {
            info->RawValid[p] = info->CalibratedValid[p] = info->RadianceValid[p] = 1;
            info->Raw[p] = static_cast<int32_t>(x * y);
            info->Calibrated[p] = info->Radiance[p] = v;
        }
        // These flags stay set whatever v holds, so the exporters meet NaN and huge numbers as
        // valid data.
        info->PositionValid = info->SunValid = info->ProductValid = info->SatelliteAnglesValid = 1;
        info->ScanAngleValid = info->InclinationValid = info->LightningValid = 1;
        info->Latitude = info->Longitude = info->Product = info->SunZenith = info->Inclination = v;
        return true;
    }
    const CFormulaPalette* GetFormulaPalette() override { return &palette; }

    CImageDoc doc;
    CTiledImage image;
    CFormulaPalette palette;
    double values[4] = {};
};

// The next bytes of the input as a value of that type, zero-filled past its end.
template <typename T> T Take(const uint8_t*& data, size_t& size)
{
    // Starting from zero defines the bytes memcpy does not reach: with 05 01 left, a little-endian
    // int32_t becomes 261. Once the input is used up, further calls return 0.
    T v{};
    const size_t n = size < sizeof v ? size : sizeof v;
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
}

// An exporter that refuses must say why.
void ExportOrExplain(CDataExporter& exporter, View& view, CDataExportDlgSettings& s, const std::string& path)
{
    if (!exporter.Export(&view, &s, path, nullptr) && exporter.GetErrorText().empty())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first run and kept for later ones; its values array is refilled below before an
    // exporter reads it.
    static View view;
    CDataExportDlgSettings s;
    int32_t* fields[] = {&s.m_values,     &s.m_plane,          &s.m_temperatureUnits, &s.m_format,
                         &s.m_textFormat, &s.m_textDelimiter,  &s.m_textQualifier,    &s.m_binaryFormat,
                         &s.m_binaryType, &s.m_binaryByteOrder};
    // The order of this list is the input layout, so moving an entry changes what existing inputs
    // mean. The ten fields take bytes 0 to 39, the area 40 to 59 and the pixel values 60 to 91.
    for (int32_t* f : fields)
        *f = Take<int32_t>(data, size);
    CPrintExportSettings& area = s.m_printExport;
    // Only the lowest bit counts, though four bytes are consumed: 2 selects the given rectangle, 3
    // the whole image.
    area.m_wholeImage = (Take<int32_t>(data, size) & 1) != 0;
    area.m_left = Take<int32_t>(data, size);
    area.m_top = Take<int32_t>(data, size);
    area.m_right = Take<int32_t>(data, size);
    area.m_bottom = Take<int32_t>(data, size);
    for (double& v : view.values)
        v = Take<double>(data, size);
    // Takes at most 16 of the bytes left from offset 92 on; they may include zero bytes, and
    // shorter input leaves the delimiter empty.
    s.m_textOtherDelimiter.assign(reinterpret_cast<const char*>(data), size < 16 ? size : 16);

    const std::string path = fuzz::ScratchFolder() + "/export.out";
    CDefaultDataExporter text;
    ExportOrExplain(text, view, s, path);
    CGeoTIFFDataExporter geotiff;
    ExportOrExplain(geotiff, view, s, path);
    s.GetDefaultFileName(view.doc.Definition, "/img/pass.qim", s.m_plane);
    return 0;
}
