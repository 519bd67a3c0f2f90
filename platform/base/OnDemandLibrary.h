#pragma once
// A system library opened the first time a caller needs it instead of when
// the program starts: libraries that only a few commands use (GeoTIFF keys,
// file transfers, mail over TLS) drag dozens of their own dependencies in,
// and loading those before main was most of the program's start-up.
#include <mutex>
#include <string>

namespace plat {

class OnDemandLibrary {
public:
    // soname: the name the dynamic loader knows the library by ("libfoo.so.5").
    explicit OnDemandLibrary(const char* soname) : m_soname(soname) {}
    OnDemandLibrary(const OnDemandLibrary&) = delete;
    OnDemandLibrary& operator=(const OnDemandLibrary&) = delete;

    // Opens the library once and binds every function through bind(*this),
    // which answers false when one is missing; later calls answer the first
    // outcome. False with the reason when the library or a function is missing.
    template <typename Bind> bool Load(Bind&& bind, std::string* error)
    {
        std::call_once(m_once, [&] {
            m_ok = Open() && bind(*this);
            if (!m_ok && m_error.empty())
                m_error = "A function of " + m_soname + " is missing";
        });
        if (!m_ok && error)
            *error = m_error;
        return m_ok;
    }

    // Sets `out` to the named function; false when the library lacks it.
    template <typename F> bool Find(F*& out, const char* name)
    {
        out = reinterpret_cast<F*>(Symbol(name));
        return out != nullptr;
    }

    const std::string& GetName() const { return m_soname; }

private:
    bool Open();
    void* Symbol(const char* name);

    std::string m_soname;
    std::once_flag m_once;
    void* m_handle = nullptr;
    bool m_ok = false;
    std::string m_error;
};

} // namespace plat
