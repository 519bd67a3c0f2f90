#include "platform/base/OnDemandLibrary.h"

#include "platform/base/CurlLibrary.h"
#include "platform/base/GeoTiffLibrary.h"
#include "platform/base/TlsLibrary.h"

#include <gtest/gtest.h>
#include <link.h>
#include <string>

namespace {

// Whether a library whose file name starts with the prefix is mapped in this process.
bool IsLoaded(const std::string& prefix)
{
    struct Search {
        const std::string* prefix;
        bool found;
    } search{&prefix, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const std::string path = info->dlpi_name ? info->dlpi_name : "";
            const std::string name =
                path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
            s->found = s->found || name.rfind(*s->prefix, 0) == 0;
            return 0;
        },
        &search);
    return search.found;
}

} // namespace

// The libraries that only some commands need are not loaded with the program: each is loaded,
// with every function the program calls, the first time one is asked for.
TEST(OnDemandLibrary, LoadedOnFirstUseOnly)
{
    for (const char* prefix : {"libgeotiff.", "libproj.", "libcurl", "libgnutls."})
        EXPECT_FALSE(IsLoaded(prefix)) << prefix << " was loaded with the program";

    const plat::GeoTiffLibrary* geotiff = plat::GeoTiff();
    ASSERT_TRUE(geotiff);
    EXPECT_TRUE(geotiff->XTIFFOpen && geotiff->GTIFKeySet && geotiff->GTIFWriteKeys);
    EXPECT_TRUE(IsLoaded("libgeotiff."));
    EXPECT_EQ(plat::GeoTiff(), geotiff);

    const plat::CurlLibrary* curl = plat::Curl();
    ASSERT_TRUE(curl);
    EXPECT_TRUE(curl->easy_init && curl->easy_setopt && curl->easy_strerror);
    EXPECT_STREQ(curl->easy_strerror(CURLE_OK), "No error");

    const plat::TlsLibrary* tls = plat::GnuTls();
    ASSERT_TRUE(tls);
    EXPECT_TRUE(tls->init && tls->handshake && tls->transport_set_int2);
    EXPECT_TRUE(IsLoaded("libgnutls."));
}

TEST(OnDemandLibrary, MissingLibraryOrFunctionIsRefusedWithTheReason)
{
    plat::OnDemandLibrary absent("libzelk-no-such-library.so.7");
    std::string why;
    EXPECT_FALSE(absent.Load([](plat::OnDemandLibrary&) { return true; }, &why));
    EXPECT_NE(why.find("libzelk-no-such-library.so.7"), std::string::npos) << why;
    // The outcome is kept: a second call answers the same without trying again.
    why.clear();
    EXPECT_FALSE(absent.Load([](plat::OnDemandLibrary&) { return true; }, &why));
    EXPECT_NE(why.find("could not be loaded"), std::string::npos) << why;

    plat::OnDemandLibrary c("libc.so.6");
    void (*missing)() = nullptr;
    why.clear();
    EXPECT_FALSE(
        c.Load([&](plat::OnDemandLibrary& l) { return l.Find(missing, "zelk_no_such_function"); }, &why));
    EXPECT_NE(why.find("zelk_no_such_function"), std::string::npos) << why;
}
