/*
 * Keeps one download source as settings that can be copied, stored in the registry and fetched
 * into a folder. Reading and writing pass the opened key on to the base class, so both layers use
 * the same key. A fetch checks the file name and address first, then writes to a temporary file
 * that takes the target's place only on commit. The downloaded flag is copied with the object but
 * is not stored in the registry.
 */
#include "navigation/PredDataFile.h"

#include "core/Path.h"
#include "core/Registry.h"
#include "platform/base/File.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/Internet.h"

CPredDataFile::CPredDataFile()
{
    Reset(false);
}

CPredDataFile::CPredDataFile(bool enabled, const std::string& url, const std::string& fileName)
{
    Reset(false);
    m_enabled = enabled;
    m_url = url;
    m_fileName = fileName;
}

CPredDataFile::CPredDataFile(const CPredDataFile& other) : CSettings(other)
{
    Assign(other);
}

// With withSettings false the base class's settings stay as they are, which lets the constructors
// and ReadRegistry clear only this class's own values.
void CPredDataFile::Reset(bool withSettings)
{
    if (withSettings)
        CSettings::Reset(true);
    m_enabled = false;
    m_url.clear();
    m_fileName.clear();
    m_downloaded = false;
}

void CPredDataFile::Assign(const CPredDataFile& o)
{
    if (&o == this)
        return;
    CSettings::CopyFrom(o);
    m_enabled = o.m_enabled;
    m_url = o.m_url;
    m_fileName = o.m_fileName;
    m_downloaded = o.m_downloaded;
}

// Settings of another type can supply only the base part; the source's own values then stay
// unchanged.
CSettings& CPredDataFile::CopyFrom(const CSettings& other)
{
    if (const auto* o = dynamic_cast<const CPredDataFile*>(&other))
        Assign(*o);
    else
        CSettings::CopyFrom(other);
    return *this;
}

bool CPredDataFile::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    // A key that does not open leaves the object untouched, because the reset comes only after
    // this test.
    if (!key)
        return false;
    if (reset)
        Reset(false);
    CSettings::ReadRegistry(root, keyPath, reset, key);
    // The current members are handed over as the defaults: the cleared values after a reset, the
    // object's present ones without it.
    uint32_t enabled = m_enabled;
    ReadRegistryDword(&key, "Enabled", &enabled, enabled);
    m_enabled = enabled != 0;
    ReadRegistryString(&key, "URL", &m_url, m_url);
    ReadRegistryString(&key, "File name", &m_fileName, m_fileName);
    CloseKey(key, openKey);
    return true;
}

bool CPredDataFile::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    // The source's values change together or not at all.
    return WriteInTransaction(root, keyPath, openKey, [&](HKEY* key) {
        const bool base = CSettings::WriteRegistry(root, keyPath, *key);
        const uint32_t enabled = m_enabled ? 1 : 0;
        return base && WriteRegistryDword(key, "Enabled", &enabled) == 0 &&
               WriteRegistryString(key, "URL", &m_url) == 0 &&
               WriteRegistryString(key, "File name", &m_fileName) == 0;
    });
}

// Two dots are refused anywhere, so "a..b" fails as well as "../a", while "weather.txt" passes.
bool CPredDataFile::IsPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool CPredDataFile::Download(plat::InternetSession* session, const std::string& folder, std::string* error)
{
    // Cleared before any check, so each early return leaves the flag false even if an earlier
    // fetch succeeded.
    m_downloaded = false;
    auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!session)
        return fail("No internet session");
    // The registry's name decides where the file lands: it must not reach out of the folder.
    if (!IsPlainFileName(m_fileName))
        return fail("The prediction data file name \"" + m_fileName + "\" is not a plain file name");
    std::string path;
    if (!ComposePath(folder, m_fileName, &path))
        return fail("The folder " + folder + " cannot be used");
    if (!plat::InternetSession::IsFetchableAddress(m_url))
        return fail("Only http, https and ftp addresses are fetched: " + m_url);

    plat::FileReplacement replacement;
    std::string why;
    if (!replacement.Begin(path, &why))
        return fail(why);
    bool written = true;
    try {
        plat::File file;
        if (!file.Open(replacement.GetTempPath(), plat::File::modeWrite | plat::File::modeCreate))
            return fail("Cannot write " + replacement.GetTempPath());
        const bool fetched = session->Fetch(
            m_url,
            [&](const char* data, size_t size) {
                // A failed write surfaces as a FileException, caught below, so it is reported
                // through error like the other failures.
                file.Write(data, size);
                return true;
            },
            &why);
        file.Close();
        if (!fetched)
            return fail(why);
    } catch (const plat::FileException& e) {
        written = false;
        why = e.what();
    }
    // Commit is reached only after a complete fetch and a closed file; every earlier return leaves
    // the replacement uncommitted.
    if (!written || !replacement.Commit(&why))
        return fail(why);
    m_downloaded = true;
    return true;
}
