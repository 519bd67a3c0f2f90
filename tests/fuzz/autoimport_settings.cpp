// The auto-importer's stored configuration and remembered state.
#include "FuzzUtil.h"
#include "automation/AutoImporter.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes the same input twice, each time from its own stream starting at the first byte: round 0
// as import settings, round 1 as importer state. An ArchiveException ends only the round that
// raised it, so input refused as settings is still tried as state.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (int which = 0; which < 2; ++which) {
        plat::MemoryStream stream(std::vector<uint8_t>(data, data + size));
        plat::Archive ar(stream, plat::Archive::load);
        try {
            if (which == 0) {
                CAutoImportSettings settings;
                settings.Serialize(ar);
                CAutoImportSettings copy;
                copy.CopyFrom(settings);
                // The walk goes over the copy, not the loaded object, so what CopyFrom carried
                // over gets used.
                for (auto& [code, type] : copy.m_types)
                    for (auto& source : type.m_sources)
                        for (auto& job : source->m_jobs)
                            job->BuildFileName("t", source->m_sourcePath, 0, ".img");
            } else {
                CAutoImporterState state;
                state.Serialize(ar);
            }
        } catch (const plat::ArchiveException&) {
        }
    }
    return 0;
}
