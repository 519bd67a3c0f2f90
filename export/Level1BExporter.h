#pragma once
// NOAA level 1B files from archived HRPT passes: the base gathers what the
// headers need (satellite identity, calibration, first and last line times,
// orbit navigation, corners) and the HRPT exporter writes the file in the
// KLM layout (NOAA 15 to 19) or the older TIROS-N/NOAA-14 layout.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CCalibrationArray;
class CHRPTFileBase;
class CHRPTTimeCode;
class CNavigation;
struct TEnhancedCalibration;

namespace plat {
class File;
class IProgressNotification;
} // namespace plat

// Error codes of the level 1B exporters.
enum : int {
    kL1BOk = 0,
    kL1BGeneral = -10,
    kL1BNoMemory = -20,
    kL1BCalibration = -50,
    kL1BNotInTBUS = -90,
    kL1BNoElements = -95,
    kL1BNoTBUS = -100,
    kL1BUnusableTBUS = -105,
    kL1BLineTimes = -110,
    kL1BPrediction = -145,
    kL1BRecords = -150,
    kL1BOpenOutput = -160,
    kL1BWrite = -170,
    kL1BSatellite = -220,
};

// Calendar instant of a scan line, UTC, in milliseconds since 1970.
struct TLineTime {
    int64_t ms = 0;
    int year = 0;
    int dayOfYear = 0;
    int msOfDay = 0;
};

class CLevel1BExporter {
public:
    CLevel1BExporter();
    virtual ~CLevel1BExporter();

    // Gathers and checks what the headers need; answers the error code.
    virtual int Export();
    int GetErrorCode() const { return m_errorCode; }
    std::string GetErrorText() const;
    // The instant of a frame time code in the year of the pass start (UTC):
    // a code whose day lies far before the start day belongs to the next year.
    static bool ConvertLineTime(const CHRPTTimeCode* code, int year, int startDay, TLineTime* time);
    // The spacecraft code of a satellite name (the number after "NOAA"); 0 for none.
    static int SpacecraftCodeOfName(const std::string& name);
    static int RequiredCalibrationType(int spacecraftCode);

    // Receives every status text (the progress dialog's status line).
    void SetStatusCallback(std::function<void(const std::string&)> callback)
    {
        m_statusCallback = std::move(callback);
    }
    const std::string& GetStatusText() const { return m_statusText; }
    int GetSpacecraftCode() const { return m_spacecraftCode; }

protected:
    void SetStatus(const std::string& text);

    CHRPTFileBase* m_pass = nullptr;
    plat::IProgressNotification* m_progress = nullptr;
    int m_errorCode = 0;
    std::string m_statusText;
    std::string m_referenceFileName;
    std::string m_destinationFileName;
    std::string m_satelliteName;
    // The name under which a bulletin was found that describes no orbit.
    std::string m_unusableBulletin;
    std::unique_ptr<CNavigation> m_navigation;
    std::unique_ptr<CCalibrationArray> m_calibrations;
    std::unique_ptr<TEnhancedCalibration> m_coefficients;
    // Linear forms (value = slope x count + intercept; visible in percent,
    // thermal in radiance) and the three radiance terms of channels 3B, 4, 5.
    double m_linearSlope[5] = {}, m_linearIntercept[5] = {};
    double m_thermalTerms[3][3] = {};
    int m_spacecraftCode = 0;
    bool m_ascending = false;
    TLineTime m_firstLine, m_lastLine;
    int m_year = 0;
    double m_corner[4] = {}; // latitude, longitude of corner 1, then of corner 2
    std::function<void(const std::string&)> m_statusCallback;
};

// Default names the dialog offers: "YYYY-MM-DD HH-MM.L1B" and "YYMMDDHH.L1B", of the time (plus
// the offset when local) read as UTC.
std::string MakeNoaa1bFileName(int64_t time, int64_t offset, bool local);
std::string MakeShortNoaa1bFileName(int64_t time, int64_t offset, bool local);

// Three 10-bit values per 32-bit word (bits 29-20, 19-10, 9-0); the last word
// holds what remains from bit 29 down. Answers the number of words.
size_t PackTenBitWords(const uint16_t* values, size_t count, uint32_t* words);

class CHRPTNoaa1bExporter : public CLevel1BExporter {
public:
    CHRPTNoaa1bExporter();
    ~CHRPTNoaa1bExporter() override;

    // Writes the pass as a level 1B file. False on failure (the error code
    // and text say why) and on cancellation (IsCancelled); the file is then
    // not there, an older one at the path stays.
    bool Export(CHRPTFileBase* pass, const std::string& path, plat::IProgressNotification* progress);
    using CLevel1BExporter::Export;
    virtual bool Prepare();
    bool IsCancelled() const { return m_cancelled; }

    // NOAA's published form unless the caller asks for another.
    bool m_bigEndian = true;
    bool m_packed = true;
    // The lines are made by worker threads in bands of records, written as each band is done.
    // 0: half the processors (at most four) and bands of about a megabyte. The file is the same
    // for every choice.
    int m_workers = 0;
    int m_recordsPerBand = 0;

    bool IsKLM() const { return m_klm; }
    uint64_t GetHeaderSize() const;
    uint64_t GetRecordSize() const { return m_recordSize; }
    const std::string& GetDatasetName() const { return m_datasetName; }
    // Lines written, missing ones included, and lines that had no frame.
    int GetLinesWritten() const { return m_written; }
    int GetLinesMissing() const { return m_missing; }

private:
    struct Writer;
    struct LineState;
    struct LineResult;
    struct Worker;
    // The samples and frame words of a line, which depend on nothing else.
    void BuildRecordData(Writer& w, const uint16_t* words, const uint16_t* samples, uint32_t* packed) const;
    // Time, places and sun angles: a line without them of its own takes those of the line before.
    void BuildKLMFields(Writer& w, const LineState& s, int number) const;
    void BuildPODFields(Writer& w, const LineState& s, int number) const;
    void BuildFields(Writer& w, const LineState& s, int number, bool have) const;
    void ComputeAngles(LineState& s) const;
    double Altitude(const LineState& s) const;
    uint32_t PODQuality(bool fatal) const;
    void MakeLine(Worker& worker, int n, LineResult& result, uint8_t* record) const;
    void ResolveLine(const LineResult& result, int n, LineState& state, uint8_t* record);
    size_t RecordsPerWrite() const;
    bool OpenWorkers(std::vector<std::unique_ptr<Worker>>* workers) const;
    bool WriteRecords(plat::File& out, std::vector<std::unique_ptr<Worker>>& workers, const TLineTime& first);
    bool LoadTBUS();
    bool OrbitFromElements();
    void ComputeCalibrationForms();

    bool m_klm = true;
    bool m_version3 = false;
    bool m_cancelled = false;
    std::string m_datasetName;
    uint64_t m_recordSize = 0;
    uint64_t m_sampleBytes = 0;
    int m_written = 0;
    int m_missing = 0;
    int m_lines = 0;
    // TBUS elements: epoch, Keplerian elements and state vector.
    int m_epochYear = 0, m_epochDay = 0;
    int64_t m_epochMs = 0;
    double m_kepler[6] = {}; // a (km), e, i, argp, raan, mean anomaly (degrees)
    double m_state[6] = {};  // x, y, z (km), vx, vy, vz (km/s)
    double m_satelliteRadius = 0; // km from the earth's centre
};
