// Every class's stored record, compared with one written independently by
// Python's struct module from the field lists of the record formats.
#include "calibration/Calibration.h"
#include "calibration/DMSPCalibration.h"
#include "calibration/FengYunCalibration.h"
#include "calibration/HRPTCalibration.h"
#include "calibration/LinearCalibration.h"
#include "calibration/PlaneCharacteristics.h"
#include "calibration/ProductCalibration.h"
#include "calibration/TabularCalibration.h"
#include "common/TestUtil.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Returns the complete stored record, type id and version included. The archive is closed before
// the bytes are taken.
std::vector<uint8_t> Store(CCalibration& c)
{
    plat::MemoryStream s;
    plat::Archive ar(s, plat::Archive::store);
    c.Serialize(ar);
    ar.Close();
    return s.data();
}

// Builds the object through the factory, so the type id in the bytes picks the class. If left is
// given, it receives the number of bytes that the loader did not consume.
std::unique_ptr<CCalibration> Load(const std::vector<uint8_t>& bytes, size_t* left = nullptr)
{
    plat::MemoryStream s(bytes);
    plat::Archive ar(s, plat::Archive::load);
    auto c = CreateCalibrationFromArchive(ar);
    if (left) {
        // As large as the whole input, so whatever remains fits in one read.
        std::vector<uint8_t> rest(bytes.size());
        *left = ar.Read(rest.data(), rest.size());
    }
    return c;
}

// These values mirror the header that the Python writer puts before the fields of a class: plane
// 1, offset -3, scale 4, 10 bits, inverted, mapping valid, unit 2. Change both together. Call this
// after any InitialiseFromPlane, which resets the shared members.
void SetShared(CCalibration& c)
{
    c.SetPlaneKind(kPlaneInfrared);
    c.SetPixelMapping(-3, 4, 10, true);
    c.SetUnitKind(kUnitTemperature);
    c.SetValueFormat("%.3f");
    // The degree sign is two bytes in memory but one in the record, so the stored length is 2 and
    // not 3.
    c.SetUnitsText("\xC2\xB0K"); // a Windows-1252 character in the record
}

// The writer's thermal() holds the same numbers in stored order, which differs from the member
// order: five prt values and one weight, four times over, then the space radiance, then correction
// and temperature constants in pairs.
TAVHRRThermalCoefficients Thermal()
{
    TAVHRRThermalCoefficients t;
    // Runs from 0.5 to 10.0 without repeats, so a value stored in the wrong place shows up. Halves
    // are exact in a float.
    for (int i = 0; i < 20; ++i)
        t.prt[i] = 0.5f * static_cast<float>(i + 1);
    for (int i = 0; i < 4; ++i)
        t.weights[i] = 0.25f;
    t.spaceRadiance = -4.5f;
    t.radianceCorrection[0] = 4.29f;
    t.radianceCorrection[1] = -0.0348f;
    t.radianceCorrection[2] = 0.000191f;
    t.temperatureConstants[0] = 927.0f;
    t.temperatureConstants[1] = 0.5f;
    t.temperatureConstants[2] = 0.998f;
    t.centralWaveNumber = 928.5f;
    return t;
}

// Prints the expected record of one kind as hex digits. The "<" in the pack formats means
// little-endian without padding, and a text is one length byte followed by its characters. Fields
// that Make leaves unset, such as the state gathered during a pass, are written as zeros. A new
// stored field needs a change here as well as in the class.
const char* kWriter = R"PY(
import struct, sys
kind = sys.argv[1]
out = bytearray()
def i32(*v): out.extend(struct.pack('<%di' % len(v), *v))
def f32(*v): out.extend(struct.pack('<%df' % len(v), *v))
def f64(*v): out.extend(struct.pack('<%dd' % len(v), *v))
def text(s):
    b = s.encode('cp1252'); assert len(b) < 255
    out.extend(bytes([len(b)]) + b)
type_ids = {'base': 0, 'linear': 1, 'tabular': 11, 'noaa12': 17, 'noaa14': 18, 'klm': 19, 'fengyun': 20,
            'dmsp': 21, 'product': 28, 'reflectance': 32, 'viirs': 33, 'mersi': 36, 'fy3': -1}
# type id, version 3, plane kind, offset, scale, bits, inverted, mapping valid, calibrated, unit kind
calibrated = kind in ('linear', 'tabular', 'reflectance', 'viirs', 'mersi')
i32(type_ids[kind], 3, 1, -3, 4, 10, 1, 1, 1 if calibrated else 0, 2)
text('%.3f'); text('\u00b0K')
if kind == 'linear':
    i32(1); f64(21.0, 930.5, 0.9983, 0.627, 0.0021, -0.105)
if kind in ('tabular', 'noaa12', 'noaa14', 'klm', 'fengyun', 'dmsp'):
    table = [1.5, -2.25, 1e300] if kind == 'tabular' else []
    i32(1, len(table))
    for i, v in enumerate(table):
        i32(i); f64(v)
if kind == 'fengyun':
    i32(1, 3, 0)
if kind in ('noaa12', 'noaa14', 'klm'):
    i32(1, 3, 0)   # version, channel index, line counter
    prt = [0.5 * (i + 1) for i in range(20)]
    def thermal():
        for k in range(4):
            f32(*prt[5 * k:5 * k + 5]); f32(0.25)
        f32(-4.5)
        for a, t in zip([4.29, -0.0348, 0.000191], [927.0, 0.5, 0.998]):
            f32(a, t)
        f32(928.5)
    if kind == 'klm':
        i32(1); f32(0.055, -2.1, 0.16, -54.0); i32(500)
        thermal()
        f32(0, 0, 0, 0); i32(0); f32(0, 0, 0, 0)
    else:
        i32(1, 211, 1991); f32(0.1, -3.5, 1.25, 0.05)
        thermal()
        if kind == 'noaa12':
            rows = [[300.0 - 10 * r, 0.1 * r, 0.2 * r, 0.3 * r] for r in range(14)]
            for col in range(4):
                f32(*[row[col] for row in rows])
        f32(0, 0, 0, 0, 0, 0); i32(0); f32(0, 0, 0, 0)
if kind == 'fengyun':
    i32(1); f32(0.0625, -7.5)
    for k in range(4):
        f32(*[0.5 * (6 * k + j + 1) for j in range(6)]); f32(0.125 * (k + 1))
    f32(-4.5, 927.0, 0.5, 0.998)
    f32(0, 0, 0, 0, 0, 0, 0, 0)   # no pass seen: C_BB, C_S, T_BB, N_BB, c2 nu, c1 nu^3, slope, intercept
if kind == 'dmsp':
    i32(1); f64(*[10.0 * i + 0.5 for i in range(8)])
if kind == 'viirs':
    i32(1); f64(180.0, 320.0, 1.0, 0.0)
if kind == 'mersi':
    i32(1); f64(2048.0, 33.0, 5000.0, 1 / 300)
if kind in ('product', 'reflectance'):
    i32(1)
if kind == 'fy3':
    i32(1, 4); f64(2.0, 16.0, 1.0, 0.125, 10.8, 1.191042e8, 14387.752)
sys.stdout.write(out.hex())
)PY";

std::vector<uint8_t> PythonRecord(const std::string& kind)
{
    std::string out;
    EXPECT_EQ(testutil::RunPython(kWriter, {kind}, &out), 0) << out;
    std::vector<uint8_t> bytes;
    // Two hex digits make one byte, so "0b" becomes 11. The i + 1 bound keeps a lone last
    // character from being read as a pair.
    for (size_t i = 0; i + 1 < out.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(out.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The product classes take their scaling from the plane they calibrate.
template <class T> std::unique_ptr<CCalibration> FromPlane(int channel, double wavelength = 0)
{
    auto c = std::make_unique<T>();
    TPlaneCharacteristics plane;
    plane.Channel = channel;
    // The unit kind is the same for each class made here; the channel, and for one class the
    // wavelength, is what tells the planes apart.
    plane.CalibrationType = kUnitTemperature;
    plane.Wavelength = wavelength;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(c->InitialiseFromPlane(&plane));
    return c;
}

// Answers null for a kind it does not know, which is how Make learns that it has to build the
// object itself.
std::unique_ptr<CCalibration> MakeOther(const std::string& kind)
{
    std::unique_ptr<CCalibration> c;
    if (kind == "fengyun") {
        auto fy = std::make_unique<CFengYunCalibration>();
        fy->SetVisibleCoefficients(0.0625f, -7.5f);
        CFengYunCalibration::TInfrared ir;
        // Counts upwards across the rows, from 0.5 at [0][0] to 0.5 * (18 + 5 + 1) = 12.0 at
        // [3][5], so swapped rows or columns would change the record. The weights go from 0.125 to
        // 0.5.
        for (int k = 0; k < 4; ++k) {
            for (int j = 0; j < 6; ++j)
                ir.prt[k][j] = 0.5f * static_cast<float>(6 * k + j + 1);
            ir.weights[k] = 0.125f * static_cast<float>(k + 1);
        }
        ir.spaceRadiance = -4.5f;
        ir.temperatureConstants[0] = 927.0f;
        ir.temperatureConstants[1] = 0.5f;
        ir.temperatureConstants[2] = 0.998f;
        fy->SetInfrared(ir);
        fy->SetChannelIndex(3);
        c = std::move(fy);
    } else if (kind == "dmsp") {
        // Gives 0.5, 10.5 and so on up to 70.5. The writer has eight constants, so kConstants has
        // to be 8 for the records to match.
        auto dmsp = std::make_unique<CDMSPCalibration>();
        for (int i = 0; i < CDMSPCalibration::kConstants; ++i)
            dmsp->SetConstant(i, 10.0 * i + 0.5);
        c = std::move(dmsp);
    } else if (kind == "viirs") {
        // No scaling is set by hand: channel 16 itself has to lead to the 180.0, 320.0, 1.0 and
        // 0.0 that the writer expects.
        c = FromPlane<CIPOPPVIIRSBrightnessTemperatureCalibration>(16);
    } else if (kind == "mersi") {
        // Likewise, channel 24 has to lead to 2048.0, 33.0, 5000.0 and 1/300.
        c = FromPlane<CMERSICalibration>(24);
    } else if (kind == "reflectance") {
        c = FromPlane<CIPOPPReflectanceCalibration>(1);
    } else if (kind == "product") {
        c = std::make_unique<CProductCalibration>();
    } else if (kind == "fy3") {
        auto fy3 = FromPlane<CFY3ImagerCalibration>(4, 10.8);
        // FromPlane returns a base pointer, hence the cast. The scaling is set after the plane has
        // been applied; the record holds it between channel 4 and wavelength 10.8.
        static_cast<CFY3ImagerCalibration&>(*fy3).SetScaling(2.0, 16.0, 1.0, 0.125);
        c = std::move(fy3);
    }
    // Comes last because setting up from a plane would wipe the shared members.
    if (c)
        SetShared(*c);
    return c;
}

// A kind that matches no test below ends up as a CHRPT14Calibration, so a new kind needs its own
// branch here or in MakeOther.
std::unique_ptr<CCalibration> Make(const std::string& kind)
{
    if (auto other = MakeOther(kind))
        return other;
    if (kind == "base") {
        auto c = std::make_unique<CCalibration>();
        SetShared(*c);
        return c;
    }
    if (kind == "linear") {
        auto c = std::make_unique<CLinearCalibration>();
        c->SetCoefficients(21.0, 930.5, 0.9983, 0.627, 0.0021, -0.105);
        SetShared(*c);
        return c;
    }
    if (kind == "tabular") {
        auto c = std::make_unique<CTabularCalibration>();
        c->SetTable({1.5, -2.25, 1e300});
        SetShared(*c);
        return c;
    }
    if (kind == "klm") {
        auto c = std::make_unique<CHRPTKLMCalibration>();
        // The four floats are followed in the record by 500 as an integer, not as a fifth float.
        c->SetVisibleCoefficients(0.055f, -2.1f, 0.16f, -54.0f, 500);
        c->SetThermalCoefficients(Thermal());
        c->SetChannelIndex(3);
        SetShared(*c);
        return c;
    }
    std::unique_ptr<CHRPTPODCalibration> c;
    if (kind == "noaa12") {
        auto n12 = std::make_unique<CHRPT12Calibration>();
        // Column 0 falls from 300 to 170 over the 14 rows, and column j holds 0.1 * j * r. The
        // record stores this table column by column, so the writer transposes its rows.
        for (int r = 0; r < 14; ++r) {
            n12->m_linearisation[r][0] = 300.0f - 10.0f * static_cast<float>(r);
            // Worked out in double and then rounded to float, as the writer does; float arithmetic
            // throughout could differ in the last bit.
            for (int j = 1; j < 4; ++j)
                n12->m_linearisation[r][j] = static_cast<float>(0.1 * j * r);
        }
        c = std::move(n12);
    } else {
        c = std::make_unique<CHRPT14Calibration>();
    }
    c->SetVisibleCoefficients(211, 1991, 0.1f, -3.5f, 1.25f, 0.05f);
    c->SetThermalCoefficients(Thermal());
    c->SetChannelIndex(3);
    SetShared(*c);
    return c;
}

} // namespace

TEST(CalibrationRecords, EachClassStoresTheRecordOfItsFieldListAndReloadsItExactly)
{
    REQUIRE_PYTHON_MODULES("struct");
    for (const std::string kind : {"base", "linear", "tabular", "noaa12", "noaa14", "klm", "fengyun", "dmsp",
                                   "viirs", "mersi", "reflectance", "product", "fy3"}) {
        SCOPED_TRACE(kind);
        auto c = Make(kind);
        const std::vector<uint8_t> stored = Store(*c);
        // The comparison with an independent record comes before the reload, because a field
        // misplaced in the same way by store and load would survive a round trip unnoticed.
        EXPECT_EQ(stored, PythonRecord(kind));
        if (kind == "fy3")
            continue; // no factory makes the class, so no stored record comes back as one
        // Starts at a value other than 0, so the check below cannot pass unless Load has filled it
        // in.
        size_t left = 99;
        auto reloaded = Load(stored, &left);
        ASSERT_TRUE(reloaded);
        EXPECT_EQ(left, 0u);
        EXPECT_EQ(reloaded->GetTypeId(), c->GetTypeId());
        // Storing the reloaded object again compares its stored fields in one step, including
        // those without a getter.
        EXPECT_EQ(Store(*reloaded), stored);
    }
}

TEST(CalibrationRecords, TabularLoadGrowsTheTableForSparseIndexes)
{
    plat::MemoryStream s;
    {
        plat::Archive ar(s, plat::Archive::store);
        CTabularCalibration empty;
        empty.Serialize(ar); // header with an empty table: cut it off and append our own
        ar.Close();
    }
    std::vector<uint8_t> bytes = s.data();
    // The last four bytes are the int32 entry count, which is 0 here and gives way to the count in
    // the tail.
    bytes.resize(bytes.size() - 4);
    plat::MemoryStream tail;
    {
        plat::Archive ar(tail, plat::Archive::store);
        // Three entries in the order 0, 5, 2. Each takes 12 bytes, an int32 index and a double,
        // and the order need not be ascending.
        ar << int32_t{3} << int32_t{0} << 1.0 << int32_t{5} << 2.0 << int32_t{2} << 3.0;
        ar.Close();
    }
    bytes.insert(bytes.end(), tail.data().begin(), tail.data().end());
    auto c = Load(bytes);
    ASSERT_TRUE(c);
    const auto& table = static_cast<CTabularCalibration*>(c.get())->GetTable();
    // The highest index, 5, makes six slots; 1, 3 and 4 were never given and hold NaN, so a gap
    // cannot pass for a real value.
    ASSERT_EQ(table.size(), 6u);
    EXPECT_EQ(table[0], 1.0);
    EXPECT_TRUE(std::isnan(table[1]));
    EXPECT_EQ(table[2], 3.0);
    EXPECT_TRUE(std::isnan(table[3]) && std::isnan(table[4]));
    EXPECT_EQ(table[5], 2.0);

    // A few bytes naming one far index cost no more than the entries there
    // (a ".calib" of such records took 345 MB): the table keeps what its
    // entries span, at least the one entry announced, and an index beyond
    // that room is dropped.
    for (const auto& [index, size] : {std::pair{1000, 1001u}, {60000, 1u}, {(1 << 24) - 1, 1u}}) {
        SCOPED_TRACE(index);
        // Cut from the untouched header in s again, since bytes already carries the three entries.
        std::vector<uint8_t> far(s.data().begin(), s.data().end() - 4);
        plat::MemoryStream entry;
        {
            plat::Archive ar(entry, plat::Archive::store);
            ar << int32_t{1} << int32_t(index) << 4.0;
            ar.Close();
        }
        far.insert(far.end(), entry.data().begin(), entry.data().end());
        auto loaded = Load(far);
        ASSERT_TRUE(loaded);
        // Index 1000 is within the room allowed and gives 1001 slots; 60000 and 16777215 are not,
        // which leaves one slot for the one entry announced.
        EXPECT_EQ(static_cast<CTabularCalibration*>(loaded.get())->GetTable().size(), size);
    }

    // A negative index spoils the whole record.
    std::vector<uint8_t> bad = bytes;
    // The last entry is 12 bytes long, so its index lies 12 to 9 bytes from the end; four bytes of
    // 0xFF make it -1. The two good entries before it do not save the record.
    bad[bad.size() - 12] = 0xFF, bad[bad.size() - 11] = 0xFF, bad[bad.size() - 10] = 0xFF,
                     bad[bad.size() - 9] = 0xFF;
    EXPECT_FALSE(Load(bad));
}
