/*
 * Checks a set of calibrations keyed by plane as it is saved, imported, exported and kept in the
 * registry. Helpers fill an array with recognisable coefficients, and a test writes it out, loads
 * it into a second array and compares values, coefficient records or raw bytes. A target for an
 * import or a registry read must already hold calibrations of the right class and channel index,
 * since these supply coefficients to existing planes, whereas LoadFromFile creates the planes
 * itself. The enhanced calibration tests share one record to which every AVHRR channel contributes
 * its part, so two arrays can be compared entry by entry.
 */
#include "calibration/CalibrationArray.h"

#include "AVHRRFrameGenerator.h"
#include "calibration/AHRPTACalibration.h"
#include "calibration/EnhancedCalibration.h"
#include "calibration/HRPTCalibration.h"
#include "calibration/LinearCalibration.h"
#include "calibration/TabularCalibration.h"
#include "common/TestUtil.h"
#include "core/Registry.h"
#include "platform/base/Archive.h"
#include "platform/base/File.h"
#include "platform/base/Stream.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// The table has a single entry, so count 0 returns the given number. That number marks the plane
// and shows later which array it came from.
std::unique_ptr<CTabularCalibration> Tabular(double value)
{
    auto c = std::make_unique<CTabularCalibration>();
    c->SetPlaneKind(kPlaneVisible);
    c->SetTable({value});
    return c;
}

// Starts from NaN, which equals nothing, so a plane that delivers no value fails the comparison in
// the calling test and is not taken for a real 0.
double ValueOf(const CCalibrationArray& a, int plane)
{
    double v = NAN;
    a.RawToValue(plane, 0, &v, kCelsius);
    return v;
}

// A KLM array whose five channels carry distinct coefficients that print
// exactly in the file's formats.
void FillKLM(CCalibrationArray& a)
{
    for (int n = 0; n < 5; ++n) {
        auto c = std::make_unique<CHRPTKLMCalibration>();
        c->SetChannelIndex(n);
        // Index 2 gets both this set and the thermal one below, since that channel is either 3A or
        // 3B. The intersections are 500, 501 and 502, which makes a mix-up of channels visible in
        // the output.
        if (n <= 2)
            c->SetVisibleCoefficients(0.0625f * static_cast<float>(n + 1), -2.5f - static_cast<float>(n),
                                      0.125f * static_cast<float>(n + 1), -50.0f - static_cast<float>(n),
                                      500 + n);
        if (n >= 2) {
            TAVHRRThermalCoefficients t;
            const float d[5] = {276.6067f, 0.051111f, 1.405783e-06f, 2.5e-09f, -1.25e-12f};
            // The same five polynomial coefficients are repeated for each of the four PRTs: entry
            // 7 takes d[2], the quadratic term.
            for (int k = 0; k < 20; ++k)
                t.prt[k] = d[k % 5];
            for (float& w : t.weights)
                w = 0.25f;
            t.spaceRadiance = -1.5f * static_cast<float>(n);
            t.centralWaveNumber = 900.25f + static_cast<float>(n);
            t.radianceCorrection[0] = 5.5f + static_cast<float>(n);
            t.radianceCorrection[1] = -0.11187f;
            t.radianceCorrection[2] = 0.00054668f;
            t.temperatureConstants[0] = 900.25f + static_cast<float>(n);
            t.temperatureConstants[1] = 0.53959f;
            t.temperatureConstants[2] = 0.998534f;
            c->SetThermalCoefficients(t);
        }
        a.SetAt(n, std::move(c));
    }
}

// Collects the coefficients of all channels in one record. Each calibration adds its own part to
// the same structure, and planes of other classes, such as a linear one, are passed over because
// they have no part in it.
TEnhancedCalibration RecordOf(const CCalibrationArray& a)
{
    TEnhancedCalibration r;
    for (const auto& [plane, c] : a.GetCalibrations())
        if (dynamic_cast<const CHRPTCalibration*>(c.get())) {
            EXPECT_TRUE(c->FillEnhancedCalibration(&r));
        }
    return r;
}

// Writes the file through the calibration of plane 4, but from a record gathered over all planes.
// The array must therefore hold an AVHRR calibration in plane 4, as the pointer is used without a
// test. The file is closed before it is read back so that buffered text has reached it.
std::string WriteEcf(const CCalibrationArray& a, const std::string& name, const std::string& path)
{
    auto* klm = dynamic_cast<CHRPTCalibration*>(a.Lookup(4));
    TEnhancedCalibration r = RecordOf(a);
    plat::File f;
    EXPECT_TRUE(f.Open(path, plat::File::modeCreate | plat::File::modeWrite));
    EXPECT_TRUE(klm->WriteEnhancedCalibrationFile(&f, name, &r));
    f.Close();
    return testutil::ReadFileText(path);
}

// Splits at CR LF and drops the separators. A final separator adds no empty line, so "A\r\nB\r\n"
// gives two entries, and a last line without one is kept. Index i therefore corresponds to line i
// + 1 of the file.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 2;
    }
    return lines;
}

} // namespace

TEST(CalibrationArray, ExportReportsThePlanesWritten)
{
    const std::string dir = testutil::MakeTempDir("calib");
    CCalibrationArray a;
    a.SetAt(0, Tabular(1.0));
    a.SetAt(1, Tabular(2.0));
    a.SetAt(2, nullptr);
    a.SetAt(3, Tabular(4.0));
    // The empty plane 2 still counts as a place in the array, but it is not written. The report
    // numbers planes from 1, so keys 0, 1 and 3 appear as 1, 2 and 4.
    EXPECT_EQ(a.GetCount(), 4);
    ASSERT_TRUE(a.SaveToFile(dir + "/three.calib"));
    EXPECT_EQ(a.GetReportText(),
              "Planes 1, 2, 4 were exported.\r\n\r\nThe calibration data was exported successfully.");
    const auto bytes = testutil::ReadFileBytes(dir + "/three.calib");
    ASSERT_GE(bytes.size(), 8u);
    // The second little-endian word is the number of planes written, 3 and not 4. In the file of
    // the empty array below it is 0.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<uint8_t>{1, 0, 0, 0, 3, 0, 0, 0}));

    CCalibrationArray loaded;
    ASSERT_TRUE(loaded.LoadFromFile(dir + "/three.calib"));
    // Three planes come back under their old keys: plane 3 keeps its number although plane 2 is
    // absent, so keys are stored and not derived from the order.
    EXPECT_EQ(loaded.GetCount(), 3);
    EXPECT_EQ(ValueOf(loaded, 3), 4.0);
    EXPECT_FALSE(loaded.Lookup(2));

    CCalibrationArray empty;
    ASSERT_TRUE(empty.SaveToFile(dir + "/empty.calib"));
    EXPECT_EQ(empty.GetReportText(),
              "No planes were exported.\r\n\r\nThe calibration data was exported successfully.");
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/empty.calib"), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));

    CCalibrationArray one;
    one.SetAt(5, Tabular(1.0));
    EXPECT_FALSE(one.SaveToFile(dir + "/missing/folder/x.calib"));
    EXPECT_EQ(one.GetReportText(),
              "No planes were exported.\r\n\r\nThe calibration data could not be exported to \"" + dir +
                  "/missing/folder/x.calib\".");
    // A write that fails after some planes went into the new file exported none of them.
    struct CUnwritable : CTabularCalibration {
        // Fails on storing and leaves loading to the base class, which simulates a full disk after
        // the destination has been chosen.
        void Serialize(plat::Archive& ar) override
        {
            if (ar.IsStoring())
                throw plat::ArchiveException(plat::ArchiveException::genericError, "disk full");
            CTabularCalibration::Serialize(ar);
        }
    };
    one.SetAt(7, std::make_unique<CUnwritable>());
    // An older file is put in place first. It must survive the failed save with its contents
    // unchanged, and the report must not list plane 6 (key 5) as exported.
    testutil::WriteFileText(dir + "/kept.calib", "old");
    EXPECT_FALSE(one.SaveToFile(dir + "/kept.calib"));
    EXPECT_EQ(one.GetReportText(),
              "No planes were exported.\r\n\r\nThe calibration data could not be exported to \"" + dir +
                  "/kept.calib\".");
    EXPECT_EQ(testutil::ReadFileText(dir + "/kept.calib"), "old");
}

TEST(CalibrationArray, ImportTakesOnlyPlanesOfTheSameClass)
{
    const std::string dir = testutil::MakeTempDir("calib");
    CCalibrationArray source;
    source.SetAt(0, Tabular(10.0));
    auto linear = std::make_unique<CLinearCalibration>();
    linear->SetCoefficients(50, 0, 1, 0, 0.5, 0);
    source.SetAt(1, std::move(linear));
    source.SetAt(2, Tabular(30.0));
    ASSERT_TRUE(source.SaveToFile(dir + "/mixed.calib"));

    CCalibrationArray target;
    target.SetAt(0, Tabular(1.0));
    target.SetAt(1, Tabular(2.0));
    target.SetAt(2, Tabular(3.0));
    // Plane 1 is linear in the file and tabular in the target, so it keeps its value 2.0 and the
    // import as a whole reports failure. The planes that matched are not rolled back: 0 and 2 hold
    // the new values, and a caller that sees false may still have a changed array.
    EXPECT_FALSE(target.ImportFile(dir + "/mixed.calib"));
    EXPECT_EQ(ValueOf(target, 0), 10.0);
    EXPECT_EQ(ValueOf(target, 1), 2.0);
    EXPECT_EQ(ValueOf(target, 2), 30.0);
    EXPECT_EQ(target.GetReportText(),
              "Planes 1, 3 were imported.\r\n\r\nThe calibration data could not be imported "
              "from \"" +
                  dir + "/mixed.calib\".");
}

TEST(CalibrationArray, AnUnreadableArrayFileIsAFailure)
{
    const std::string dir = testutil::MakeTempDir("calib");
    CCalibrationArray target;
    target.SetAt(0, Tabular(1.0));
    // The last name contains .ecf but ends in .bak, and its failure is reported in the same way as
    // that of any other unreadable array file.
    for (const std::string name : {"absent.calib", "garbage.calib", "data.ecf.bak"}) {
        SCOPED_TRACE(name);
        if (name != "absent.calib")
            testutil::WriteFileText(dir + "/" + name, "not a calibration file at all");
        EXPECT_FALSE(target.ImportFile(dir + "/" + name));
        // A file that cannot be opened gives no plane; one that cannot be read is no array at all.
        const std::string failure = "The calibration data could not be imported from \"" + dir + "/" + name + "\".";
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test and the report may go on with further detail after the expected text.
        EXPECT_EQ(target.GetReportText().rfind(name == "absent.calib" ? "No planes were imported.\r\n\r\n" + failure
                                                                      : failure,
                                               0),
                  0u)
            << target.GetReportText();
        EXPECT_EQ(ValueOf(target, 0), 1.0);
    }
}

TEST(CalibrationArray, CalibratedPlanesAndNullOutputs)
{
    CCalibrationArray a;
    a.SetAt(0, std::make_unique<CTabularCalibration>());
    a.SetAt(1, std::make_unique<CTabularCalibration>());
    a.SetAt(2, Tabular(1.0));
    // A plane of -1 asks whether any plane has values. One table among three planes is enough,
    // while asking for plane 1 by itself, or for plane 9 that does not exist, gives false.
    EXPECT_TRUE(a.HasCalibratedValues(-1));
    EXPECT_FALSE(a.HasCalibratedValues(1));
    EXPECT_TRUE(a.HasCalibratedValues(2));
    EXPECT_FALSE(a.HasCalibratedValues(9));
    EXPECT_FALSE(a.RawToValue(2, 0, nullptr, kCelsius));
    EXPECT_EQ(a.GetPlaneKind(9), -1);
    EXPECT_EQ(a.GetUnitsText(9, 0), "");

    CCalibrationArray copy(a);
    EXPECT_EQ(copy.GetCount(), 3);
    EXPECT_EQ(ValueOf(copy, 2), 1.0);
    // Clearing the source must leave the copy usable, so the copy has to own calibrations of its
    // own and not share those of the source.
    a.SetDefaults();
    EXPECT_EQ(a.GetCount(), 0);
    EXPECT_EQ(ValueOf(copy, 2), 1.0);
}

TEST(EnhancedCalibrationFile, WrittenAndReadBackGivesTheSameCoefficients)
{
    const std::string dir = testutil::MakeTempDir("ecf");
    CCalibrationArray a;
    FillKLM(a);
    for (int n = 0; n < 5; ++n)
        static_cast<CHRPTCalibration*>(a.Lookup(n))->SetTable(std::vector<double>(1024, 1.0));
    plat::File f;
    ASSERT_TRUE(f.Open(dir + "/pass.ECF", plat::File::modeCreate | plat::File::modeWrite));
    // The export takes a file, a record or both as its destination. Here the text goes to the file
    // alone, further down the record is filled alone, and with neither given the call fails.
    ASSERT_TRUE(a.ExportEnhancedCalibration(&f, "NOAA 19", nullptr));
    f.Close();
    const auto lines = Lines(testutil::ReadFileText(dir + "/pass.ECF"));
    ASSERT_EQ(lines.size(), 69u);
    EXPECT_EQ(lines[0], "// HRPT Enhanced Calibration File");
    EXPECT_EQ(lines[1], "// Satellite - NOAA 19");
    EXPECT_EQ(lines[2], "19");
    // The intersection counts of channels 1, 2 and 3A, in fields of fixed width with leading
    // spaces.
    EXPECT_EQ(lines[14], " 500  501  502");
    EXPECT_EQ(lines[16], "1.0 1.0");
    // Each coefficient has its own format: 276.6067 is rounded to six digits, and exponents have
    // three digits, e-009 where standard C formatting gives e-09. The exact text matters because
    // the line is compared as a string.
    EXPECT_EQ(lines[20], "276.607 0.0511110 0.000001406 2.50000e-009 -1.25000e-012");
    EXPECT_EQ(lines[68], "END");

    CCalibrationArray b;
    for (int n = 0; n < 5; ++n) {
        auto c = std::make_unique<CHRPTKLMCalibration>();
        c->SetChannelIndex(n);
        // The receiving planes know their class and channel index but no coefficients, so what the
        // record holds afterwards came from the file.
        b.SetAt(n, std::move(c));
    }
    ASSERT_TRUE(b.ImportFile(dir + "/pass.ECF")) << b.GetReportText();
    EXPECT_EQ(b.GetReportText(),
              "Planes 1, 2, 3, 4, 5 were imported.\r\n\r\nThe calibration data was imported successfully.");
    const TEnhancedCalibration original = RecordOf(a), read = RecordOf(b);
    for (int i = 0; i < 181; ++i) {
        // The PRT entries lose digits in the text: 276.6067 comes back as 276.607, off by 0.0003
        // where 0.0028 is allowed. The floor of 1e-9 is for small terms such as 1.405783e-06,
        // printed as 0.000001406, for which a relative tolerance would be too strict. All other
        // entries must match exactly.
        if (i >= TEnhancedCalibration::kPRT && i < TEnhancedCalibration::kPRT + 20)
            EXPECT_NEAR(read.GetFloat(i), original.GetFloat(i),
                        std::max(std::abs(original.GetFloat(i)) * 1e-5, 1e-9))
                << i;
        else
            EXPECT_EQ(read.entries[static_cast<size_t>(i)], original.entries[static_cast<size_t>(i)]) << i;
    }

    TEnhancedCalibration record;
    ASSERT_TRUE(a.ExportEnhancedCalibration(nullptr, "NOAA 19", &record));
    // Entry 16 is the third intersection count, 500 + 2 from index 2.
    EXPECT_EQ(record.GetInt(16), 502);
    EXPECT_FALSE(a.ExportEnhancedCalibration(nullptr, "NOAA 19", nullptr));
}

TEST(EnhancedCalibrationFile, SatelliteNumberOfTheKLMWriter)
{
    const std::string dir = testutil::MakeTempDir("ecf");
    CCalibrationArray a;
    FillKLM(a);
    // The third line of the file carries the satellite number. A name outside the KLM series, or
    // one without a NOAA number, is written as 15.
    const std::pair<const char*, const char*> cases[] = {
        {"NOAA 19", "19"}, {"NOAA 9", "15"}, {"METOP-B", "15"}};
    for (const auto& [name, number] : cases)
        EXPECT_EQ(Lines(WriteEcf(a, name, dir + "/n.ecf"))[2], number) << name;
}

TEST(EnhancedCalibrationFile, OtherGenerationsAndDamagedFilesAreRefused)
{
    const std::string dir = testutil::MakeTempDir("ecf");
    CCalibrationArray a;
    FillKLM(a);
    const std::string text = WriteEcf(a, "NOAA 19", dir + "/good.ecf");
    auto lines = Lines(text);
    // Writes a variant of the good file under a new name and returns its path, so it can be used
    // directly as an import argument. Lines lost their separators when they were split, so each
    // gets CR LF again.
    auto write = [&](const std::string& name, const std::vector<std::string>& ls) {
        std::string t;
        for (const auto& l : ls)
            t += l + "\r\n";
        testutil::WriteFileText(dir + "/" + name, t);
        return dir + "/" + name;
    };
    CCalibrationArray klm;
    FillKLM(klm);

    auto other = lines;
    // Nothing but the number line is changed, so the refusal rests on the satellite number and not
    // on the layout of the rest.
    other[2] = "14";
    EXPECT_FALSE(klm.ImportFile(write("noaa14.ecf", other)));
    EXPECT_EQ(klm.GetReportText().substr(0, 19), "No planes were impo");
    other[2] = "101";
    EXPECT_FALSE(klm.ImportFile(write("chrpt.ecf", other)));

    // A NOAA-14 array takes the file of its own generation only.
    CCalibrationArray pod;
    for (int n = 0; n < 5; ++n) {
        auto c = std::make_unique<CHRPT14Calibration>();
        c->SetChannelIndex(n);
        pod.SetAt(n, std::move(c));
    }
    other[2] = "14";
    // The same text is accepted once the array holds NOAA-14 calibrations, which shows that number
    // and class are matched against each other. The untouched file with 19 is then refused by this
    // array.
    EXPECT_TRUE(pod.ImportFile(write("noaa14b.ecf", other))) << pod.GetReportText();
    EXPECT_FALSE(pod.ImportFile(dir + "/good.ecf"));

    auto shortFile = std::vector<std::string>(lines.begin(), lines.begin() + 40);
    EXPECT_FALSE(klm.ImportFile(write("short.ecf", shortFile)));
    EXPECT_NE(klm.GetReportText().find("ends after line 40"), std::string::npos) << klm.GetReportText();

    auto malformed = lines;
    malformed[25] = "0.25 0.25 x 0.25";
    EXPECT_FALSE(klm.ImportFile(write("bad.ecf", malformed)));
    EXPECT_NE(klm.GetReportText().find("Line 26 of"), std::string::npos) << klm.GetReportText();

    // Integer fields are 32 bits: larger numbers are refused, never wrapped.
    for (const auto& [line, text] : std::vector<std::pair<int, std::string>>{
             {3, "99999999999"}, {15, " 500  2147483648  502"}, {15, " 500  -2147483649  502"}}) {
        auto tooLarge = lines;
        tooLarge[size_t(line - 1)] = text;
        EXPECT_FALSE(klm.ImportFile(write("large.ecf", tooLarge))) << text;
        EXPECT_NE(klm.GetReportText().find("Line " + std::to_string(line) + " of"), std::string::npos)
            << klm.GetReportText();
    }

    int number = 0;
    // The record may be left out when the satellite number alone is wanted, but a call with no
    // place for either result fails.
    EXPECT_TRUE(ReadEnhancedCalibrationFile(dir + "/good.ecf", &number, nullptr));
    EXPECT_EQ(number, 19);
    EXPECT_FALSE(ReadEnhancedCalibrationFile(dir + "/good.ecf", nullptr, nullptr));
}

TEST(CalibrationArray, EnhancedExportNeedsAVHRRCalibrationsInEveryPlane)
{
    TEnhancedCalibration r;
    // A satellite's calibrations whose coefficients were never entered: nothing to export.
    CCalibrationArray blank;
    for (int n = 0; n < 5; ++n) {
        auto c = std::make_unique<CHRPT14Calibration>();
        c->SetChannelIndex(n);
        blank.SetAt(n, std::move(c));
    }
    EXPECT_FALSE(blank.ExportEnhancedCalibration(nullptr, "NOAA 19", &r));
    // Coefficients are enough: a satellite's calibrations never build a table from a pass.
    CCalibrationArray a;
    FillKLM(a);
    ASSERT_FALSE(a.HasCalibratedValues(-1));
    ASSERT_TRUE(a.ExportEnhancedCalibration(nullptr, "NOAA 19", &r));
    EXPECT_EQ(r.GetInt(16), 502);
    static_cast<CHRPTCalibration*>(a.Lookup(3))->SetTable(std::vector<double>(1024, 1.0));
    EXPECT_TRUE(a.ExportEnhancedCalibration(nullptr, "NOAA 19", &r));
    // One plane of another class is enough to stop the export, even though the five AVHRR planes
    // before it are complete.
    a.SetAt(5, Tabular(1.0));
    EXPECT_FALSE(a.ExportEnhancedCalibration(nullptr, "NOAA 19", &r));

    // Metop's calibrations have no place in the record.
    CCalibrationArray metop;
    for (int n = 0; n < 5; ++n) {
        auto c = std::make_unique<CAHRPTACalibration>();
        c->SetChannelIndex(n);
        c->SetTable(std::vector<double>(1024, 1.0));
        metop.SetAt(n, std::move(c));
    }
    // These planes do have calibrated values, so the refusal that follows depends on the class and
    // not on missing tables.
    ASSERT_TRUE(metop.HasCalibratedValues(-1));
    EXPECT_FALSE(metop.ExportEnhancedCalibration(nullptr, "METOP-B", &r));
}

TEST(CalibrationArray, RegistryKeepsCoefficientsPerPlane)
{
    const std::string path = "Software\\Brellin\\Zelk\\Test\\Calibrations";
    CCalibrationArray a;
    FillKLM(a);
    auto linear = std::make_unique<CLinearCalibration>();
    linear->SetCoefficients(21.5, 930.659, 0.9983, 0.627, 0.0021, -0.105);
    a.SetAt(5, std::move(linear));
    ASSERT_TRUE(a.WriteRegistry(plat::HKEY_CURRENT_USER, path));

    CCalibrationArray b;
    // The array is prepared with the same classes and channel indexes before reading, because the
    // registry values are read into calibrations that are already there.
    for (int n = 0; n < 5; ++n) {
        auto c = std::make_unique<CHRPTKLMCalibration>();
        c->SetChannelIndex(n);
        b.SetAt(n, std::move(c));
    }
    b.SetAt(5, std::make_unique<CLinearCalibration>());
    ASSERT_TRUE(b.ReadRegistry(plat::HKEY_CURRENT_USER, path));
    const TEnhancedCalibration ra = RecordOf(a), rb = RecordOf(b);
    // Registry values are binary, so no digits are lost and the records must be equal without a
    // tolerance. Plane 5 is linear and not part of the record, hence the separate check of its
    // wavenumber.
    EXPECT_EQ(ra.entries, rb.entries);
    EXPECT_DOUBLE_EQ(static_cast<CLinearCalibration*>(b.Lookup(5))->GetCentralWavenumber(), 930.659);

    // An array that shrank leaves only its own planes' keys.
    b.SetAt(2, nullptr);
    CCalibrationArray two;
    two.SetAt(0, std::make_unique<CLinearCalibration>());
    two.SetAt(1, std::make_unique<CLinearCalibration>());
    // Written over the same path that held keys 0 to 5, so the four surplus keys have to be
    // removed, or a later read would find planes that no longer exist.
    ASSERT_TRUE(two.WriteRegistry(plat::HKEY_CURRENT_USER, path));
    HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(plat::HKEY_CURRENT_USER, path, &key, nullptr, false), 0);
    std::vector<std::string> names;
    std::string name;
    // Subkeys are listed by rising index until the call reports an error, which marks the end of
    // the list.
    for (uint32_t i = 0; EnumRegistryKey(key, i, &name) == 0; ++i)
        names.push_back(name);
    plat::RegCloseKey(key);
    EXPECT_EQ(names, (std::vector<std::string>{"0", "1"}));
}

// The binary values are shared with the Windows program, so their byte layout
// is checked field by field, and a NOAA-12 array must come back whole.
TEST(CalibrationArray, NOAA12RegistryValuesKeepTheirLayout)
{
    const std::string path = "Software\\Brellin\\Zelk\\Test\\NOAA12";
    CCalibrationArray a;
    auto visible = std::make_unique<CHRPT12Calibration>();
    visible->SetChannelIndex(0);
    visible->SetVisibleCoefficients(150, 1991, 0.1f, -3.5f, 1.25f, 0.5f);
    a.SetAt(0, std::move(visible));
    auto thermal = std::make_unique<CHRPT12Calibration>();
    // Plane 1 holds channel index 3, so the key names below show whether the plane or the channel
    // names the subkey: it is the plane.
    thermal->SetChannelIndex(3);
    TAVHRRThermalCoefficients t;
    // Every PRT entry gets a value of its own, 200 to 219, so a shifted or swapped field is
    // visible in the words read back.
    for (int k = 0; k < 20; ++k)
        t.prt[k] = 200.0f + static_cast<float>(k);
    t.weights[3] = 0.25f;
    t.spaceRadiance = -5.5f;
    t.radianceCorrection[2] = 0.75f;
    t.temperatureConstants[0] = 928.5f;
    t.centralWaveNumber = 920.25f;
    thermal->SetThermalCoefficients(t);
    for (int row = 0; row < CHRPT12Calibration::kRows; ++row)
        for (int col = 0; col < 4; ++col)
            thermal->m_linearisation[row][col] = static_cast<float>(10 * row + col);
    a.SetAt(1, std::move(thermal));
    ASSERT_TRUE(a.WriteRegistry(plat::HKEY_CURRENT_USER, path));

    // Reads a value as 32-bit words put together from little-endian bytes, so the check does not
    // depend on the byte order of the machine. The top byte is widened to unsigned before the
    // shift, because a byte of 128 or more shifted by 24 does not fit a signed int.
    auto words = [&](const std::string& sub, const char* name, size_t count) {
        HKEY key = nullptr;
        EXPECT_EQ(OpenRegistryKey(plat::HKEY_CURRENT_USER, path + sub, &key, nullptr, false), 0);
        std::vector<uint8_t> bytes(4 * count);
        EXPECT_EQ(ReadRegistryBinary(&key, name, bytes.data(), bytes.size()), 0) << name;
        plat::RegCloseKey(key);
        std::vector<uint32_t> out(count);
        for (size_t i = 0; i < count; ++i)
            out[i] = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 |
                     static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
        return out;
    };
    // Copies the bits instead of converting the number, which gives back the float that was stored
    // as these four bytes.
    auto f = [](uint32_t u) {
        float v;
        std::memcpy(&v, &u, 4);
        return v;
    };
    const auto vis = words("\\0", "Visible", 6);
    EXPECT_EQ(vis[0], 150u);
    EXPECT_EQ(vis[1], 1991u);
    EXPECT_EQ((std::vector<float>{f(vis[2]), f(vis[3]), f(vis[4]), f(vis[5])}),
              (std::vector<float>{0.1f, -3.5f, 1.25f, 0.5f}));
    const auto ir = words("\\1", "Infrared", 32);
    // The 32 words follow in this order: 20 PRT coefficients, 4 weights (20 to 23), the space
    // radiance at 24, 3 radiance corrections (25 to 27), 3 temperature constants (28 to 30) and
    // the central wavenumber at 31. The checks take places at the edges of these groups, where a
    // wrong group size would show.
    EXPECT_EQ(f(ir[0]), 200.0f);
    EXPECT_EQ(f(ir[19]), 219.0f);
    EXPECT_EQ(f(ir[23]), 0.25f);
    EXPECT_EQ(f(ir[24]), -5.5f);
    EXPECT_EQ(f(ir[27]), 0.75f);
    EXPECT_EQ(f(ir[28]), 928.5f);
    EXPECT_EQ(f(ir[31]), 920.25f);
    const auto lin = words("\\1", "Linearisation", 56);
    EXPECT_EQ(f(lin[1]), 1.0f);  // row 0, 10 degrees
    EXPECT_EQ(f(lin[4]), 10.0f); // row 1, scene temperature
    EXPECT_EQ(f(lin[55]), 133.0f);

    CCalibrationArray b;
    for (int n = 0; n < 2; ++n) {
        auto c = std::make_unique<CHRPT12Calibration>();
        // The channel indexes repeat those of the first array, so each plane looks for the value
        // that was written for its kind, visible in plane 0 and infrared in plane 1.
        c->SetChannelIndex(n == 0 ? 0 : 3);
        b.SetAt(n, std::move(c));
    }
    ASSERT_TRUE(b.ReadRegistry(plat::HKEY_CURRENT_USER, path));
    EXPECT_EQ(RecordOf(a).entries, RecordOf(b).entries);
}
