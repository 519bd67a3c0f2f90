// Calibrations set up from a received pass file: the frames read back from the
// file and the file's own answers about its counts must give the calibration
// that feeding the generated frames directly gives.
#include "calibration/BaseAVHRRCalibration.h"
#include "calibration/CalibrationArray.h"
#include "calibration/HRPTCalibration.h"
#include "common/TestUtil.h"
#include "core/StatementBlock.h"
#include "fixtures/HrptGenerator.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/File.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"
#include "polar/HRPTFrame.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// A NOAA 15 array with the visible slopes and, for channels 4 and 5, the
// thermal constants of the NOAA KLM User's Guide (NOAA-19 values will do).
CCalibrationArray KLMArray()
{
    CSatelliteSettings settings;
    settings.SetDataType(0);
    settings.SetCalibrationType(CHRPTKLMCalibration::kTypeId);
    settings.SetDefaultCalibrations();
    CCalibrationArray array = settings.GetCalibrations();
    const float prt[5] = {276.6067f, 0.051111f, 1.405783e-06f, 0, 0};
    const float constants[2][7] = {{928.9f, 0.53959f, 0.998534f, -5.49f, 5.70f, -0.11187f, 0.00054668f},
                                   {831.9f, 0.36064f, 0.998913f, -3.39f, 3.58f, -0.05991f, 0.00024985f}};
    for (int plane = 0; plane < 5; ++plane) {
        auto* klm = dynamic_cast<CHRPTKLMCalibration*>(array.Lookup(plane));
        if (plane < 2) {
            klm->SetVisibleCoefficients(0.0568f, -2.1874f, 0.1633f, -54.9928f, 500);
        } else if (plane > 2) {
            TAVHRRThermalCoefficients t;
            for (int k = 0; k < 4; ++k)
                std::copy(prt, prt + 5, t.prt + 5 * k);
            std::fill(t.weights, t.weights + 4, 0.25f);
            const float* c = constants[plane - 3];
            std::copy(c, c + 3, t.temperatureConstants);
            t.spaceRadiance = c[3];
            std::copy(c + 4, c + 7, t.radianceCorrection);
            klm->SetThermalCoefficients(t);
        }
    }
    return array;
}

CBaseAVHRRCalibration* Channel(const CCalibrationArray& array, int plane)
{
    return dynamic_cast<CBaseAVHRRCalibration*>(array.Lookup(plane));
}

} // namespace

TEST(PassCalibration, FromThePassFileEqualsFromItsFrames)
{
    fixtures::HrptPassPlan plan;
    plan.lines = 420;
    plan.missingLines = {50}; // the sequence restarts after it: 369 unbroken lines remain
    const std::string dir = testutil::MakeTempDir("passcal");
    fixtures::HrptPass pass;
    ASSERT_TRUE(fixtures::WriteHrptPass(dir, plan, &pass));

    // As it was done before the file could be asked: each generated frame fed,
    // then the mapping of a 10-bit plane.
    CCalibrationArray fromFrames = KLMArray();
    ASSERT_EQ(fromFrames.GetCount(), 5);
    for (int line = 0; line < plan.lines; ++line) {
        if (line == 50)
            continue;
        const std::vector<uint8_t> frame = fixtures::MakeHrptFrame(plan, line);
        for (int plane = 0; plane < 5; ++plane)
            ASSERT_TRUE(Channel(fromFrames, plane)->AddLine(line, frame.data(), frame.size()));
    }
    for (int plane = 0; plane < 5; ++plane)
        ASSERT_TRUE(Channel(fromFrames, plane)->InitialiseMapping(kPlaneInfrared, 10, false)) << plane;

    // From the file: its frames as a sub-sampler reads them, and the file's
    // own stored bits and inversion.
    std::unique_ptr<CAcquiredFile> loaded = LoadInfoFile(pass.infoPath, 231);
    auto* file = dynamic_cast<CHRPTFile*>(loaded.get());
    ASSERT_NE(file, nullptr);
    plat::File raw;
    ASSERT_TRUE(raw.Open(pass.rawPath, plat::File::modeRead | plat::File::shareDenyWrite));
    auto unit = file->CreateDataUnit();
    CCalibrationArray fromFile = KLMArray();
    for (int line = 0; line < file->GetLines("", true); ++line) {
        if (!file->ReadScanLine(raw, line, *unit))
            continue;
        uint8_t* bytes = nullptr;
        uint64_t length = 0;
        ASSERT_TRUE(unit->GetBuffer(bytes, length));
        for (int plane = 0; plane < 5; ++plane)
            ASSERT_TRUE(Channel(fromFile, plane)->AddLine(line, bytes, length));
    }
    for (int plane = 0; plane < 5; ++plane)
        ASSERT_TRUE(fromFile.Lookup(plane)->InitialiseFromSource(file)) << plane;

    for (int plane = 0; plane < 5; ++plane) {
        SCOPED_TRACE(plane);
        const CCalibration* a = fromFrames.Lookup(plane);
        const CCalibration* b = fromFile.Lookup(plane);
        EXPECT_TRUE(b->IsCalibrated());
        EXPECT_EQ(b->GetPlaneKind(), a->GetPlaneKind());
        EXPECT_EQ(b->GetUnitKind(), a->GetUnitKind());
        EXPECT_EQ(Channel(fromFile, plane)->GetLineCount(), Channel(fromFrames, plane)->GetLineCount());
        EXPECT_EQ(b->GetCoefficientsText(), a->GetCoefficientsText());
        int checked = 0;
        for (int count = 0; count < 1024; ++count) {
            double va = NAN, vb = NAN;
            const bool okA = fromFrames.RawToValue(plane, count, &va, 0);
            ASSERT_EQ(fromFile.RawToValue(plane, count, &vb, 0), okA) << count;
            if (okA) {
                ASSERT_EQ(va, vb) << count;
                ++checked;
            }
        }
        EXPECT_GT(checked, plane == 2 ? -1 : 900); // channel 3 has no coefficients here
    }
    EXPECT_EQ(fromFile.GetPlaneKind(0), kPlaneVisible);
    EXPECT_EQ(fromFile.GetPlaneKind(3), kPlaneInfrared);

    // The structured readers open the same file at its data part.
    struct Reader : CStructuredFile {
        int64_t Where() { return static_cast<int64_t>(GetFile().GetPosition()); }
    } reader;
    ASSERT_TRUE(reader.OpenFrom(file));
    EXPECT_EQ(reader.Where(), file->GetDataOffset());
}

TEST(PassCalibration, TooShortAPassLeavesNoTable)
{
    fixtures::HrptPassPlan plan;
    plan.lines = 250;
    const std::string dir = testutil::MakeTempDir("passcal");
    fixtures::HrptPass pass;
    ASSERT_TRUE(fixtures::WriteHrptPass(dir, plan, &pass));
    std::unique_ptr<CAcquiredFile> file = LoadInfoFile(pass.infoPath, 231);
    ASSERT_NE(file, nullptr);
    CCalibrationArray array = KLMArray();
    for (int line = 0; line < plan.lines; ++line) {
        const std::vector<uint8_t> frame = fixtures::MakeHrptFrame(plan, line);
        Channel(array, 3)->AddLine(line, frame.data(), frame.size());
    }
    EXPECT_FALSE(array.Lookup(3)->InitialiseFromSource(file.get()));
    EXPECT_TRUE(array.Lookup(3)->IsMappingValid());
    EXPECT_FALSE(array.Lookup(3)->IsCalibrated());
    EXPECT_FALSE(array.Lookup(3)->InitialiseFromSource(nullptr));
}
