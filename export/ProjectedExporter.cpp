/*
 * Shared machinery of projected exports: helpers that spread rows over threads and format samples,
 * labels and side-file text, then the base behaviour of sink, source and the exporter that
 * forwards to both. A source describes its output as planes and adds them to the sink, either
 * naming a grid file or, when BeginRows left TakesRows true, as row planes filled through PutRows.
 * A derived sink can start its Write with BeginFileWrite, read the planes back through the two
 * grid readers, and end with FinishOutputFile, which commits the temporary file and lists it.
 * Planes and output files are walked with first/next pairs sharing one cursor per list, so two
 * walks of the same list cannot be interleaved.
 */
#include "export/ProjectedExporter.h"

#include "documents/TiledImageProcessor.h"
#include "export/ProjectedExporterSettings.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/Navigation.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <unistd.h>

// The constructors pass an empty current folder, so an empty argument there picks the system
// folder. The SetTempFolder methods pass the folder they hold, so an empty argument there changes
// nothing.
std::string ChooseTempFolder(const std::string& current, const std::string& folder)
{
    if (!folder.empty())
        return folder;
    if (!current.empty())
        return current;
    return plat::GetTempFolder();
}

// ------------------------------------------------------------------ planes

void ForEachRowOnWorkers(int workers, int first, int count, const std::function<void(size_t, int)>& work)
{
    // The shared counter hands out rows one by one, so slow rows do not hold up a fixed share.
    // With first 10 and count 4, end is 14 and rows 10 to 13 go out; a worker that draws 14 or
    // more stops. Which worker gets which row differs from run to run, so work must not depend on
    // it.
    std::atomic<int> next{first};
    const int end = first + count;
    auto run = [&](size_t k) {
        for (int r = next++; r < end; r = next++)
            work(k, r);
    };
    std::vector<std::thread> threads;
    try {
        // Worker 0 is the calling thread, so only workers 1 and up get a thread. Zero or negative
        // counts act as 1, and the index passed to work stays below that count, which lets a
        // caller keep one buffer per worker.
        for (size_t k = 1; k < size_t(std::max(workers, 1)); ++k)
            threads.emplace_back(run, k);
    } catch (const std::exception&) {
        // Fewer threads: the rows they would have taken are taken by those running.
    }
    run(0);
    // The threads hold references to next, end and work, which live in this call, so it must not
    // return before they have all ended.
    for (std::thread& t : threads)
        t.join();
}

void CBackgroundTask::Run(const std::function<void()>& work, bool beside)
{
    // The earlier thread must be joined first: assigning to a std::thread that is still joinable
    // ends the program.
    Finish();
    if (beside) {
        try {
            // The thread gets its own copy of the function object, but whatever that captures by
            // reference must stay alive until Finish or the next Run has joined it.
            m_thread = std::thread(work);
            return;
        } catch (const std::exception&) {
            // No thread to be had: done here instead.
        }
    }
    // Reached when no thread was asked for or none could be started; the work is then complete
    // when Run returns.
    work();
}

// Harmless to call twice or before any Run, as a joined or empty thread is not joinable. Results
// of the work may be read only after this returns.
void CBackgroundTask::Finish()
{
    if (m_thread.joinable())
        m_thread.join();
}

int ChooseExportWorkers(int requested, int rows)
{
    // hardware_concurrency may return 0 when the number is unknown, so at least one processor is
    // reported to the calculation.
    return CTiledImageProcessor::ComputeThreadCount(
        requested, int(std::max(1u, std::thread::hardware_concurrency())), rows);
}

float ExportSample(uint16_t count)
{
    // Only the mark 0xFFFF turns into the no-data value: a count of 0 gives 0.0, and other 16-bit
    // counts fit a float exactly.
    return count == kNoCount ? kExportNoDataValue : float(count);
}

float ExportSample(double value)
{
    // NaN and both infinities become the no-data value, so a failed computation reads as a gap.
    return std::isfinite(value) ? float(value) : kExportNoDataValue;
}

std::string CutUtf8(const std::string& text, size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    // text[end] is the first byte to be dropped, and it exists because the text is longer than the
    // limit. For "5°C" (bytes 35 C2 B0 43) cut to 2, text[2] is the continuation byte B0, so end
    // moves to 1 and "5" remains.
    size_t end = bytes;
    // Back over continuation bytes to the start of the character that would be split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// Works byte by byte, which leaves UTF-8 sequences whole. Quotes pass unchanged, so the result
// suits element content, as used in the side file, but not attribute values.
std::string EscapeXmlText(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string MakeGDALSideFileText(const std::vector<TGDALBand>& bands)
{
    std::string text = "<PAMDataset>\n";
    for (size_t i = 0; i < bands.size(); ++i) {
        // GDAL counts bands from 1, so the order of the vector has to be the order of the bands in
        // the output.
        text += plat::Format("  <PAMRasterBand band=\"%d\">\n", int(i + 1));
        text += "    <Description>" + EscapeXmlText(bands[i].name) + "</Description>\n";
        // Seventeen significant digits let a double be read back as exactly the same value;
        // -999999 still prints plainly as -999999.
        text += plat::Format("    <NoDataValue>%.17g</NoDataValue>\n", bands[i].noData);
        if (!bands[i].unit.empty())
            text += "    <UnitType>" + EscapeXmlText(bands[i].unit) + "</UnitType>\n";
        if (!bands[i].note.empty())
            text += "    <Metadata>\n      <MDI key=\"VALUES\">" + EscapeXmlText(bands[i].note) + "</MDI>\n    </Metadata>\n";
        text += "  </PAMRasterBand>\n";
    }
    return text + "</PAMDataset>\n";
}

// The sizes match the element types of the two readers, uint16_t for counts and double for values.
int CProjectedExporterPlane::GetElementSize(int kind)
{
    return kind == kPlaneCounts ? 2 : kind == kPlaneValues ? 8 : 0;
}

std::string CProjectedExporterPlane::GetUnitText(int unit)
{
    switch (unit) {
    case kPlaneUnitDegrees:
        return "\xC2\xB0";
    case kPlaneUnitPercent:
        return "%";
    case kPlaneUnitCelsius:
        // The literal is split because C is a hexadecimal digit and would otherwise be read as
        // part of the escape before it. The same holds for the F below.
        return "\xC2\xB0" "C";
    case kPlaneUnitFahrenheit:
        return "\xC2\xB0" "F";
    default:
        return {};
    }
}

std::string CProjectedExporterPlane::GetWavelengthText(double wavelength, int style)
{
    // Written as a negated comparison so that NaN is refused too.
    if (!(wavelength > 0))
        return {};
    if (style == 0)
        return plat::Format("%.3f\xC2\xB5m", wavelength);
    if (style == 1)
        return plat::Format("%.0fnm", wavelength);
    return {};
}

// Uses the micrometre style. A plane "A" with wavelength 10.8 and unit Celsius gives "A (10.800µm,
// °C)", without a unit "A (10.800µm)", and with neither just "A".
std::string CProjectedExporterPlane::GetLabel() const
{
    std::string wave = GetWavelengthText(wavelength, 0);
    const std::string unitText = GetUnitText(unit);
    if (wave.empty() && unitText.empty())
        return name;
    if (!wave.empty() && !unitText.empty())
        wave += ", ";
    return name + " (" + wave + unitText + ")";
}

int GetPlaneUnitOfCalibration(int unitKind, int temperatureOption)
{
    if (unitKind == 1)
        return kPlaneUnitPercent;
    // The option matters only for temperatures, unit kind 2. Options other than 0 and 1 yield no
    // unit, so the label then claims none.
    if (unitKind == 2)
        return temperatureOption == 0 ? kPlaneUnitCelsius : temperatureOption == 1 ? kPlaneUnitFahrenheit : kPlaneUnitNone;
    return kPlaneUnitNone;
}

// ------------------------------------------------------------------ sink

CProjectedExporterSink::CProjectedExporterSink(const std::string& formatName, const std::string& extension,
                                               int typeId, const std::string& tempFolder)
    : m_formatName(formatName), m_extension(extension), m_typeId(typeId),
      m_tempFolder(ChooseTempFolder(std::string(), tempFolder)),
      // 1970-01-01 23:59:59 UTC
      m_acquisitionTime(86399)
{
    // With the cursor at the end, GetNextPlane returns null if it is called before GetFirstPlane.
    m_planeCursor = m_planes.end();
}

// Plane files the sink still owns are removed here, so a run that stopped early does not leave
// them in the temporary folder.
CProjectedExporterSink::~CProjectedExporterSink()
{
    DeletePlanes();
    CloseGrids();
}

// With both kinds chosen the text is "Raw data, Calibrated data"; null settings or neither kind
// give an empty text.
std::string CProjectedExporterSink::GetDescription(const CProjectedExporterSettings* settings) const
{
    std::string text;
    if (!settings)
        return text;
    if (settings->m_raw)
        text = "Raw data";
    if (settings->m_calibrated) {
        if (!text.empty())
            text += ", ";
        text += "Calibrated data";
    }
    return text;
}

// The base accepts every projection and earth model; a format with limits overrides these two
// tests, and IsSupported picks the overrides up.
bool CProjectedExporterSink::IsProjectionSupported(int) const
{
    return true;
}

bool CProjectedExporterSink::IsEarthModelSupported(int, int) const
{
    return true;
}

bool CProjectedExporterSink::IsSupported(const CCartographicNavigation* navigation) const
{
    return navigation && IsProjectionSupported(navigation->m_projectionCode) &&
           IsEarthModelSupported(navigation->m_projectionCode, navigation->m_spheroidCode);
}

// Set-up that derived sinks build on; it writes no file. The three pointers are kept, not owned,
// so the objects must outlive the write. Planes are left alone, since they are added before this
// call. Null settings or target give false with an empty error text, and BeginFileWrite supplies
// the reason.
bool CProjectedExporterSink::Write(CProjectedExporterSettings* settings, CCartographicNavigation* target,
                                   IProjectedExportProgress* progress)
{
    m_error.clear();
    if (!settings || !target)
        return false;
    m_settings = settings;
    m_target = target;
    m_progress = progress;
    if (progress)
        progress->SetStatusText(plat::Format("Creating %s file...", m_formatName.c_str()));
    // The list starts afresh, so after a failed run it does not still name the files of an earlier
    // one.
    m_outputFiles.clear();
    m_outputCursor = 0;
    return true;
}

bool CProjectedExporterSink::BeginFileWrite(CProjectedExporterSettings* settings,
                                            CCartographicNavigation* target,
                                            IProjectedExportProgress* progress, bool planesNeeded)
{
    // The qualified name calls the base version directly. A plain Write would go to the derived
    // sink's override, and an override that starts with this method would call itself without end.
    if (!CProjectedExporterSink::Write(settings, target, progress)) {
        m_error = "There is nothing to write";
        return false;
    }
    if (settings->m_fileName.empty() || target->m_width <= 0 || target->m_height <= 0) {
        m_error = "No output file or map size was given";
        return false;
    }
    // The plane check comes last and is optional, for sinks whose output does not depend on
    // planes.
    if (planesNeeded && GetPlaneCount() <= 0) {
        m_error = "The export has no planes to write";
        return false;
    }
    return true;
}

void CProjectedExporterSink::SetTempFolder(const std::string& folder)
{
    m_tempFolder = ChooseTempFolder(m_tempFolder, folder);
}

// Takes over the plane's file when deleteFile is set: DeletePlanes removes it later, and if the
// plane cannot be stored it is removed at once, since no list entry would remember it. The caller
// must not delete it as well.
bool CProjectedExporterSink::AddPlane(const CProjectedExporterPlane& plane)
{
    try {
        m_planes.push_back(std::make_unique<CProjectedExporterPlane>(plane));
    } catch (const std::bad_alloc&) {
        if (plane.deleteFile && !plane.path.empty())
            ::unlink(plane.path.c_str());
        return false;
    }
    return true;
}

// Pointers from GetFirstPlane, GetNextPlane and GetPlanesInOrder dangle after this. Files with
// deleteFile off stay, such as those of the solar grids, which belong to the source.
void CProjectedExporterSink::DeletePlanes()
{
    for (const auto& plane : m_planes)
        if (!plane->path.empty() && plane->deleteFile)
            ::unlink(plane->path.c_str());
    m_planes.clear();
    m_planeCursor = m_planes.end();
}

// The base takes no rows but still reports success, because handing planes over as files is a
// normal way to work. A sink that wants rows overrides this and sets m_takesRows.
bool CProjectedExporterSink::BeginRows(CProjectedExporterSettings*, CCartographicNavigation*)
{
    m_takesRows = false;
    return true;
}

void CProjectedExporterSink::EndRows()
{
    m_takesRows = false;
}

int CProjectedExporterSink::AddRowPlane(const CProjectedExporterPlane& plane)
{
    if (!m_takesRows)
        return -1;
    CProjectedExporterPlane rows = plane;
    // The copy loses its path and deletion flag, so DeletePlanes never removes a file on behalf of
    // a row plane.
    rows.path.clear();
    rows.deleteFile = false;
    rows.fromRows = true;
    if (!AddPlane(rows))
        return -1;
    // Planes are appended, so the new one is last: the third plane added gets index 2.
    return GetPlaneCount() - 1;
}

// A sink that sets m_takesRows has to override this as well, or every block of rows counts as
// failed.
bool CProjectedExporterSink::PutRows(int, int, int, const float*)
{
    return false;
}

CProjectedExporterPlane* CProjectedExporterSink::GetFirstPlane()
{
    m_planeCursor = m_planes.begin();
    return GetNextPlane();
}

// Steps the cursor after reading it. The planes are held by pointer in a list, so adding more does
// not move those already handed out.
CProjectedExporterPlane* CProjectedExporterSink::GetNextPlane()
{
    if (m_planeCursor == m_planes.end())
        return nullptr;
    return (m_planeCursor++)->get();
}

// There is one reader for count planes and one for value planes, so a sink can work on one plane
// of each kind at a time. The existence test comes first, so a missing file is reported as false
// without an attempt to open it.
bool CProjectedExporterSink::OpenCountPlane(const CProjectedExporterPlane& plane)
{
    m_countReader.SetFolder(m_tempFolder);
    return plat::FileExists(plane.path) && m_countReader.OpenForRead(plane.path, false, false);
}

bool CProjectedExporterSink::OpenValuePlane(const CProjectedExporterPlane& plane)
{
    m_valueReader.SetFolder(m_tempFolder);
    return plat::FileExists(plane.path) && m_valueReader.OpenForRead(plane.path, false, false);
}

void CProjectedExporterSink::CloseGrids()
{
    m_countReader.Reset();
    m_valueReader.Reset();
}

bool CProjectedExporterSink::AddOutputFile(const std::string& path)
{
    try {
        m_outputFiles.push_back(path);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CProjectedExporterSink::GetFirstOutputFile(std::string& path)
{
    m_outputCursor = 0;
    return GetNextOutputFile(path);
}

// At the end path is left unchanged and false is returned. The cursor is an index, so files added
// during a walk are still reached.
bool CProjectedExporterSink::GetNextOutputFile(std::string& path)
{
    if (m_outputCursor >= m_outputFiles.size())
        return false;
    path = m_outputFiles[m_outputCursor++];
    return true;
}

// ------------------------------------------------------------------ source

CProjectedExporterSource::CProjectedExporterSource(const std::string& name, const std::string& tempFolder)
    : m_name(name), m_tempFolder(ChooseTempFolder(std::string(), tempFolder))
{
}

CProjectedExporterSource::~CProjectedExporterSource() = default;

std::string
CProjectedExporterSource::GetDescription(const CProjectedExporterSettings* settings) const
{
    return settings && settings->m_additional ? "Solar zenith and azimuth" : std::string();
}

// Drops the solar grids and the ready flag but keeps the channel names. Sink planes that name the
// grid files should no longer be in use by then.
bool CProjectedExporterSource::Reset()
{
    m_solarZenith.Reset();
    m_solarAzimuth.Reset();
    m_gridsReady = false;
    return true;
}

void CProjectedExporterSource::SetTempFolder(const std::string& folder)
{
    m_tempFolder = ChooseTempFolder(m_tempFolder, folder);
}

bool CProjectedExporterSource::AddChannelName(const std::string& name)
{
    try {
        m_channelNames.push_back(name);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CProjectedExporterSource::GetFirstChannelName(std::string& name)
{
    m_channelCursor = 0;
    return GetNextChannelName(name);
}

bool CProjectedExporterSource::GetNextChannelName(std::string& name)
{
    if (m_channelCursor >= m_channelNames.size())
        return false;
    name = m_channelNames[m_channelCursor++];
    return true;
}

// The settings and target must be set before this call. Success leaves m_gridsReady untouched;
// only failures clear it.
bool CProjectedExporterSource::CreateSolarGrids()
{
    if (!m_settings || !m_target) {
        m_gridsReady = false;
        return false;
    }
    const int width = m_target->GetRawWidth();
    auto make = [&](CGrid<double>& grid) {
        // A grid that already has its buffer is kept, so a repeated call does not create it again.
        if (grid.HasBuffer())
            return true;
        grid.SetFolder(m_tempFolder);
        return grid.Create(width, true);
    };
    // Zenith is made for calibrated or additional output, azimuth for additional output alone.
    // With only m_calibrated set, the zenith grid exists and the azimuth grid does not.
    if ((m_settings->m_calibrated || m_settings->m_additional) && !make(m_solarZenith)) {
        m_error = "The solar zenith grid could not be created in \"" + m_tempFolder + "\"";
        m_gridsReady = false;
        return false;
    }
    if (m_settings->m_additional && !make(m_solarAzimuth)) {
        m_error = "The solar azimuth grid could not be created in \"" + m_tempFolder + "\"";
        m_gridsReady = false;
        return false;
    }
    return true;
}

// Having no sink, or no wish for additional data, counts as success with nothing added. Planes go
// in as zenith, then azimuth, which fixes their band order.
bool CProjectedExporterSource::AddSolarPlanes()
{
    if (!m_settings)
        return false;
    if (!m_sink || !m_settings->m_additional)
        return true;
    bool ok = true;
    const struct {
        CGrid<double>* grid;
        const char* name;
    } planes[] = {{&m_solarZenith, "Solar zenith"}, {&m_solarAzimuth, "Solar azimuth"}};
    for (const auto& p : planes) {
        if (!p.grid->HasBuffer())
            continue;
        CProjectedExporterPlane plane;
        plane.name = p.name;
        plane.kind = kPlaneValues;
        plane.unit = kPlaneUnitDegrees;
        plane.path = p.grid->GetPath();
        // The grid keeps ownership of its file, so the sink must not remove it, and the source's
        // grids have to last until the sink has read them.
        plane.deleteFile = false;
        // AddPlane stands before ok so that the second plane is still tried after the first
        // failed, while the failure is remembered.
        ok = m_sink->AddPlane(plane) && ok;
    }
    return ok;
}

// ------------------------------------------------------------------ exporter

CProjectedExporter::CProjectedExporter(const std::string& tempFolder)
    : m_tempFolder(ChooseTempFolder(std::string(), tempFolder))
{
}

// The sink goes first because its planes may name files of the source's solar grids.
CProjectedExporter::~CProjectedExporter()
{
    m_sink.reset();
    m_source.reset();
}

void CProjectedExporter::SetTempFolder(const std::string& folder)
{
    m_tempFolder = ChooseTempFolder(m_tempFolder, folder);
}

std::string CProjectedExporter::GetTitle() const
{
    std::string title = GetSourceName();
    if (m_sink) {
        if (!title.empty())
            title += ' ';
        title += m_sink->GetFormatName();
    }
    return title;
}

// The separator appears only when both parts have text: raw plus additional output gives "Raw
// data, Solar zenith and azimuth".
std::string CProjectedExporter::GetDescription(const CProjectedExporterSettings* settings) const
{
    const std::string a = m_sink ? m_sink->GetDescription(settings) : std::string();
    const std::string b = m_source ? m_source->GetDescription(settings) : std::string();
    return !a.empty() && !b.empty() ? a + ", " + b : a + b;
}

std::string CProjectedExporter::GetFormatName() const
{
    return m_sink ? m_sink->GetFormatName() : std::string();
}

std::string CProjectedExporter::GetExtension() const
{
    return m_sink ? m_sink->GetExtension() : std::string();
}

// Without a sink the answer is -1, as the other queries then give empty text or false.
int CProjectedExporter::GetTypeId() const
{
    return m_sink ? m_sink->GetTypeId() : -1;
}

std::string CProjectedExporter::GetSourceName() const
{
    return m_source ? m_source->GetName() : std::string();
}

bool CProjectedExporter::IsSupported(const CCartographicNavigation* navigation) const
{
    return m_sink && m_sink->IsSupported(navigation);
}

bool CProjectedExporter::IsProjectionSupported(int projectionCode) const
{
    return m_sink && m_sink->IsProjectionSupported(projectionCode);
}

bool CProjectedExporter::IsEarthModelSupported(int projectionCode, int spheroidCode) const
{
    return m_sink && m_sink->IsEarthModelSupported(projectionCode, spheroidCode);
}

// This and the three calls below use the cursors inside the source and the sink, so walking
// through the exporter also moves a walk made on those objects directly.
bool CProjectedExporter::GetFirstChannelName(std::string& name)
{
    return m_source && m_source->GetFirstChannelName(name);
}

bool CProjectedExporter::GetNextChannelName(std::string& name)
{
    return m_source && m_source->GetNextChannelName(name);
}

bool CProjectedExporter::GetFirstOutputFile(std::string& path)
{
    return m_sink && m_sink->GetFirstOutputFile(path);
}

bool CProjectedExporter::GetNextOutputFile(std::string& path)
{
    return m_sink && m_sink->GetNextOutputFile(path);
}

// The pointers are borrowed and the walking cursor is not moved, so this can be called in the
// middle of a GetNextPlane loop.
std::vector<const CProjectedExporterPlane*> CProjectedExporterSink::GetPlanesInOrder() const
{
    std::vector<const CProjectedExporterPlane*> planes;
    for (const auto& plane : m_planes)
        planes.push_back(plane.get());
    return planes;
}

// Fills only the temporary file; the same save object then goes to FinishOutputFile as its side
// argument to be put in place. The planes must come in the output's band order, because their
// position becomes the band number.
bool CProjectedExporterSink::PrepareGDALSideFile(plat::FileReplacement& save, const std::string& outputPath,
                                                 const std::vector<const CProjectedExporterPlane*>& planes,
                                                 double countNoData, double valueNoData)
{
    const std::string path = GetGDALSideFilePath(outputPath);
    std::vector<TGDALBand> bands;
    for (const CProjectedExporterPlane* plane : planes)
        bands.push_back({plane->GetLabel(), plane->kind == kPlaneCounts ? countNoData : valueNoData,
                         plane->note, CProjectedExporterPlane::GetUnitText(plane->unit)});
    const std::string text = MakeGDALSideFileText(bands);
    std::string reason;
    if (save.Begin(path, &reason)) {
        std::FILE* f = std::fopen(save.GetTempPath().c_str(), "wb");
        const bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // fclose writes out what is still buffered, so a full disk may show only here. It is
        // tested before written so that the file is closed even after a short write.
        if (f && std::fclose(f) == 0 && written)
            return true;
        // The system's reason is taken before Abandon, whose own file calls could change errno.
        reason = std::strerror(errno);
        save.Abandon();
    }
    m_error = plat::Format("The file \"%s\" could not be written - %s", path.c_str(), reason.c_str());
    return false;
}

std::string CProjectedExporterSource::GridWriteFailure(const char* kind,
                                                      std::initializer_list<std::string> reasons) const
{
    std::string text = plat::Format("A %s file in \"%s\" could not be written", kind, m_tempFolder.c_str());
    // The first non-empty reason wins and the rest are ignored; with none, the text ends after
    // "could not be written".
    for (const std::string& reason : reasons)
        if (!reason.empty())
            return text + " - " + reason;
    return text;
}

std::string CProjectedExporterSink::WriteFailureText(const std::string& path)
{
    // errno is copied first, because building the text could change it. Call this straight after
    // the failed write, before any clean-up.
    const int code = errno;
    return plat::Format("The file \"%s\" could not be written - %s", path.c_str(),
                        code != 0 ? std::strerror(code) : "the disk may be full");
}

bool CProjectedExporterSink::FinishOutputFile(plat::FileReplacement& save, const std::string& path, bool ok,
                                              bool cancelled, IProjectedExportProgress* progress,
                                              plat::FileReplacement* side)
{
    const bool withSide = side && side->IsActive();
    // A cancel wins over a write that had succeeded and replaces the error text. For a plain
    // failure the text the writer left stays.
    if (!ok || cancelled) {
        if (cancelled)
            m_error = "The export was cancelled";
        save.Abandon();
        if (side)
            side->Abandon();
        return false;
    }
    // The side file names the new layers: an old one beside a new image (or
    // the reverse) would describe it wrongly, so both go in place together,
    // and one left by an earlier export goes when this one needs none.
    const std::string sidePath = withSide ? side->GetTarget() : std::string();
    std::vector<std::string> removals;
    // Looked for only when the caller passed a side object that was never begun. With a null side,
    // an existing side file is left alone and not mentioned.
    if (side && !withSide && plat::FileExists(GetGDALSideFilePath(path)))
        removals.push_back(GetGDALSideFilePath(path));
    std::string reason;
    // Three cases: a prepared side file is committed together with the output, an outdated one is
    // removed in the same step as the output goes in, and otherwise the output is committed alone.
    const bool committed = withSide           ? plat::CommitFileSet({side, &save}, {}, &reason)
                           : removals.empty() ? save.Commit(&reason)
                                              : plat::CommitFileSet({&save}, removals, &reason);
    if (!committed) {
        m_error = plat::Format("The file \"%s\" could not be written - %s", path.c_str(), reason.c_str());
        return false;
    }
    // Files are listed only once they are in place, the output before its side file, so
    // GetFirstOutputFile gives the image itself.
    AddOutputFile(path);
    if (withSide)
        AddOutputFile(sidePath);
    if (progress)
        progress->OnProgress(1.0);
    return true;
}
