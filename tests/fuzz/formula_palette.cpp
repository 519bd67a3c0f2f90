// A ".fpp" formula palette record, then colour and label look-ups on what it
// holds; the same bytes as a calibration key made into a palette and as a
// CSV scale file read into a classification.
#include "FuzzUtil.h"
#include "documents/ImageDoc.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"
#include "processing/FormulaPalette.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        plat::MemoryStream stream(std::vector<uint8_t>(data, data + size));
        plat::Archive ar(stream, plat::Archive::load);
        CFormulaPalette p;
        try {
            p.Serialize(ar);
            for (double v : {-1e300, -1.0, 0.0, 0.5, 1.0, 39.96, 1e300, double(INFINITY), double(NAN)})
                (void)p.GetClassificationLabel(v);
            (void)p.FormatValue(1.0);
            p.Rebuild();
        } catch (const std::exception&) {
        }
    }
    {
        // The same bytes as a calibration key record, and the key built from it.
        plat::MemoryStream stream(std::vector<uint8_t>(data, data + size));
        plat::Archive ar(stream, plat::Archive::load);
        TCalibrationKey key;
        try {
            key.Serialize(ar);
        } catch (const std::exception&) {
        }
        CFormulaPalette k;
        for (int type : {1, 20, 21})
            if (k.BuildFromCalibration(5, type, &key))
                (void)k.LookUpColour(key.Value1, nullptr, nullptr);
        k.BuildFromCalibration(3, 1, &key);
    }
    CFormulaPalette q;
    q.Scale = CFormulaPalette::ScaleClassification;
    q.Count = 8;
    q.Rebuild();
    q.ReadScaleCsv(fuzz::WriteInput(data, size, "scale.csv"));
    return 0;
}
