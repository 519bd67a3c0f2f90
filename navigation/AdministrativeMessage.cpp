#include "navigation/AdministrativeMessage.h"

#include <atomic>

namespace {
// Registered once at start-up, read by navigations set up on worker threads.
std::atomic<AdministrativeMessageReader> g_reader{nullptr};
} // namespace

void RegisterAdministrativeMessageReader(AdministrativeMessageReader reader)
{
    g_reader.store(reader);
}

std::unique_ptr<IAdministrativeMessage> ReadAdministrativeMessage(const std::string& path)
{
    const AdministrativeMessageReader reader = g_reader.load();
    return reader ? reader(path) : nullptr;
}
