#include "platform/gui/Display.h"

#include <QMessageLogContext>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <utility>
#include <vector>

namespace plat {

namespace {

const char* Set(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};

// Only one application object is made at a time, on the main thread.
std::string g_program;
std::vector<HeldMessage> g_held;

// What the program was given to show its windows on, as the user set it.
std::string DisplayGiven()
{
    std::string given;
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"})
        if (const char* value = Set(name))
            given += std::string(given.empty() ? "" : ", ") + name + "=" + value;
    return given;
}

// The platform plugins say why they could not connect; the plugin loader's own lines
// ("could not load the plugin even though it was found") only say that they failed.
std::string Reason()
{
    std::string why, loader;
    for (const HeldMessage& m : g_held) {
        if (m.category.rfind("qt.qpa", 0) != 0)
            continue;
        std::string& into = m.category == "qt.qpa.plugin" ? loader : why;
        into += std::string(into.empty() ? "" : "; ") + m.text.trimmed().toStdString();
    }
    return why.empty() ? loader : why;
}

void Hold(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtFatalMsg) {
        g_held.push_back({type, context.category ? context.category : "", text});
        return;
    }
    // Qt's fatal message here is its advice to reinstall, which would mislead: the program is
    // whole, the display is not there. Nothing of the half-made application may run after this.
    std::fflush(stdout);
    const std::string why = Reason();
    std::fprintf(stderr,
                 "%s cannot open the display it was given (%s)%s%s.\n"
                 "Check that its server runs and lets this user in, or start the program from a "
                 "desktop session.\n",
                 g_program.c_str(), DisplayGiven().c_str(), why.empty() ? "" : ": ", why.c_str());
    std::fflush(stderr);
    ::_exit(1);
}

} // namespace

bool HasDisplay()
{
    return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
}

bool CheckDisplay(const std::string& programName, const std::string& version)
{
    if (HasDisplay())
        return true;
    std::fprintf(stderr,
                 "%s %s needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
                 "Start it from a desktop session, or from a remote one with X forwarding (ssh -X).\n",
                 programName.c_str(), version.c_str());
    return false;
}

DisplayOpening::DisplayOpening(const std::string& programName, const std::string& version)
{
    g_program = programName + " " + version;
    g_held.clear();
    m_previous = qInstallMessageHandler(Hold);
}

DisplayOpening::~DisplayOpening()
{
    qInstallMessageHandler(m_previous);
    std::vector<HeldMessage> held = std::move(g_held);
    g_held.clear();
    for (const HeldMessage& m : held) {
        const QMessageLogContext context(nullptr, 0, nullptr, m.category.c_str());
        if (m_previous)
            m_previous(m.type, context, m.text);
        else
            std::fprintf(stderr, "%s: %s\n", m.category.c_str(), qPrintable(m.text));
    }
}

} // namespace plat
