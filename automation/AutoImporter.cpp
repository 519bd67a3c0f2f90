/*
 * Watches source folders and turns settled recordings into image documents. ScanSources, run from
 * LoopStep, lists the folders, drops files that changed since the previous pass, recognises the
 * rest and builds one task per output still open for a recording. RunTasks spreads the tasks over
 * worker threads, which only fill in their own task and publish status. Back on the scanning
 * thread the results go into m_state, are logged, and may send the received files to an archive.
 * Settings and remembered state share the serialisation helpers at the top, where the order of
 * fields is the file format.
 */
#include "automation/AutoImporter.h"

#include "platform/base/Archive.h"
#include "platform/base/File.h"
#include "platform/base/Stream.h"
#include "platform/base/TimeFormat.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <thread>

namespace {

constexpr uint32_t kConfigMagic = 0x5349415A; // "ZAIS"
constexpr uint32_t kStateMagic = 0x5453415A;  // "ZAST"
// Version 2 added the outputs' custom overlays and the number of workers.
constexpr uint32_t kVersion = 2;

// One function serves both directions, so a caller lists its flags once and the stored order
// cannot drift from the loaded one. A flag takes one byte; on load a non-zero byte counts as true.
void Flag(plat::Archive& ar, bool& value)
{
    if (ar.IsStoring()) {
        ar << static_cast<uint8_t>(value ? 1 : 0);
    } else {
        uint8_t v = 0;
        ar >> v;
        value = v != 0;
    }
}

// Returns the number of elements the caller's loop should handle. When loading, count is ignored
// and the number read is checked before a single element is built, so a damaged count cannot start
// a huge loop; a number equal to limit still passes.
uint32_t Count(plat::Archive& ar, size_t count, uint32_t limit)
{
    uint32_t n = static_cast<uint32_t>(count);
    if (ar.IsStoring()) {
        ar << n;
        return n;
    }
    ar >> n;
    if (n > limit)
        throw plat::ArchiveException(plat::ArchiveException::badIndex, "count beyond its limit");
    return n;
}

// Returns the version the rest of the data follows: kVersion when storing, the file's own when
// loading. Nested objects carry no header of their own, so the caller has to hand this value down
// to them.
uint32_t Header(plat::Archive& ar, uint32_t magic)
{
    if (ar.IsStoring()) {
        ar << magic << kVersion;
        return kVersion;
    }
    uint32_t m = 0, v = 0;
    ar >> m >> v;
    if (m != magic || v < 1 || v > kVersion)
        throw plat::ArchiveException(plat::ArchiveException::badSchema, "not an automatic import file");
    return v;
}

// Keeps a name to one plain file name: no folder parts, no control
// characters, no name made only of dots.
std::string PlainName(const std::string& name)
{
    // The loop variable is unsigned so that bytes above 127, such as those of UTF-8 letters, do
    // not compare as below 32 and pass unchanged. Example: "a/b:c. " becomes "a_b_c. " and, once
    // its tail is trimmed, "a_b_c".
    std::string out;
    for (unsigned char c : name)
        out += (c < 32 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
                c == '>' || c == '|' || c == 127)
                   ? '_'
                   : static_cast<char>(c);
    while (!out.empty() && (out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    if (out.find_first_not_of('.') == std::string::npos)
        return std::string();
    return out;
}

// A folder's path in one spelling: normalised, without a trailing separator.
std::string FolderKey(const std::filesystem::path& folder)
{
    // The work is done on the text alone: links are not followed and a relative path stays
    // relative. "/data/./in/" normalises to "/data/in/", which has no file name, so its parent
    // "/data/in" is the key; the root itself is left as it is.
    std::filesystem::path p = folder.lexically_normal();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path())
        p = p.parent_path();
    return p.string();
}

// The two ways to fail differ for target: a file that cannot be opened leaves it untouched, while
// one that breaks off during reading resets it to a default object, so half-loaded content never
// reaches the caller.
template <typename T> bool LoadArchiveFile(const std::string& path, T& target)
{
    plat::File file;
    if (!file.Open(path, plat::File::modeRead | plat::File::shareDenyWrite))
        return false;
    try {
        plat::Archive ar(file, plat::Archive::load, 4096);
        target.Serialize(ar);
        ar.Close();
    } catch (const std::exception&) {
        // A damaged file and one whose read fails are the same to the caller: not loaded.
        target = T();
        return false;
    }
    return true;
}

} // namespace

void CAutoImportJob::Serialize(plat::Archive& ar)
{
    // Without a version from a containing file the current layout is assumed, for loading as well
    // as storing.
    Serialize(ar, kVersion);
}

// The sequence of fields here is the stored format. A new field needs a higher kVersion and a
// version test on load, as the overlays have, or older files would be read out of step.
void CAutoImportJob::Serialize(plat::Archive& ar, uint32_t version)
{
    if (ar.IsStoring())
        ar << m_name << m_satellite << m_outputPath << m_fileName << m_imageTypeName << m_imageType
           << m_fileNameKind;
    else
        ar >> m_name >> m_satellite >> m_outputPath >> m_fileName >> m_imageTypeName >> m_imageType >>
            m_fileNameKind;
    // The kind is stored as a plain number, so it is checked against the first and last
    // enumerators. A kind added outside that span would be refused when loaded.
    if (!ar.IsStoring() && (m_fileNameKind < nameImageType || m_fileNameKind > nameTyped))
        throw plat::ArchiveException(plat::ArchiveException::badSchema, "not an automatic import file");
    for (bool* flag : {&m_automaticName, &m_onlyNewData, &m_customOverlays, &m_useDefaultOutput,
                       &m_addSatellite, &m_addDateTime, &m_archiveFiles, &m_useDefaultArchive})
        Flag(ar, *flag);
    m_customArchive.Serialize(ar);
    // The archive's switch is stored as a separate byte right after the archive's own data; both
    // directions depend on this pairing.
    Flag(ar, m_customArchive.m_enabled);
    // Storing writes the overlays whatever version was passed. Loading version 1 data puts default
    // overlays in place, so a job that is loaded into again does not keep its earlier ones.
    if (ar.IsStoring() || version >= 2)
        m_overlays.Serialize(ar);
    else
        m_overlays = COverlays();
}

// Joins up to four parts with single blanks: base name, satellite, product, date and time. With
// typed name "Pass", satellite "NOAA 19", no product and time 1700000000, both additions switched
// on, the result is "Pass NOAA 19 2023-11-14 2213" followed by the extension. An empty result
// means that no usable name came out.
std::string CAutoImportJob::BuildFileName(const std::string& imageTypeName, const std::string& receivedFile,
                                          int64_t time, const std::string& extension,
                                          const std::string& satellite, const std::string& product) const
{
    std::string base;
    switch (m_fileNameKind) {
    case nameOriginal: {
        // When the path has no separator, find_last_of gives npos and adding 1 wraps to 0, so the
        // whole string is taken.
        std::string title = receivedFile.substr(receivedFile.find_last_of("/\\") + 1);
        const size_t dot = title.find_last_of('.');
        // Only the last extension goes: "a.b.raw" gives "a.b". A dot in first place is not taken
        // as the start of an extension, so ".raw" keeps its name instead of becoming empty.
        if (dot != std::string::npos && dot > 0)
            title.resize(dot);
        base = title;
        break;
    }
    case nameTyped:
        base = m_fileName;
        break;
    default:
        base = imageTypeName;
        break;
    }
    // The satellite found in the recording wins over the one set for the output, which may be
    // empty.
    const std::string& named = satellite.empty() ? m_satellite : satellite;
    if (m_addSatellite && !named.empty())
        base += (base.empty() ? "" : " ") + named;
    if (!product.empty() && m_fileNameKind != nameOriginal)
        base += (base.empty() ? "" : " ") + product;
    if (m_addDateTime) {
        // gmtime_r fills the caller's own structure, so calls on several threads do not share a
        // buffer. If the time cannot be converted, the name is built without a date.
        std::tm tm{};
        const time_t t = static_cast<time_t>(time);
        if (gmtime_r(&t, &tm))
            base += (base.empty() ? "" : " ") + plat::FormatTime("%Y-%m-%d %H%M", tm).value_or("");
    }
    // Cleaning comes after joining, so a separator inside a satellite or product name cannot lead
    // into another folder either. The test for empty stands before the extension is added,
    // otherwise a bare extension would pass for a name.
    base = PlainName(base);
    if (base.empty())
        return std::string();
    return base + PlainName(extension);
}

// Jobs are held by unique_ptr, so they are cloned one by one. Assigning destroys the old jobs, and
// pointers to them taken earlier become invalid; the self-assignment test keeps clear() from
// destroying the very jobs about to be copied.
CAutoImportSource& CAutoImportSource::operator=(const CAutoImportSource& o)
{
    if (this == &o)
        return *this;
    m_name = o.m_name;
    m_sourcePath = o.m_sourcePath;
    m_defaultOutputPath = o.m_defaultOutputPath;
    m_archiveByDefault = o.m_archiveByDefault;
    m_defaultArchive.CopyFrom(o.m_defaultArchive);
    m_defaultArchive.m_enabled = o.m_defaultArchive.m_enabled;
    m_jobs.clear();
    for (const auto& job : o.m_jobs)
        m_jobs.push_back(std::make_unique<CAutoImportJob>(*job));
    return *this;
}

void CAutoImportSource::Serialize(plat::Archive& ar)
{
    Serialize(ar, kVersion);
}

// The jobs follow the source's own fields, preceded by their number. They are read with the
// version passed in, since a job's layout depends on it.
void CAutoImportSource::Serialize(plat::Archive& ar, uint32_t version)
{
    if (ar.IsStoring())
        ar << m_name << m_sourcePath << m_defaultOutputPath;
    else
        ar >> m_name >> m_sourcePath >> m_defaultOutputPath;
    Flag(ar, m_archiveByDefault);
    m_defaultArchive.Serialize(ar);
    Flag(ar, m_defaultArchive.m_enabled);
    const uint32_t jobs = Count(ar, m_jobs.size(), CAutoImportSettings::kMaxJobs);
    if (ar.IsStoring()) {
        for (const auto& job : m_jobs)
            job->Serialize(ar, version);
        return;
    }
    m_jobs.clear();
    for (uint32_t i = 0; i < jobs; ++i) {
        auto job = std::make_unique<CAutoImportJob>();
        job->Serialize(ar, version);
        m_jobs.push_back(std::move(job));
    }
}

// Copies deeply like the source's assignment: each source is cloned with its jobs, so the copy
// shares no objects with the original and old source pointers become invalid.
CAutoImportType& CAutoImportType::operator=(const CAutoImportType& o)
{
    if (this == &o)
        return *this;
    m_code = o.m_code;
    m_sources.clear();
    for (const auto& source : o.m_sources)
        m_sources.push_back(std::make_unique<CAutoImportSource>(*source));
    return *this;
}

void CAutoImportType::Serialize(plat::Archive& ar)
{
    Serialize(ar, kVersion);
}

void CAutoImportType::Serialize(plat::Archive& ar, uint32_t version)
{
    if (ar.IsStoring())
        ar << m_code;
    else
        ar >> m_code;
    const uint32_t sources = Count(ar, m_sources.size(), CAutoImportSettings::kMaxSources);
    if (ar.IsStoring()) {
        for (const auto& source : m_sources)
            source->Serialize(ar, version);
        return;
    }
    m_sources.clear();
    for (uint32_t i = 0; i < sources; ++i) {
        auto source = std::make_unique<CAutoImportSource>();
        source->Serialize(ar, version);
        m_sources.push_back(std::move(source));
    }
}

// Settings of another class are silently ignored, and copying an object to itself does nothing.
CSettings& CAutoImportSettings::CopyFrom(const CSettings& other)
{
    if (auto* o = dynamic_cast<const CAutoImportSettings*>(&other); o && o != this) {
        m_types = o->m_types;
        m_workers = o->m_workers;
    }
    return *this;
}

void CAutoImportSettings::Serialize(plat::Archive& ar)
{
    const uint32_t version = Header(ar, kConfigMagic);
    if (ar.IsStoring()) {
        ar << m_workers;
    } else {
        // Version 1 files hold no number of workers, so they get one. The range check below covers
        // both cases and keeps zero or negative numbers from reaching RunTasks.
        m_workers = 1;
        if (version >= 2)
            ar >> m_workers;
        if (m_workers < 1 || m_workers > kMaxWorkers)
            throw plat::ArchiveException(plat::ArchiveException::badSchema, "not an automatic import file");
    }
    const uint32_t types = Count(ar, m_types.size(), kMaxTypes);
    if (ar.IsStoring()) {
        // The map's key is not written separately: each type stores its own code, and loading
        // rebuilds the key from it.
        for (auto& [code, type] : m_types)
            type.Serialize(ar, version);
        return;
    }
    m_types.clear();
    for (uint32_t i = 0; i < types; ++i) {
        CAutoImportType type;
        type.Serialize(ar, version);
        // One entry per code: a repeated code is a damaged file.
        if (!m_types.emplace(type.m_code, type).second)
            throw plat::ArchiveException(plat::ArchiveException::badSchema, "not an automatic import file");
    }
}

bool CAutoImportSettings::LoadFromFile(const std::string& path)
{
    return LoadArchiveFile(path, *this);
}

// Three tables are stored in a fixed order: m_times holds the newest acquisition per output,
// m_counts1 the verdict on each output and file, and m_counts2 the number of images made per
// output. The header's version is not needed, as the layout here does not depend on it. Unlike the
// settings, a repeated key is accepted and its last value stays.
void CAutoImporterState::Serialize(plat::Archive& ar)
{
    Header(ar, kStateMagic);
    const uint32_t times = Count(ar, m_times.size(), kMaxEntries);
    if (ar.IsStoring()) {
        for (const auto& [key, time] : m_times)
            ar << key << time;
    } else {
        m_times.clear();
        for (uint32_t i = 0; i < times; ++i) {
            std::string key;
            int64_t time = 0;
            ar >> key >> time;
            m_times[key] = time;
        }
    }
    for (auto* counts : {&m_counts1, &m_counts2}) {
        const uint32_t n = Count(ar, counts->size(), kMaxEntries);
        if (ar.IsStoring()) {
            for (const auto& [key, value] : *counts)
                ar << key << value;
            continue;
        }
        counts->clear();
        for (uint32_t i = 0; i < n; ++i) {
            std::string key;
            int32_t value = 0;
            ar >> key >> value;
            (*counts)[key] = value;
        }
    }
}

bool CAutoImporterState::LoadFromFile(const std::string& path)
{
    return LoadArchiveFile(path, *this);
}

CSettings& CAutoImporterSettings::CopyFrom(const CSettings& other)
{
    CLayerSettings::CopyFrom(other);
    if (auto* o = dynamic_cast<const CAutoImporterSettings*>(&other); o && o != this) {
        m_text1 = o->m_text1;
        m_text2 = o->m_text2;
        m_text3 = o->m_text3;
        m_import.CopyFrom(o->m_import);
    }
    return *this;
}

CLayerStatus& CAutoImporterStatus::CopyFrom(const CLayerStatus& other)
{
    CLayerStatus::CopyFrom(other);
    if (auto* o = dynamic_cast<const CAutoImporterStatus*>(&other); o && o != this) {
        m_importStatus = o->m_importStatus;
        m_fileType = o->m_fileType;
        m_source = o->m_source;
        m_output = o->m_output;
        m_imageType = o->m_imageType;
        m_satellite = o->m_satellite;
        m_dateTime = o->m_dateTime;
        m_time = o->m_time;
    }
    return *this;
}

// What one pass knows of one folder. The file list is kept sorted by path with size and time, so
// that comparing two lists shows whether the folder changed between passes.
struct CAutoImporter::TFolderMemory {
    std::vector<std::pair<std::string, std::pair<uint64_t, int64_t>>> files;
    std::unique_ptr<CReceivedFolder> listing; // made when first needed
    std::map<std::string, std::pair<EReceivedKind, TReceivedFile>> recognised;

    // Each path is recognised once and the answer kept, including the negative ones, so several
    // sources on the same folder do not repeat the work. The listing is built on the first miss
    // only, and a pass that finds nothing to recognise never builds it.
    EReceivedKind Recognise(const std::string& folder, const std::string& path, TReceivedFile* file)
    {
        auto known = recognised.find(path);
        if (known == recognised.end()) {
            if (!listing) {
                std::vector<std::string> paths;
                for (const auto& entry : files)
                    paths.push_back(entry.first);
                listing = std::make_unique<CReceivedFolder>(folder, std::move(paths));
            }
            TReceivedFile taken;
            const EReceivedKind kind = RecogniseReceivedFile(path, &taken, listing.get());
            known = recognised.emplace(path, std::make_pair(kind, std::move(taken))).first;
        }
        *file = known->second.second;
        return known->second.first;
    }
};

// One output of one received file, as a pass hands it to the workers.
struct CAutoImporter::TTask {
    TAutoImportRequest request;
    // Output name, a line feed, then the path of the received file: the same key as in m_counts1.
    std::string key;
    // Stays false when a stop came before a worker reached the task; its result then means nothing
    // and must not be recorded.
    bool ran = false;
    TAutoImportResult result;
};

CAutoImporter::CAutoImporter()
{
    Init();
}

CAutoImporter::CAutoImporter(const std::string& workingFolder) : CLayer(workingFolder)
{
    Init();
}

// Shared by both constructors. The status and settings objects have to be of the derived classes,
// because ScanSources casts SettingsCopy to CAutoImporterSettings without a check.
void CAutoImporter::Init()
{
    StatusMaster = std::make_unique<CAutoImporterStatus>();
    StatusCopy = std::make_unique<CAutoImporterStatus>();
    SettingsMaster = std::make_unique<CAutoImporterSettings>();
    SettingsCopy = std::make_unique<CAutoImporterSettings>();
    m_name = "Auto importer";
    LogSource = "Auto importer";
    AlarmSource = "Auto importer";
    m_threadProc = [](CLayer* layer) {
        layer->Started();
        while (!layer->IsStopRequested())
            layer->LoopStep(true);
        layer->Stopped();
    };
}

CAutoImporter::~CAutoImporter()
{
    // The worker reads this layer's own members: it stops before they go.
    Stop(true, false);
}

void CAutoImporter::SetImportSettings(const CAutoImportSettings& settings)
{
    CAutoImporterSettings layerSettings;
    layerSettings.m_import.CopyFrom(settings);
    PutSettings(layerSettings);
}

// The copy is made before the lock is taken, which is then held just for swapping the pointer. An
// import already running keeps its own shared pointer to the previous environment, so replacing it
// is harmless to that import.
void CAutoImporter::SetEnvironment(const TAutoImportEnvironment& environment)
{
    auto copy = std::make_shared<TAutoImportEnvironment>(environment);
    std::lock_guard<std::mutex> lock(m_importLock);
    m_environment = std::move(copy);
}

// A missing file is a normal first start and gives true. After a damaged one the state is empty
// but the path is kept, so the next save replaces the file. Call this before the layer's thread
// runs, since m_state is used without a lock.
bool CAutoImporter::SetStateFile(const std::string& path)
{
    m_stateFile = path;
    if (!std::filesystem::exists(path))
        return true;
    if (m_state.LoadFromFile(path))
        return true;
    Log("The remembered state in " + path + " is damaged; every file present is taken as new");
    return false;
}

bool CAutoImporter::LoopStep(bool setIdleText)
{
    ScanSources();
    return CLayer::LoopStep(setIdleText);
}

// Runs on the worker threads, possibly several at once, so the importer and environment are copied
// under the lock and used after it is released; holding it would make the imports run one after
// another. Exceptions become a failed result here, because one leaving a std::thread would end the
// program.
TAutoImportResult CAutoImporter::RunImport(const TAutoImportRequest& request)
{
    Importer importer;
    std::shared_ptr<const TAutoImportEnvironment> environment;
    {
        std::lock_guard<std::mutex> lock(m_importLock);
        importer = m_importer;
        environment = m_environment;
    }
    TAutoImportResult result;
    try {
        if (importer)
            return importer(request);
        if (!environment) {
            result.error = "the station's settings were not given to the auto-importer";
            return result;
        }
        return ImportReceivedFile(request, *environment);
    } catch (const std::exception& e) {
        result.outcome = TAutoImportResult::failed;
        result.error = e.what();
    }
    return result;
}

// Called before and after each import; task.ran tells the two apart. Until the import has run, the
// satellite shown is the one set for the output and the time is "-".
void CAutoImporter::Publish(const TTask& task)
{
    CAutoImporterStatus status;
    const TAutoImportRequest& r = task.request;
    const std::string name = std::filesystem::path(r.received.path).filename().string();
    if (!task.ran)
        status.m_importStatus = "Importing " + name;
    else if (task.result.outcome == TAutoImportResult::imported)
        status.m_importStatus = "Imported " + name;
    else if (task.result.outcome == TAutoImportResult::notForOutput)
        status.m_importStatus = "Not for this output: " + name;
    else
        status.m_importStatus = "Failed " + name;
    status.m_fileType = r.received.fileType;
    status.m_source = r.source->m_name;
    status.m_output = r.job->m_name;
    status.m_imageType = AutoImportTypeName(r.received.imageType);
    status.m_satellite =
        task.ran && !task.result.satellite.empty() ? task.result.satellite : r.job->m_satellite;
    status.m_time = task.ran ? task.result.time : 0;
    status.m_dateTime = status.m_time > 0 ? FormatUTCTime(status.m_time, "%Y-%m-%d %H:%M:%S UTC") : "-";
    for (std::string* text :
         {&status.m_fileType, &status.m_source, &status.m_output, &status.m_imageType, &status.m_satellite})
        if (text->empty())
            *text = "-";
    PutStatus(status);
}

// Returns only when no worker is running any more, which is what lets tasks hold plain pointers
// into the settings and lets the caller read results without a lock. A stop request is looked at
// between tasks: an import that has begun is finished, and those not begun keep ran false.
void CAutoImporter::RunTasks(std::vector<TTask>& tasks, int workers)
{
    std::atomic<size_t> next{0};
    std::atomic<int> active{0};
    std::mutex peakLock;
    auto work = [&] {
        for (;;) {
            if (IsStopRequested())
                return;
            // The atomic increment gives each index to one thread, so a task is never run twice
            // and threads write to different elements of the vector. Each thread ends by drawing
            // one index past the end; with 5 tasks and 3 threads, next stops at 8.
            const size_t i = next++;
            if (i >= tasks.size())
                return;
            // The value after the increment is the number of imports running at this moment, this
            // one included; the highest seen is kept in m_peakWorkers.
            const int now = ++active;
            {
                std::lock_guard<std::mutex> lock(peakLock);
                m_peakWorkers = std::max(m_peakWorkers, now);
            }
            Publish(tasks[i]);
            tasks[i].result = RunImport(tasks[i].request);
            tasks[i].ran = true;
            Publish(tasks[i]);
            --active;
        }
    };
    // No more threads than tasks, and at least one is assumed before the conversion to size_t,
    // where a negative number would turn huge. A single one does its work on the calling thread.
    const size_t threads = std::min(tasks.size(), static_cast<size_t>(std::max(1, workers)));
    if (threads <= 1) {
        work();
        return;
    }
    std::vector<std::thread> pool;
    for (size_t i = 0; i < threads; ++i)
        pool.emplace_back(work);
    for (std::thread& t : pool)
        t.join();
}

void CAutoImporter::ArchiveReceived(const TReceivedFile& file, const CAutoImportSource& source,
                                    const CAutoImportJob& job, int64_t time)
{
    // A private copy of the chosen archive's settings is used, so switching it on below does not
    // alter the source or the job.
    CDatedArchive archive(job.m_useDefaultArchive ? source.m_defaultArchive : job.m_customArchive);
    // The output's "Archive files" is what switches the archive on.
    archive.m_enabled = true;
    if (archive.m_path.empty()) {
        Log("No archive folder is set for " + job.m_name + "; " + file.path + " stays where it is");
        return;
    }
    std::vector<std::string> all = file.companions;
    // The recording goes in front of its companions, which makes the comparison with file.path
    // below true for the first file. A file that fails raises an alarm but does not hold back the
    // others.
    all.insert(all.begin(), file.path);
    for (const std::string& path : all) {
        std::string where;
        // Old entries are pruned once, before the recording's first file goes in.
        if (archive.ArchiveFile(path, time, std::string(), false, path == file.path, &where)) {
            Log("Archived " + path + " as " + where);
        } else {
            Log("Could not archive " + path + ": " + archive.GetLastError());
            RaiseAlarm("Could not archive " + path + ": " + archive.GetLastError(), 1);
        }
    }
}

// One pass in five steps: list the folders, pick settled files with open outputs, run the tasks,
// record and archive, then forget what has gone. Returns the number of images made. Sources and
// jobs are referred to by pointers into SettingsCopy, so it must not be refreshed again before the
// pass ends.
int CAutoImporter::ScanSources()
{
    namespace fs = std::filesystem;
    GetSettings(SettingsCopy.get(), true, nullptr);
    m_time1 = Now();
    const CAutoImportSettings& settings = static_cast<CAutoImporterSettings&>(*SettingsCopy).m_import;

    // Files found in every readable source folder, with their size and time.
    std::map<std::string, std::pair<uint64_t, int64_t>> seen;
    // Folders that could be opened in this pass. The clean-up at the end relies on it to tell a
    // deleted file from one whose folder is unavailable for now.
    std::map<std::string, bool> listed;
    struct TFound {
        const CAutoImportType* type;
        const CAutoImportSource* source;
        std::string path;
        TFolderMemory* folder;
    };
    std::vector<TFound> found;
    // This pass's folders: one listing each, however many sources watch it.
    std::map<std::string, std::unique_ptr<TFolderMemory>> folders;
    for (const auto& [code, type] : settings.m_types) {
        for (const auto& source : type.m_sources) {
            std::error_code ec;
            fs::directory_iterator it(source->m_sourcePath, ec);
            if (ec || source->m_sourcePath.empty()) {
                // A folder that went away is reported once, not at every pass.
                if (!m_missingSources[source->m_sourcePath])
                    Log("The source folder " + source->m_sourcePath + " cannot be read: " + ec.message());
                m_missingSources[source->m_sourcePath] = true;
                continue;
            }
            // erase returns 1 only if the folder had failed before, so the recovery is logged
            // once.
            if (m_missingSources.erase(source->m_sourcePath))
                Log("The source folder " + source->m_sourcePath + " can be read again");
            const std::string key = FolderKey(source->m_sourcePath);
            listed[key] = true;
            std::unique_ptr<TFolderMemory>& folder = folders[key];
            if (!folder) {
                folder = std::make_unique<TFolderMemory>();
                std::vector<fs::path> files;
                for (; it != fs::directory_iterator(); it.increment(ec)) {
                    if (ec)
                        break;
                    std::error_code e;
                    if (it->is_regular_file(e))
                        files.push_back(it->path());
                }
                // A directory is listed in no defined order. Sorting makes the list comparable
                // with that of the previous pass and gives the tasks a stable order.
                std::sort(files.begin(), files.end());
                for (const fs::path& file : files) {
                    std::error_code e1, e2;
                    const uint64_t size = fs::file_size(file, e1);
                    const auto written = fs::last_write_time(file, e2);
                    // A file can vanish between the listing and these calls; it is then treated as
                    // not there.
                    if (e1 || e2)
                        continue;
                    // Counts from the file clock's own epoch, which need not be that of Unix time,
                    // so the stamp serves for comparing equality and not as a date.
                    const int64_t stamp =
                        std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch())
                            .count();
                    folder->files.push_back({file.string(), {size, stamp}});
                }
                // Unchanged since the previous pass: what was recognised there still holds.
                auto previous = m_folders.find(key);
                // One changed, added or removed file discards the answers for the whole folder,
                // because how a file is taken can depend on the files beside it, as when a missing
                // companion arrives.
                if (previous != m_folders.end() && previous->second->files == folder->files) {
                    folder->recognised = std::move(previous->second->recognised);
                    folder->listing = std::move(previous->second->listing);
                }
            }
            for (const auto& [path, stamp] : folder->files) {
                seen[path] = stamp;
                found.push_back({&type, source.get(), path, folder.get()});
            }
        }
    }
    // True when size and time equal those of the previous pass. A file seen with 10 MB, then 12
    // MB, then 12 MB again is settled at the third pass. In the first pass after a start m_seen is
    // empty, so nothing is imported yet.
    auto stable = [&](const std::string& path) {
        auto now = seen.find(path);
        auto previous = m_seen.find(path);
        return now != seen.end() && previous != m_seen.end() && previous->second == now->second;
    };

    std::vector<TTask> tasks;
    for (const TFound& f : found) {
        // New or still growing: wait for a pass that finds it unchanged.
        if (!stable(f.path))
            continue;
        // Recognition may read side files, so it is skipped when each output of the source already
        // has an entry for this file. The mere presence of an entry counts, whatever its value, so
        // failed files are left alone too.
        bool open = false;
        for (const auto& job : f.source->m_jobs)
            open = open || !m_state.m_counts1.count(job->m_name + "\n" + f.path);
        if (!open)
            continue;
        TReceivedFile received;
        const EReceivedKind kind =
            f.folder->Recognise(FolderKey(fs::path(f.path).parent_path()), f.path, &received);
        if (kind == EReceivedKind::unknown && !m_reportedUnknown[f.path]) {
            m_reportedUnknown[f.path] = true;
            Log(f.path + " is not a recording the auto-importer imports; it is left where it is");
        }
        // A folder may be watched under several image types; each takes only the recordings of its
        // own code.
        if (kind != EReceivedKind::recording || received.imageType != f.type->m_code)
            continue;
        // Companions must have settled as well. One that is not among the files listed in this
        // pass counts as not settled, so the recording waits for it.
        if (!std::all_of(received.companions.begin(), received.companions.end(), stable))
            continue;
        for (const auto& job : f.source->m_jobs) {
            // The output's name is part of the key, so an output that is renamed has no entries
            // and takes the files present as new.
            const std::string key = job->m_name + "\n" + f.path;
            if (m_state.m_counts1.count(key))
                continue;
            TTask task;
            task.key = key;
            task.request.received = received;
            task.request.outputFolder = AutoImportOutputFolder(*f.source, *job);
            task.request.source = f.source;
            task.request.job = job.get();
            // The limit is fixed before the tasks run: two new recordings found in the same pass
            // are both compared with the time known before it, not with each other.
            if (job->m_onlyNewData) {
                auto newest = m_state.m_times.find("output\n" + job->m_name);
                task.request.newerThan = newest == m_state.m_times.end() ? 0 : newest->second;
            }
            tasks.push_back(std::move(task));
        }
    }

    int made = 0;
    bool changed = false;
    if (!tasks.empty()) {
        SetStatusText("Importing");
        RunTasks(tasks, settings.m_workers);
        // Files all of whose outputs ran, and the first output that made an
        // image and keeps its received files in an archive.
        std::map<std::string, std::pair<bool, const TTask*>> files;
        for (const TTask& task : tasks) {
            // Grouped by path over all sources, since two of them may watch one folder. A single
            // task that did not run clears the first member and keeps the file from being archived
            // in this pass.
            auto& entry = files.try_emplace(task.request.received.path, true, nullptr).first->second;
            entry.first = entry.first && task.ran;
            if (!task.ran)
                continue; // stopped before it ran: left for the next run
            changed = true;
            const TAutoImportResult& r = task.result;
            const std::string& path = task.request.received.path;
            if (r.outcome == TAutoImportResult::imported) {
                // The values stored are 0 for imported, 1 for failed and 2 for not meant for this
                // output.
                m_state.m_counts1[task.key] = 0;
                ++m_state.m_counts2[task.request.job->m_name];
                int64_t& newest = m_state.m_times["output\n" + task.request.job->m_name];
                // Tasks come in order of path, not of acquisition, so an older recording handled
                // later must not set the time back.
                newest = std::max(newest, r.time);
                Log("Imported " + path + " as " + r.outputFile);
                if (!r.notice.empty()) {
                    Log("Imported " + path + " incompletely: " + r.notice);
                    RaiseAlarm("Imported " + path + " incompletely: " + r.notice, 1);
                }
                m_time2 = Now();
                ++made;
                if (!entry.second && task.request.job->m_archiveFiles)
                    entry.second = &task;
            } else if (r.outcome == TAutoImportResult::notForOutput) {
                m_state.m_counts1[task.key] = 2;
                Log("Skipped " + path + " for " + task.request.job->m_name + ": " + r.error);
            } else {
                // A damaged file is skipped from now on, not retried at every pass.
                m_state.m_counts1[task.key] = 1;
                Log("Could not import " + path + ": " + r.error);
                RaiseAlarm("Could not import " + path + ": " + r.error, 1);
            }
        }
        // Archiving waits until the results of all tasks are in, because the outputs of one file
        // each read it from the source folder. The first output that made an image and archives
        // its files decides where they go.
        for (const auto& [path, entry] : files)
            if (entry.first && entry.second)
                ArchiveReceived(entry.second->request.received, *entry.second->request.source,
                                *entry.second->request.job, entry.second->result.time);
    }

    // What is remembered of files that left a readable source folder goes,
    // so the state stays as large as the folders.
    for (auto it = m_state.m_counts1.begin(); it != m_state.m_counts1.end();) {
        // Cuts the key at its line feed: "Out\n/in/a.raw" gives "/in/a.raw". Only entries per file
        // are dropped; the newest times and image counts per output stay, so "only new data" still
        // holds after the files have gone.
        const std::string path = it->first.substr(it->first.find('\n') + 1);
        if (listed.count(FolderKey(fs::path(path).parent_path())) && !seen.count(path)) {
            it = m_state.m_counts1.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    // A path that disappears is forgotten here, so if it turns up again and is still not
    // recognised, it is logged once more.
    for (auto it = m_reportedUnknown.begin(); it != m_reportedUnknown.end();)
        it = seen.count(it->first) ? std::next(it) : m_reportedUnknown.erase(it);
    if (changed && !m_stateFile.empty() && !m_state.SaveToFile(m_stateFile))
        Log("The remembered state could not be saved to " + m_stateFile);
    // These become the previous pass for the next call. They are replaced last because the test
    // for settled files reads m_seen, and folders no longer watched drop out with the old map.
    m_seen = std::move(seen);
    m_folders = std::move(folders);
    return made;
}
