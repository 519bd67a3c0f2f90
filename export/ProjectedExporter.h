#pragma once
// Projected export: a source resamples one acquisition onto the grid of a
// map option and hands every output plane to a sink as a temporary grid
// file, or, to a sink that can place them at once, as rows of samples while
// it makes them; the sink writes one file of its format from them; the
// exporter owns both and runs them in a fixed order.
#include "export/Grid.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/PictureProgress.h"

#include <cstdint>
#include <functional>
#include <thread>
#include <list>
#include <memory>
#include <initializer_list>
#include <string>
#include <vector>

namespace plat {
class FileReplacement;
}

class CNavigation;
class CCartographicNavigation;
class CProjectedExporterSettings;
class CTiledImage;

// The progress object of a run: a bar in parts with a status text.
class IProjectedExportProgress : public plat::IProgressNotification {
public:
    virtual void SetParts(int /*parts*/, bool /*restart*/) {}
    virtual void NextPart() {}
    virtual bool SetStatusText(const std::string& /*text*/) { return true; }
};

// Where a preview is drawn: an image control without this library knowing it.
class IProjectedPreviewTarget {
public:
    virtual ~IProjectedPreviewTarget() = default;
    // A new 32-bit image of the size, every pixel 0; null when it cannot be made.
    virtual CTiledImage* CreatePreviewImage(int width, int height) = 0;
    virtual void SetRedraw(bool /*on*/) {}
    virtual void ResetScrollPosition() {}
};

// Unit codes of the planes.
enum : int { kPlaneUnitNone = 0, kPlaneUnitDegrees = 1, kPlaneUnitPercent = 2, kPlaneUnitCelsius = 3, kPlaneUnitFahrenheit = 4 };
// Plane kinds.
enum : int { kPlaneCounts = 1, kPlaneValues = 2 };

// A count plane's mark of a cell without a count (beyond the pass, a frame not
// chosen): AVHRR counts have 10 bits, so a real count of 0 stays a count.
constexpr uint16_t kNoCount = 0xFFFF;
// What the floating-point outputs hold where the source has no data: a cell
// without a count, a value that could not be computed. GIS tools learn it from
// each format's own field.
constexpr float kExportNoDataValue = -999999.0f;
// The floating-point sample of a count or a value, no data as kExportNoDataValue.
float ExportSample(uint16_t count);
float ExportSample(double value);
// The text cut to at most the bytes given without splitting a UTF-8 character.
std::string CutUtf8(const std::string& text, size_t bytes);
// The text with XML's markup characters as entities.
std::string EscapeXmlText(const std::string& text);
// GDAL's side file of an output ("<output>.aux.xml"): each band's name,
// no-data value and unit, for formats whose own fields cannot tell GDAL either.
struct TGDALBand {
    std::string name; // UTF-8
    double noData;
    std::string note; // the plane's note, as the band's "VALUES" metadata item; empty for none
    std::string unit; // UTF-8; empty for none
};
std::string MakeGDALSideFileText(const std::vector<TGDALBand>& bands);

struct CProjectedExporterPlane {
    std::string name;
    int kind = kPlaneCounts;
    double wavelength = 0.0;
    int unit = kPlaneUnitNone;
    std::string path;
    // What the values hold where the name alone cannot say it all (a sun-normalised albedo):
    // every format writes it into its metadata. Empty for most planes.
    std::string note;
    bool deleteFile = true;
    // Its rows came through the sink's PutRows: it has no file.
    bool fromRows = false;

    // 2 for counts, 8 for values, 0 for any other kind.
    static int GetElementSize(int kind);
    int GetElementSize() const { return GetElementSize(kind); }
    // The unit code's text (UTF-8); empty for 0 and unknown codes.
    static std::string GetUnitText(int unit);
    // Style 0: "%.3f" and "µm"; style 1: "%.0f" and "nm"; else empty. Empty too
    // for a wavelength that is not above 0.
    static std::string GetWavelengthText(double wavelength, int style);
    // The name, with " (wavelength, unit)" when the plane has either.
    std::string GetLabel() const;
};

// The plane unit of a calibration's unit kind: albedo %, temperature in the
// temperature option's unit (0 °C, 1 °F, any other none), else none.
int GetPlaneUnitOfCalibration(int unitKind, int temperatureOption);

// Runs work(worker, row) for rows [first, first + count) on that many workers, the calling
// thread among them, each row once, and returns when all are done.
void ForEachRowOnWorkers(int workers, int first, int count, const std::function<void(size_t, int)>& work);

// One piece of work at a time beside the caller (a band written while the next is made):
// Run waits for the one before, then starts this one on a thread of its own when asked
// to and one can be had, else does it at once. The last is waited for when it goes.
class CBackgroundTask {
public:
    CBackgroundTask() = default;
    CBackgroundTask(const CBackgroundTask&) = delete;
    CBackgroundTask& operator=(const CBackgroundTask&) = delete;
    ~CBackgroundTask() { Finish(); }
    void Run(const std::function<void()>& work, bool beside);
    void Finish();

private:
    std::thread m_thread;
};
// The workers a run over `rows` rows takes: the count asked for, 0 for the default (half the
// processors, at most 8).
int ChooseExportWorkers(int requested, int rows);

class CProjectedExporterSink {
public:
    CProjectedExporterSink(const std::string& formatName, const std::string& extension, int typeId,
                           const std::string& tempFolder);
    CProjectedExporterSink(const CProjectedExporterSink&) = delete;
    CProjectedExporterSink& operator=(const CProjectedExporterSink&) = delete;
    virtual ~CProjectedExporterSink();

    virtual std::string GetDescription(const CProjectedExporterSettings* settings) const;
    virtual bool IsProjectionSupported(int projectionCode) const;
    virtual bool IsEarthModelSupported(int projectionCode, int spheroidCode) const;
    virtual bool IsSupported(const CCartographicNavigation* navigation) const;
    virtual bool Write(CProjectedExporterSettings* settings, CCartographicNavigation* target,
                       IProjectedExportProgress* progress);

    void SetTempFolder(const std::string& folder);
    void SetStationDescription(const std::string& text) { m_stationDescription = text; }
    void SetSourceFileName(const std::string& text) { m_sourceFileName = text; }
    void SetImageTitle(const std::string& text) { m_imageTitle = text; }
    void SetAcquisitionTime(int64_t time) { m_acquisitionTime = time; }
    void SetTimeOffset(int64_t offset) { m_timeOffset = offset; }
    void SetSatelliteSettings(const CSatelliteSettings& settings) { m_satelliteSettings = settings; }
    // Workers that prepare the output's rows, as for the source; the bytes written are the same
    // whatever the count.
    void SetWorkerCount(int workers) { m_workers = workers; }
    int GetWorkerCount() const { return m_workers; }

    bool AddPlane(const CProjectedExporterPlane& plane);
    void DeletePlanes();

    // Planes handed over as rows while the source makes them, for a sink that writes them in
    // place at once instead of reading plane files back. BeginRows comes before the source's
    // build: false with the reason when this sink would take rows but cannot start its output;
    // TakesRows then tells whether it takes them. EndRows drops an output that Write did not
    // finish (a build that failed or was cancelled); Write ends it too.
    virtual bool BeginRows(CProjectedExporterSettings* settings, CCartographicNavigation* target);
    bool TakesRows() const { return m_takesRows; }
    virtual void EndRows();
    // A plane whose rows come through PutRows: its index among the planes, or -1. Every such
    // plane is added before any rows are put.
    int AddRowPlane(const CProjectedExporterPlane& plane);
    // Rows [first, first + count) of plane `index`, the map's width of samples each, from any
    // thread, in any order, each row once. False on failure, the first failure's reason kept as
    // the error text (read it once the threads are done).
    virtual bool PutRows(int index, int first, int count, const float* samples);

    CProjectedExporterPlane* GetFirstPlane();
    CProjectedExporterPlane* GetNextPlane();
    int GetPlaneCount() const { return static_cast<int>(m_planes.size()); }
    bool OpenCountPlane(const CProjectedExporterPlane& plane);
    bool OpenValuePlane(const CProjectedExporterPlane& plane);
    void CloseGrids();
    bool AddOutputFile(const std::string& path);
    bool GetFirstOutputFile(std::string& path);
    bool GetNextOutputFile(std::string& path);

    const std::string& GetFormatName() const { return m_formatName; }
    const std::string& GetExtension() const { return m_extension; }
    int GetTypeId() const { return m_typeId; }
    const std::string& GetTempFolder() const { return m_tempFolder; }
    const std::string& GetStationDescription() const { return m_stationDescription; }
    const std::string& GetSourceFileName() const { return m_sourceFileName; }
    const std::string& GetImageTitle() const { return m_imageTitle; }
    int64_t GetAcquisitionTime() const { return m_acquisitionTime; }
    int64_t GetTimeOffset() const { return m_timeOffset; }
    const CSatelliteSettings& GetSatelliteSettings() const { return m_satelliteSettings; }
    // Why the last Write failed.
    const std::string& GetErrorText() const { return m_error; }

protected:
    // The start every file sink shares: the base's set-up, then an output
    // path, a map size and (when planesNeeded) at least one plane, each
    // refused with its reason.
    bool BeginFileWrite(CProjectedExporterSettings* settings, CCartographicNavigation* target,
                        IProjectedExportProgress* progress, bool planesNeeded);

    // Puts a one-file output in place: an incomplete or cancelled one is
    // dropped with its temporary file, so no file claims more than it holds;
    // a complete one replaces the old file and is listed. A prepared side
    // file goes in place with it, both or neither.
    // "The file ... could not be written - <reason>", the reason taken from
    // errno as the failed write left it (a full disk says so).
    static std::string WriteFailureText(const std::string& path);
    bool FinishOutputFile(plat::FileReplacement& save, const std::string& path, bool ok, bool cancelled,
                          IProjectedExportProgress* progress, plat::FileReplacement* side = nullptr);
    // Writes GDAL's side file of the output (every plane's label, and the
    // no-data value of each count or value plane) to its temporary file, to be
    // committed with the output; false with the reason in the error text.
    bool PrepareGDALSideFile(plat::FileReplacement& save, const std::string& outputPath,
                             const std::vector<const CProjectedExporterPlane*>& bands, double countNoData,
                             double valueNoData);
    // The planes in the order they were added.
    std::vector<const CProjectedExporterPlane*> GetPlanesInOrder() const;
    static std::string GetGDALSideFilePath(const std::string& outputPath) { return outputPath + ".aux.xml"; }

    std::string m_formatName;
    std::string m_extension;
    int m_typeId;
    std::string m_tempFolder;
    std::string m_stationDescription;
    std::string m_sourceFileName;
    std::string m_imageTitle;
    int64_t m_acquisitionTime;
    int64_t m_timeOffset = 0;
    CSatelliteSettings m_satelliteSettings;
    std::list<std::unique_ptr<CProjectedExporterPlane>> m_planes;
    std::list<std::unique_ptr<CProjectedExporterPlane>>::iterator m_planeCursor;
    CProjectedExporterSettings* m_settings = nullptr;
    CCartographicNavigation* m_target = nullptr;
    IProjectedExportProgress* m_progress = nullptr;
    CGrid<uint16_t> m_countReader;
    CGrid<double> m_valueReader;
    std::vector<std::string> m_outputFiles;
    size_t m_outputCursor = 0;
    std::string m_error;
    int m_workers = 0;
    bool m_takesRows = false;
};

class CProjectedExporterSource {
public:
    CProjectedExporterSource(const std::string& name, const std::string& tempFolder);
    CProjectedExporterSource(const CProjectedExporterSource&) = delete;
    CProjectedExporterSource& operator=(const CProjectedExporterSource&) = delete;
    virtual ~CProjectedExporterSource();

    virtual std::string GetDescription(const CProjectedExporterSettings* settings) const;
    virtual bool Reset();

    void SetTempFolder(const std::string& folder);
    const std::string& GetTempFolder() const { return m_tempFolder; }
    const std::string& GetName() const { return m_name; }
    bool AddChannelName(const std::string& name);
    bool GetFirstChannelName(std::string& name);
    bool GetNextChannelName(std::string& name);
    int GetChannelCount() const { return static_cast<int>(m_channelNames.size()); }
    bool IsGridsReady() const { return m_gridsReady; }
    bool CreateSolarGrids();
    bool AddSolarPlanes();
    CGrid<double>& GetSolarZenithGrid() { return m_solarZenith; }
    CGrid<double>& GetSolarAzimuthGrid() { return m_solarAzimuth; }
    // Why the last build or preview failed, when it was not a cancel.
    const std::string& GetErrorText() const { return m_error; }
    // What the last build left out and why (channels without calibration coefficients), or empty.
    const std::string& GetNoticeText() const { return m_notice; }

protected:
    bool Cancelled() const { return m_progress && m_progress->IsCancelled(); }
    // Why a grid of the temporary folder could not be written: "A <kind> file in <folder> could
    // not be written", with the first system reason the grids give (a full disk).
    std::string GridWriteFailure(const char* kind, std::initializer_list<std::string> reasons) const;
    void Status(const std::string& text) const
    {
        if (m_progress)
            m_progress->SetStatusText(text);
    }

    std::string m_name;
    std::string m_tempFolder;
    std::vector<std::string> m_channelNames;
    size_t m_channelCursor = 0;
    CProjectedExporterSettings* m_settings = nullptr;
    CNavigation* m_target = nullptr;
    CProjectedExporterSink* m_sink = nullptr;
    IProjectedExportProgress* m_progress = nullptr;
    CGrid<double> m_solarZenith;
    CGrid<double> m_solarAzimuth;
    bool m_gridsReady = false;
    std::string m_error;
    std::string m_notice;
};

class CProjectedExporter {
public:
    explicit CProjectedExporter(const std::string& tempFolder);
    CProjectedExporter(const CProjectedExporter&) = delete;
    CProjectedExporter& operator=(const CProjectedExporter&) = delete;
    virtual ~CProjectedExporter();

    void SetTempFolder(const std::string& folder);
    const std::string& GetTempFolder() const { return m_tempFolder; }
    void SetStationDescription(const std::string& text) { m_stationDescription = text; }
    std::string GetTitle() const;
    std::string GetDescription(const CProjectedExporterSettings* settings) const;
    std::string GetFormatName() const;
    std::string GetExtension() const;
    int GetTypeId() const;
    std::string GetSourceName() const;
    bool IsSupported(const CCartographicNavigation* navigation) const;
    bool IsProjectionSupported(int projectionCode) const;
    bool IsEarthModelSupported(int projectionCode, int spheroidCode) const;
    bool GetFirstChannelName(std::string& name);
    bool GetNextChannelName(std::string& name);
    bool GetFirstOutputFile(std::string& path);
    bool GetNextOutputFile(std::string& path);
    // The reason of the last failed run (empty after a cancel).
    const std::string& GetErrorText() const { return m_error; }

    CProjectedExporterSource* GetSource() const { return m_source.get(); }
    CProjectedExporterSink* GetSink() const { return m_sink.get(); }

protected:
    std::string m_tempFolder;
    std::string m_stationDescription;
    std::unique_ptr<CProjectedExporterSource> m_source;
    std::unique_ptr<CProjectedExporterSink> m_sink;
    std::string m_error;
};

// The folder rule of every object here: a non-empty folder replaces the
// current one; an empty one keeps it, or takes the system's temporary folder.
std::string ChooseTempFolder(const std::string& current, const std::string& folder);
