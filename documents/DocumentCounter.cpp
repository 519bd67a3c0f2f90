#include "documents/DocumentCounter.h"

#include <mutex>

namespace {
// Recursive: tidying up after the last document may itself end a document.
std::recursive_mutex g_lock;
IDocumentCounter* g_counter = nullptr;
} // namespace

void SetDocumentCounter(IDocumentCounter* counter)
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_counter = counter;
}

void NotifyDocumentCreated()
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (g_counter)
        g_counter->OnDocumentCreated();
}

void NotifyDocumentDestroyed()
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (g_counter)
        g_counter->OnDocumentDestroyed();
}
