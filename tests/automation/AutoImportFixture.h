#pragma once
// What the auto-importer's tests and benchmark share: a configuration of one
// HRPT source with one output, and a logger writing into a folder that keeps
// the alarms it raises.
#include "automation/AutoImporter.h"
#include "automation/Logger.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace autoimporttest {

// The output names its images after the received file, without satellite or
// time, and takes every recording, old or new.
inline CAutoImportSettings OneOutput(const std::string& in, const std::string& out, int workers,
                                     const std::string& outputName = "HRPT")
{
    CAutoImportSettings settings;
    settings.m_workers = workers;
    CAutoImportType& type = settings.m_types[1];
    type.m_code = 1;
    auto source = std::make_unique<CAutoImportSource>();
    source->m_name = "Dish";
    source->m_sourcePath = in;
    source->m_defaultOutputPath = out;
    auto job = std::make_unique<CAutoImportJob>();
    job->m_name = outputName;
    job->m_fileNameKind = CAutoImportJob::nameOriginal;
    job->m_addSatellite = false;
    job->m_addDateTime = false;
    job->m_onlyNewData = false;
    source->m_jobs.push_back(std::move(job));
    type.m_sources.push_back(std::move(source));
    return settings;
}

inline CAutoImportJob& FirstOutput(CAutoImportSettings& settings)
{
    return *settings.m_types.at(1).m_sources.at(0)->m_jobs.at(0);
}

// A logger whose lines go to <folder>/<name>.log and whose alarms are kept.
class CAlarmLogger {
public:
    CAlarmLogger(const std::string& folder, const std::string& name) : m_name(name)
    {
        m_archive.m_path = folder;
        CLogger::TSettings s;
        s.archive = &m_archive;
        s.loggingEnabled = &m_on;
        s.name = &m_name;
        m_logger.SetSettings(s);
        m_logger.SetAlarmWindow([this](const CLoggerAlarm& alarm) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_alarms.push_back(alarm);
            return true;
        });
    }
    CLogger* Get() { return &m_logger; }
    std::vector<CLoggerAlarm> Alarms()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_alarms;
    }
    std::string LogPath() const { return m_archive.m_path + "/" + m_name + ".log"; }

private:
    CDatedArchive m_archive;
    bool m_on = true;
    std::string m_name;
    CLogger m_logger;
    std::mutex m_lock;
    std::vector<CLoggerAlarm> m_alarms;
};

} // namespace autoimporttest
