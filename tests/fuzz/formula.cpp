// Formula text typed by a user or read from a preset or palette file: parsed,
// and when it parses, evaluated once on a grey point.
#include "processing/Formula.h"
#include "processing/PixelInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    CImageCharacteristics characteristics;
    CFormula formula;
    formula.SetImageCharacteristics(&characteristics);
    if (size > 0 && data[0] & 1)
        formula.BuildReservedTable(true);
    formula.Parse(std::string(reinterpret_cast<const char*>(data), size));
    (void)formula.GetParseReport();
    TPixelInfo point;
    point.PlaneValid[0] = 1;
    point.PlaneValue[0] = 128;
    point.PositionValid = 1;
    double value = 0.0;
    for (int i = 0; i < 2; ++i)
        formula.Evaluate(&point, &value);
    return 0;
}
