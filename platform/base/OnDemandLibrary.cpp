/*
 * Loads shared libraries with dlopen and fills one table of function pointers for each. The first
 * call of GeoTiff, Curl or GnuTls goes through Load, which runs Open and then the lambda that
 * looks up every name by way of Find and Symbol. Later calls only repeat that first outcome. A
 * table is handed out only when all its pointers were found, so callers need to test the table but
 * not its fields.
 */
#include "platform/base/OnDemandLibrary.h"

#include <dlfcn.h>

namespace plat {

// Runs inside Load's call_once, so the handle is set at most once. RTLD_NOW resolves the library's
// own undefined symbols here, so a broken dependency fails the load and not some later call.
// dlerror clears its message when read, hence the single call kept in a variable.
bool OnDemandLibrary::Open()
{
    // Local binding: the library's symbols serve only the pointers taken here. It stays
    // loaded for the program's life, as the pointers handed out must stay valid.
    m_handle = ::dlopen(m_soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* why = ::dlerror();
        m_error = "The library " + m_soname + " could not be loaded" + (why ? std::string(" - ") + why : "");
        return false;
    }
    return true;
}

// The lookups are chained with &&, so the first missing name ends them and m_error keeps that name
// for Load to report.
void* OnDemandLibrary::Symbol(const char* name)
{
    void* address = m_handle ? ::dlsym(m_handle, name) : nullptr;
    if (!address)
        m_error = "The library " + m_soname + " has no function " + name;
    return address;
}

} // namespace plat

// ------------------------------------------------------------------ the libraries
// Their sonames are those of the libraries the build found.

#include "platform/base/CurlLibrary.h"
#include "platform/base/GeoTiffLibrary.h"
#include "platform/base/TlsLibrary.h"

namespace plat {

const GeoTiffLibrary* GeoTiff(std::string* error)
{
    // Both statics live until the program ends, so the returned pointer stays good. Being static,
    // f can also be used by the lambda without a capture.
    static OnDemandLibrary library(ZELK_GEOTIFF_SONAME);
    static GeoTiffLibrary f{};
    const bool ok = library.Load(
        [](OnDemandLibrary& l) {
            // Find casts the address to the field's own type and cannot check it, so each field
            // must stand beside the name of the same function.
            return l.Find(f.XTIFFOpen, "XTIFFOpen") && l.Find(f.XTIFFClientOpen, "XTIFFClientOpen") &&
                   l.Find(f.XTIFFClose, "XTIFFClose") &&
                   l.Find(f.GTIFNew, "GTIFNew") && l.Find(f.GTIFFree, "GTIFFree") &&
                   l.Find(f.GTIFKeySet, "GTIFKeySet") && l.Find(f.GTIFKeyGet, "GTIFKeyGet") &&
                   l.Find(f.GTIFKeyInfo, "GTIFKeyInfo") && l.Find(f.GTIFWriteKeys, "GTIFWriteKeys");
        },
        error);
    // After a failed lookup f may be partly filled; null keeps callers away from it.
    return ok ? &f : nullptr;
}

const CurlLibrary* Curl(std::string* error)
{
    static OnDemandLibrary library(ZELK_CURL_SONAME);
    static CurlLibrary f{};
    const bool ok = library.Load(
        [](OnDemandLibrary& l) {
            // global_init is only looked up here; calling it before the first transfer is left to
            // the user of the table.
            return l.Find(f.global_init, "curl_global_init") && l.Find(f.easy_init, "curl_easy_init") &&
                   l.Find(f.easy_setopt, "curl_easy_setopt") && l.Find(f.easy_perform, "curl_easy_perform") &&
                   l.Find(f.easy_getinfo, "curl_easy_getinfo") &&
                   l.Find(f.easy_cleanup, "curl_easy_cleanup") &&
                   l.Find(f.easy_strerror, "curl_easy_strerror");
        },
        error);
    return ok ? &f : nullptr;
}

const TlsLibrary* GnuTls(std::string* error)
{
    static OnDemandLibrary library(ZELK_GNUTLS_SONAME);
    static TlsLibrary f{};
    const bool ok = library.Load(
        [](OnDemandLibrary& l) {
            // One missing function refuses the whole library, even to a caller that would not use
            // it. The field error_text holds gnutls_strerror.
            return l.Find(f.bye, "gnutls_bye") &&
                   l.Find(f.certificate_allocate_credentials, "gnutls_certificate_allocate_credentials") &&
                   l.Find(f.certificate_free_credentials, "gnutls_certificate_free_credentials") &&
                   l.Find(f.certificate_set_x509_system_trust, "gnutls_certificate_set_x509_system_trust") &&
                   l.Find(f.certificate_set_x509_trust_file, "gnutls_certificate_set_x509_trust_file") &&
                   l.Find(f.credentials_set, "gnutls_credentials_set") && l.Find(f.deinit, "gnutls_deinit") &&
                   l.Find(f.error_is_fatal, "gnutls_error_is_fatal") &&
                   l.Find(f.handshake, "gnutls_handshake") &&
                   l.Find(f.handshake_set_timeout, "gnutls_handshake_set_timeout") &&
                   l.Find(f.init, "gnutls_init") && l.Find(f.record_recv, "gnutls_record_recv") &&
                   l.Find(f.record_send, "gnutls_record_send") &&
                   l.Find(f.record_set_timeout, "gnutls_record_set_timeout") &&
                   l.Find(f.server_name_set, "gnutls_server_name_set") &&
                   l.Find(f.session_set_verify_cert, "gnutls_session_set_verify_cert") &&
                   l.Find(f.set_default_priority, "gnutls_set_default_priority") &&
                   l.Find(f.error_text, "gnutls_strerror") &&
                   l.Find(f.transport_set_int2, "gnutls_transport_set_int2");
        },
        error);
    return ok ? &f : nullptr;
}

} // namespace plat
