#include "automation/AutoImporter.h"

#include "platform/base/Archive.h"
#include "platform/base/File.h"
#include "platform/base/TimeFormat.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

namespace {

constexpr uint32_t kConfigMagic = 0x5349415A; // "ZAIS"
constexpr uint32_t kStateMagic = 0x5453415A;  // "ZAST"
constexpr uint32_t kVersion = 1;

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

void Header(plat::Archive& ar, uint32_t magic)
{
    if (ar.IsStoring()) {
        ar << magic << kVersion;
        return;
    }
    uint32_t m = 0, v = 0;
    ar >> m >> v;
    if (m != magic || v != kVersion)
        throw plat::ArchiveException(plat::ArchiveException::badSchema, "not an automatic import file");
}

bool ArchiveEqual(const CDatedArchive& a, const CDatedArchive& b)
{
    return a.IsEqual(b) && a.m_enabled == b.m_enabled;
}

// Keeps a name to one plain file name: no folder parts, no control
// characters, no name made only of dots.
std::string PlainName(const std::string& name)
{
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

template <typename T> bool LoadArchiveFile(const std::string& path, T& target)
{
    plat::File file;
    if (!file.Open(path, plat::File::modeRead | plat::File::shareDenyWrite))
        return false;
    try {
        plat::Archive ar(file, plat::Archive::load, 4096);
        target.Serialize(ar);
        ar.Close();
    } catch (const plat::ArchiveException&) {
        target = T();
        return false;
    }
    return true;
}

} // namespace

void CAutoImportJob::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring())
        ar << m_name << m_satellite << m_outputPath << m_fileName << m_imageTypeName << m_imageType
           << m_fileNameKind;
    else
        ar >> m_name >> m_satellite >> m_outputPath >> m_fileName >> m_imageTypeName >> m_imageType >>
            m_fileNameKind;
    if (!ar.IsStoring() && (m_fileNameKind < nameImageType || m_fileNameKind > nameTyped))
        throw plat::ArchiveException(plat::ArchiveException::badSchema, "not an automatic import file");
    for (bool* flag : {&m_automaticName, &m_onlyNewData, &m_customOverlays, &m_useDefaultOutput,
                       &m_addSatellite, &m_addDateTime, &m_archiveFiles, &m_useDefaultArchive})
        Flag(ar, *flag);
    m_customArchive.Serialize(ar);
    Flag(ar, m_customArchive.m_enabled);
}

bool CAutoImportJob::operator==(const CAutoImportJob& o) const
{
    return m_name == o.m_name && m_satellite == o.m_satellite && m_outputPath == o.m_outputPath &&
           m_fileName == o.m_fileName && m_imageTypeName == o.m_imageTypeName &&
           m_automaticName == o.m_automaticName && m_imageType == o.m_imageType &&
           m_onlyNewData == o.m_onlyNewData && m_customOverlays == o.m_customOverlays &&
           m_useDefaultOutput == o.m_useDefaultOutput && m_fileNameKind == o.m_fileNameKind &&
           m_addSatellite == o.m_addSatellite && m_addDateTime == o.m_addDateTime &&
           m_archiveFiles == o.m_archiveFiles && m_useDefaultArchive == o.m_useDefaultArchive &&
           ArchiveEqual(m_customArchive, o.m_customArchive);
}

std::string CAutoImportJob::BuildFileName(const std::string& imageTypeName, const std::string& receivedFile,
                                          int64_t time, const std::string& extension) const
{
    std::string base;
    switch (m_fileNameKind) {
    case nameOriginal: {
        std::string title = receivedFile.substr(receivedFile.find_last_of("/\\") + 1);
        const size_t dot = title.find_last_of('.');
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
    if (m_addSatellite && !m_satellite.empty())
        base += (base.empty() ? "" : " ") + m_satellite;
    if (m_addDateTime) {
        std::tm tm{};
        const time_t t = static_cast<time_t>(time);
        if (gmtime_r(&t, &tm))
            base += (base.empty() ? "" : " ") + plat::FormatTime("%Y-%m-%d %H%M", tm).value_or("");
    }
    base = PlainName(base);
    if (base.empty())
        return std::string();
    return base + PlainName(extension);
}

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
            job->Serialize(ar);
        return;
    }
    m_jobs.clear();
    for (uint32_t i = 0; i < jobs; ++i) {
        auto job = std::make_unique<CAutoImportJob>();
        job->Serialize(ar);
        m_jobs.push_back(std::move(job));
    }
}

bool CAutoImportSource::operator==(const CAutoImportSource& o) const
{
    if (m_name != o.m_name || m_sourcePath != o.m_sourcePath ||
        m_defaultOutputPath != o.m_defaultOutputPath || m_archiveByDefault != o.m_archiveByDefault ||
        !ArchiveEqual(m_defaultArchive, o.m_defaultArchive) || m_jobs.size() != o.m_jobs.size())
        return false;
    for (size_t i = 0; i < m_jobs.size(); ++i)
        if (!(*m_jobs[i] == *o.m_jobs[i]))
            return false;
    return true;
}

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
    if (ar.IsStoring())
        ar << m_code;
    else
        ar >> m_code;
    const uint32_t sources = Count(ar, m_sources.size(), CAutoImportSettings::kMaxSources);
    if (ar.IsStoring()) {
        for (const auto& source : m_sources)
            source->Serialize(ar);
        return;
    }
    m_sources.clear();
    for (uint32_t i = 0; i < sources; ++i) {
        auto source = std::make_unique<CAutoImportSource>();
        source->Serialize(ar);
        m_sources.push_back(std::move(source));
    }
}

bool CAutoImportType::operator==(const CAutoImportType& o) const
{
    if (m_code != o.m_code || m_sources.size() != o.m_sources.size())
        return false;
    for (size_t i = 0; i < m_sources.size(); ++i)
        if (!(*m_sources[i] == *o.m_sources[i]))
            return false;
    return true;
}

CSettings& CAutoImportSettings::CopyFrom(const CSettings& other)
{
    if (auto* o = dynamic_cast<const CAutoImportSettings*>(&other); o && o != this)
        m_types = o->m_types;
    return *this;
}

bool CAutoImportSettings::IsEqual(const CSettings& other) const
{
    auto* o = dynamic_cast<const CAutoImportSettings*>(&other);
    return o && m_types == o->m_types;
}

void CAutoImportSettings::Serialize(plat::Archive& ar)
{
    Header(ar, kConfigMagic);
    const uint32_t types = Count(ar, m_types.size(), kMaxTypes);
    if (ar.IsStoring()) {
        for (auto& [code, type] : m_types)
            type.Serialize(ar);
        return;
    }
    m_types.clear();
    for (uint32_t i = 0; i < types; ++i) {
        CAutoImportType type;
        type.Serialize(ar);
        // One entry per code: a repeated code is a damaged file.
        if (!m_types.emplace(type.m_code, type).second)
            throw plat::ArchiveException(plat::ArchiveException::badSchema, "not an automatic import file");
    }
}

bool CAutoImportSettings::LoadFromFile(const std::string& path)
{
    return LoadArchiveFile(path, *this);
}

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

CAutoImporter::~CAutoImporter()
{
    // The worker reads this layer's own members: it stops before they go.
    Stop(true, false);
}

void CAutoImporter::SetImportSettings(const CAutoImportSettings& settings)
{
    std::lock_guard<std::mutex> lock(m_importLock);
    m_import.CopyFrom(settings);
}

bool CAutoImporter::LoopStep(bool setIdleText)
{
    ScanSources();
    return CLayer::LoopStep(setIdleText);
}

int CAutoImporter::ScanSources()
{
    namespace fs = std::filesystem;
    CAutoImportSettings settings;
    {
        std::lock_guard<std::mutex> lock(m_importLock);
        settings.CopyFrom(m_import);
    }
    int made = 0;
    std::map<std::string, std::pair<uint64_t, int64_t>> seen;
    for (const auto& [code, type] : settings.m_types) {
        for (const auto& source : type.m_sources) {
            std::error_code ec;
            fs::directory_iterator it(source->m_sourcePath, ec);
            if (ec) {
                // A folder that went away is reported once, not at every pass.
                if (!m_missingSources[source->m_sourcePath])
                    Log("The source folder " + source->m_sourcePath + " cannot be read: " + ec.message());
                m_missingSources[source->m_sourcePath] = true;
                continue;
            }
            m_missingSources.erase(source->m_sourcePath);
            std::vector<fs::path> files;
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                if (ec)
                    break;
                if (it->is_regular_file(ec))
                    files.push_back(it->path());
            }
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files) {
                const std::string path = file.string();
                std::error_code e1, e2;
                const uint64_t size = fs::file_size(file, e1);
                const auto written = fs::last_write_time(file, e2);
                if (e1 || e2)
                    continue;
                const int64_t stamp =
                    std::chrono::duration_cast<std::chrono::seconds>(written.time_since_epoch()).count();
                seen[path] = {size, stamp};
                auto previous = m_seen.find(path);
                if (previous == m_seen.end() || previous->second != std::make_pair(size, stamp))
                    continue; // new or still growing: wait for a pass that finds it unchanged
                for (const auto& job : source->m_jobs) {
                    const std::string key = job->m_name + "\n" + path;
                    if (m_state.m_times.count(key) || m_state.m_counts1.count(key))
                        continue;
                    const std::string folder =
                        job->m_useDefaultOutput ? source->m_defaultOutputPath : job->m_outputPath;
                    std::string name =
                        job->BuildFileName(job->m_imageTypeName, path, Now(), std::string(".img"));
                    TAutoImportRequest request;
                    request.receivedFile = path;
                    request.outputFile = name.empty() || folder.empty() ? std::string() : folder + "/" + name;
                    request.source = source.get();
                    request.job = job.get();
                    std::string error;
                    bool done = false;
                    if (request.outputFile.empty())
                        error = "no output file name could be made";
                    else if (!m_importer)
                        error = "no importer is set";
                    else
                        done = m_importer(request, &error);
                    m_status.m_source = source->m_name;
                    m_status.m_output = job->m_name;
                    m_status.m_satellite = job->m_satellite;
                    m_status.m_imageType = job->m_imageTypeName;
                    m_status.m_time = Now();
                    if (done) {
                        m_state.m_times[key] = stamp;
                        m_status.m_importStatus = "Imported " + file.filename().string();
                        Log("Imported " + path + " as " + request.outputFile);
                        ++made;
                    } else {
                        // A damaged file is skipped from now on, not retried at every pass.
                        m_state.m_counts1[key] = 1;
                        m_status.m_importStatus = "Failed " + file.filename().string();
                        Log("Could not import " + path + ": " + error);
                        RaiseAlarm("Could not import " + path + ": " + error, 1);
                    }
                }
            }
        }
    }
    m_seen = std::move(seen);
    return made;
}
