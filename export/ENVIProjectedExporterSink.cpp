/*
 * Writes a projected image as bare 32-bit floats, band after band, with an ENVI text header and a
 * GDAL side file that describe them. The write routine streams each plane through the count or the
 * value reader into one shared buffer, then prepares the side file and the header and puts the
 * three in place as a set. Data and header both walk m_planes in the same order, which is what
 * ties a band name to its samples. The coordinate system text needs only the map handed to it, so
 * the IMAGINE writer uses it as well.
 */
#include "export/ENVIProjectedExporterSink.h"

#include "core/DateTimeTexts.h"
#include "export/ProjectedExporterSettings.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

namespace {

bool CodeIn(int code, std::initializer_list<int> codes)
{
    for (int c : codes)
        if (c == code)
            return true;
    return false;
}

// Of the codes this sink supports, only 3 to 7 are missing here; those can go out on an ellipsoid.
bool IsSphereOnlyProjection(int code)
{
    return CodeIn(code, {10, 11, 12, 13, 14, 16, 17, 18, 19, 21, 25, 27, 28, 29});
}

// Output rows gathered before one write.
constexpr size_t kOutputBufferBytes = 1 << 20;

} // namespace

CENVIProjectedExporterSink::CENVIProjectedExporterSink(const std::string& tempFolder)
    : CProjectedExporterSink("ENVI/IDL", ".dat", 24, tempFolder)
{
}

CENVIProjectedExporterSink::~CENVIProjectedExporterSink() = default;

// A code added here also needs a case in MakeCoordinateSystemString, or the header goes out
// without a coordinate system string.
bool CENVIProjectedExporterSink::IsProjectionSupported(int code) const
{
    return CodeIn(code, {3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 16, 17, 18, 19, 21, 25, 27, 28, 29});
}

// The two groups exclude each other's earth models: projection 10 takes spheroid 19 and refuses
// 12, while projection 3 takes 12 and refuses 19.
bool CENVIProjectedExporterSink::IsEarthModelSupported(int projectionCode, int spheroidCode) const
{
    if (IsSphereOnlyProjection(projectionCode))
        return spheroidCode == 19;
    return (spheroidCode >= 0 && spheroidCode <= 17) || CodeIn(spheroidCode, {20, 27, 29, 30});
}

std::string CENVIProjectedExporterSink::GetHeaderPath(const std::string& dataPath)
{
    // A dot counts as the start of an extension only after the last slash: "/out/map.dat" gives
    // "/out/map.hdr", but "/out.d/map" gives "/out.d/map.hdr".
    const size_t dot = dataPath.rfind('.');
    const size_t slash = dataPath.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return dataPath + ".hdr";
    return dataPath.substr(0, dot) + ".hdr";
}

// Builds the text from the inside out: earth model, geographic system, then the method with its
// parameters. Lengths are in metres and angles in degrees. The answer is empty for unusable axes
// and for a projection code without a case, and callers then leave the entry out.
std::string CENVIProjectedExporterSink::MakeCoordinateSystemString(CCartographicNavigation& map)
{
    double a = 0, b = 0, r = 0, e2 = 0;
    bool sphere = false;
    if (!map.GetEllipsoidAxes(&a, &b, &r, &sphere, &e2) || (sphere ? r <= 0 : a <= 0 || b <= 0))
        return {};
    // The earth model the projection really uses, named neutrally so that no
    // reader swaps in a catalogue ellipsoid of the same name.
    std::string earth;
    if (sphere) {
        // This Robinson's pole line lies half pi radii from the equator
        // instead of the usual 1.3523: the same map on a larger sphere.
        if (map.m_projectionCode == 21)
            r *= M_PI / 2 / 1.3523;
        // Named after the Robinson scaling, so the name carries the radius really written: 6370997
        // m becomes roughly 7400 km. Equal axes then make the flattening below 0.
        earth = plat::Format("Sphere_%.0f", r);
        a = b = r;
    } else {
        earth = CCartographicNavigation::GetENVIDatumName(map.m_spheroidCode);
        for (char& ch : earth)
            if (ch == ' ')
                ch = '_';
        if (earth.empty())
            earth = "User_Defined";
    }
    // Well-known text wants the inverse flattening, about 298.257 for WGS 84, and 0 for a sphere;
    // the test also keeps equal axes from dividing by zero.
    const double flattening = a == b ? 0.0 : a / (a - b);
    const std::string geographic =
        plat::Format("GEOGCS[\"GCS_%s\",DATUM[\"D_%s\",SPHEROID[\"%s\",%.4f,%.10f]],PRIMEM[\"Greenwich\",0.0],"
                     "UNIT[\"Degree\",0.0174532925199433]]",
                     earth.c_str(), earth.c_str(), earth.c_str(), a, flattening);
    const int code = map.m_projectionCode;
    // The map holds its false origin in kilometres and the text declares metres, so 500 becomes
    // 500000. A projection that does not use the offset writes 0, whatever the map holds.
    const double fe = map.UsesFalseEasting() ? map.m_falseEasting * 1000.0 : 0.0;
    const double fn = CCartographicNavigation::UsesFalseNorthing(code) ? map.m_falseNorthing * 1000.0 : 0.0;
    const double origin = map.m_originLatitude, meridian = map.m_centralMeridian;
    std::string method, parameters, extension;
    // Each parameter brings its own leading comma, so the final format puts no separator between
    // the method and the list.
    auto add = [&parameters](const char* name, double value) {
        parameters += plat::Format(",PARAMETER[\"%s\",%.12g]", name, value);
    };
    add("False_Easting", fe);
    add("False_Northing", fn);
    switch (code) {
    case 3:
    case 4:
        method = code == 3 ? "Albers" : "Lambert_Conformal_Conic";
        add("Central_Meridian", meridian);
        add("Standard_Parallel_1", map.m_firstParallel);
        add("Standard_Parallel_2", map.m_secondParallel);
        add("Latitude_Of_Origin", origin);
        break;
    case 5: // the origin latitude is the latitude of true scale
    case 17:
        method = code == 5 ? "Mercator" : "Equidistant_Cylindrical";
        add("Central_Meridian", meridian);
        add("Standard_Parallel_1", origin);
        break;
    case 6: // the origin latitude is the latitude of true scale; its sign names the pole
        method = origin < 0 ? "Stereographic_South_Pole" : "Stereographic_North_Pole";
        add("Central_Meridian", meridian);
        add("Standard_Parallel_1", origin);
        break;
    case 7:
    case 11:
    case 12:
        method = code == 7 ? "Polyconic" : code == 11 ? "Lambert_Azimuthal_Equal_Area" : "Azimuthal_Equidistant";
        add("Central_Meridian", meridian);
        add("Latitude_Of_Origin", origin);
        break;
    case 10:
        method = "Stereographic";
        add("Central_Meridian", meridian);
        add("Scale_Factor", 1.0);
        add("Latitude_Of_Origin", origin);
        break;
    // These two methods name their centre with other parameter words than the azimuthal cases
    // above, though the values are the same two.
    case 13:
    case 14:
        method = code == 13 ? "Gnomonic" : "Orthographic";
        add("Longitude_Of_Center", meridian);
        add("Latitude_Of_Center", origin);
        break;
    case 16:
    case 18:
    case 19:
    case 21:
    case 25:
    case 28:
    case 29:
        method = code == 16   ? "Sinusoidal"
                 : code == 18 ? "Miller_Cylindrical"
                 : code == 19 ? "Van_der_Grinten_I"
                 : code == 21 ? "Robinson"
                 : code == 25 ? "Mollweide"
                 : code == 28 ? "Wagner_IV"
                              : "Wagner_VII";
        add("Central_Meridian", meridian);
        break;
    case 27:
        // Well-known text has no Hammer method: readers take PROJ's own words.
        method = "Hammer_Aitoff";
        // The PROJ string repeats the centre and offsets of the parameters, already in metres, and
        // adds the radius; a change to one set must be made in the other.
        add("Central_Meridian", meridian);
        extension = plat::Format(",EXTENSION[\"PROJ4\",\"+proj=hammer +lon_0=%.12g +x_0=%.12g +y_0=%.12g +R=%.4f "
                                 "+units=m +no_defs\"]",
                                 meridian, fe, fn, r);
        break;
    default:
        return {};
    }
    return plat::Format("PROJCS[\"%s\",%s,PROJECTION[\"%s\"]%s,UNIT[\"Meter\",1.0]%s]", method.c_str(),
                        geographic.c_str(), method.c_str(), parameters.c_str(), extension.c_str());
}

std::string CENVIProjectedExporterSink::MakeHeaderText()
{
    const CTime when(m_acquisitionTime);
    const CTimeSpan offset(m_timeOffset);
    // The description field runs from this brace to the one after the inclination, so the lines
    // between are free text to a reader.
    std::string text = "ENVI\r\ndescription = {\r\n";
    text += plat::Format("Brellin %s image converted to %s format\r\n", m_imageTitle.c_str(), m_formatName.c_str());
    text += plat::Format("%s acquired %s at %s\r\n", m_sourceFileName.c_str(),
                         FormatDate(when, offset, true, false).c_str(),
                         FormatTimeOfDay(when, offset, false, true).c_str());
    text += plat::Format("Station: %s\r\n", m_stationDescription.c_str());
    text += plat::Format("Swathe: %.4f\r\n", m_satelliteSettings.m_swathe);
    // A band whose name needs explaining gets a line of its own (no braces: they end the field).
    for (const auto& plane : m_planes)
        if (!plane->note.empty())
            text += plane->name + ": " + plane->note + "\r\n";
    text += plat::Format("Inclination: %.4f }\r\n", m_satelliteSettings.m_inclination);
    text += plat::Format("samples = %d\r\n", m_target ? m_target->m_width : 0);
    text += plat::Format("lines = %d\r\n", m_target ? m_target->m_height : 0);
    text += plat::Format("bands = %d\r\n", GetPlaneCount());
    // These lines describe exactly what Write puts out: no leading bytes, 32-bit floats (type 4)
    // copied from memory low byte first, one whole band after another. A change to the sample type
    // or the band order there must be made here too.
    text += "header offset = 0\r\nfile type = ENVI standard\r\ndata type = 4\r\ninterleave = bsq\r\n"
            "sensor type = AVHRR\r\nbyte order = 0\r\n";
    // One value serves the whole file, since counts and computed values both go out as floats.
    text += plat::Format("data ignore value = %.0f\r\n", double(kExportNoDataValue));
    if (m_target) {
        text += m_target->GetENVIMapInfo();
        const std::string system = MakeCoordinateSystemString(*m_target);
        if (!system.empty())
            text += "coordinate system string = {" + system + "}\r\n";
    }
    // Readers match names to bands by position, so this loop must keep the order of the data loop
    // in Write.
    text += "band names = {";
    bool first = true;
    for (const auto& plane : m_planes) {
        if (!first)
            text += ",";
        first = false;
        // ENVI lists band names separated by commas, so a comma inside a name
        // would split it in two for every reader.
        std::string label = plane->GetLabel();
        // The replacement is one character for another, so the search can go on just after it: "a,
        // b" becomes "a; b".
        for (size_t i = label.find(','); i != std::string::npos; i = label.find(',', i + 1))
            label[i] = ';';
        text += "\r\n" + label;
    }
    text += " }\r\n";
    return text;
}

// Nothing at the target path changes until the commit near the end; before that the work goes to
// temporary files, and an early return gives up the export.
bool CENVIProjectedExporterSink::Write(CProjectedExporterSettings* settings, CCartographicNavigation* target,
                                       IProjectedExportProgress* progress)
{
    if (!BeginFileWrite(settings, target, progress, false))
        return false;
    const std::string dataPath = settings->m_fileName;
    const std::string headerPath = GetHeaderPath(dataPath);
    const int width = target->m_width, height = target->m_height;
    const size_t rowSamples = size_t(width);
    std::vector<float> buffer;
    try {
        // Holds as many whole rows as fit in 1 MiB, but at least one. A width of 1000 gives 262144
        // / 1000 = 262 rows, so 262000 samples; a width of 300000 gives 0 rows and the single row
        // wins. The width is a divisor and must not be 0.
        buffer.resize(std::max(rowSamples, kOutputBufferBytes / 4 / rowSamples * rowSamples));
    } catch (const std::bad_alloc&) {
        m_error = "Not enough memory for a row of the output";
        return false;
    }

    plat::FileReplacement data, header;
    std::string reason;
    if (!data.Begin(dataPath, &reason, true)) {
        m_error = plat::Format("The file \"%s\" could not be created - %s", dataPath.c_str(), reason.c_str());
        return false;
    }
    plat::File out;
    if (!out.Open(data.GetTempPath(), plat::File::modeWrite | plat::File::modeCreate | plat::File::shareExclusive,
                  &reason)) {
        m_error = plat::Format("The file \"%s\" could not be created - %s", dataPath.c_str(), reason.c_str());
        return false;
    }

    // Progress counts rows over all planes: with 2 planes of 500 rows, row 250 of the second
    // stands at 750 / 1000.
    const double total = double(GetPlaneCount()) * height;
    int64_t rowsDone = 0;
    size_t filled = 0;
    bool ok = true, cancelled = false;
    // Write errors are expected as exceptions, which the catch after the plane loop turns into a
    // message.
    auto flush = [&]() {
        out.Write(buffer.data(), filled * sizeof(float));
        filled = 0;
    };
    try {
        for (const auto& plane : m_planes) {
            // Counts are stored as 16-bit numbers and other planes as doubles, so each kind has
            // its own reader.
            const bool counts = plane->kind == kPlaneCounts;
            if (counts ? !OpenCountPlane(*plane) : !OpenValuePlane(*plane)) {
                m_error = plat::Format("The plane file \"%s\" of \"%s\" could not be opened", plane->path.c_str(),
                                       plane->name.c_str());
                ok = false;
                break;
            }
            for (int r = 0; r < height && ok; ++r) {
                // The buffer is emptied only when the next row does not fit. It carries over from
                // one plane to the next, so bands follow each other without a gap and a single
                // write may span two of them.
                if (filled + rowSamples > buffer.size())
                    flush();
                float* row = buffer.data() + filled;
                if (counts) {
                    const uint16_t* in = m_countReader.GetRow(r, true);
                    // A plane of another width would be read past its row or shift the samples
                    // after it, so it counts as unreadable.
                    if (!in || m_countReader.GetWidth() != width)
                        ok = false;
                    else
                        for (int c = 0; c < width; ++c)
                            row[c] = ExportSample(in[c]);
                } else {
                    const double* in = m_valueReader.GetRow(r, true);
                    if (!in || m_valueReader.GetWidth() != width)
                        ok = false;
                    else
                        for (int c = 0; c < width; ++c)
                            row[c] = ExportSample(in[c]);
                }
                if (!ok) {
                    m_error = plat::Format("Row %d of the plane file \"%s\" could not be read", r, plane->path.c_str());
                    break;
                }
                // Reached only by a fully converted row, so a failed one never enters the file.
                filled += rowSamples;
                ++rowsDone;
                if (progress) {
                    progress->OnProgress(double(rowsDone) / total);
                    if (progress->IsCancelled()) {
                        cancelled = true;
                        break;
                    }
                }
            }
            CloseGrids();
            if (!ok || cancelled)
                break;
        }
        // The last rows are still in the buffer here, as the loop writes only to make room.
        if (ok && !cancelled)
            flush();
    } catch (const plat::FileException& e) {
        m_error = plat::Format("The file \"%s\" could not be written - %s", dataPath.c_str(), e.what());
        ok = false;
    }
    // Needed when an exception skipped the call in the loop; on the normal path it is a second
    // call.
    CloseGrids();
    out.Close();
    if (!ok || cancelled) {
        // A file that holds fewer bands than it would claim is never left behind.
        data.Abandon();
        return false;
    }

    // The header is UTF-8, as its side file is: readers of today take ° and µ
    // in it as UTF-8, and GDAL takes the band names from the side file.
    plat::FileReplacement side;
    // Both no-data arguments are the same because count planes are floats here too; the IMAGINE
    // writer passes a separate value for counts.
    if (!PrepareGDALSideFile(side, dataPath, GetPlanesInOrder(), kExportNoDataValue, kExportNoDataValue)) {
        data.Abandon();
        return false;
    }
    if (!header.Begin(headerPath, &reason, true)) {
        m_error = plat::Format("The file \"%s\" could not be created - %s", headerPath.c_str(), reason.c_str());
        data.Abandon();
        side.Abandon();
        return false;
    }
    try {
        plat::File h;
        // Thrown so that a failed open takes the same way out as a failed write, where all three
        // replacements are abandoned.
        if (!h.Open(header.GetTempPath(), plat::File::modeWrite | plat::File::modeCreate | plat::File::shareExclusive,
                    &reason))
            throw plat::FileException(plat::FileException::generic, reason);
        const std::string bytes = MakeHeaderText();
        h.Write(bytes.data(), bytes.size());
        h.Close();
    } catch (const plat::FileException& e) {
        m_error = plat::Format("The file \"%s\" could not be written - %s", headerPath.c_str(), e.what());
        data.Abandon();
        header.Abandon();
        side.Abandon();
        return false;
    }
    // The three go in place together: a new data file under an old header
    // (or an old side file naming the new bands) would be read wrongly.
    const std::string sidePath = GetGDALSideFilePath(dataPath);
    if (!plat::CommitFileSet({&side, &header, &data}, {}, &reason)) {
        m_error = plat::Format("The file \"%s\" could not be written - %s", dataPath.c_str(), reason.c_str());
        return false;
    }
    // The files are listed only once they are in place, so a failed export reports none.
    AddOutputFile(dataPath);
    AddOutputFile(headerPath);
    AddOutputFile(sidePath);
    if (progress)
        progress->OnProgress(1.0);
    return true;
}
