/*
 * Gathers the GnuTLS functions used for TLS sessions into one table of typed pointers. The types
 * come from the GnuTLS headers through decltype, which needs no symbol at link time, so a changed
 * signature shows up when compiling. Callers get the table from GnuTls, check it for null and make
 * their calls through it.
 */
#pragma once
// GnuTLS, opened on first use (see OnDemandLibrary.h).
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <string>

namespace plat {

struct TlsLibrary {
    decltype(&::gnutls_bye) bye;
    decltype(&::gnutls_certificate_allocate_credentials) certificate_allocate_credentials;
    decltype(&::gnutls_certificate_free_credentials) certificate_free_credentials;
    decltype(&::gnutls_certificate_set_x509_system_trust) certificate_set_x509_system_trust;
    decltype(&::gnutls_certificate_set_x509_trust_file) certificate_set_x509_trust_file;
    // GnuTLS keeps only a pointer to the credentials, so they must outlive the session: deinit
    // first, then free them.
    decltype(&::gnutls_credentials_set) credentials_set;
    decltype(&::gnutls_deinit) deinit;
    decltype(&::gnutls_error_is_fatal) error_is_fatal;
    decltype(&::gnutls_handshake) handshake;
    decltype(&::gnutls_handshake_set_timeout) handshake_set_timeout;
    decltype(&::gnutls_init) init;
    decltype(&::gnutls_record_recv) record_recv;
    decltype(&::gnutls_record_send) record_send;
    decltype(&::gnutls_record_set_timeout) record_set_timeout;
    decltype(&::gnutls_server_name_set) server_name_set;
    decltype(&::gnutls_session_set_verify_cert) session_set_verify_cert;
    decltype(&::gnutls_set_default_priority) set_default_priority;
    // The one field not named after its function without the prefix.
    decltype(&::gnutls_strerror) error_text;
    decltype(&::gnutls_transport_set_int2) transport_set_int2;
};

// The table, or null with the reason when the library cannot be loaded.
const TlsLibrary* GnuTls(std::string* error = nullptr);

} // namespace plat
