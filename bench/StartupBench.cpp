// Start-up to a ready main window: the program (the steps of its main, with
// the splash's wait left out, in this program, which links what the program
// links) against a bare Qt main window (bench_StartupBareWindow, which links
// Qt Widgets only), each a process of its own started from this one, the two taken in turn, eleven runs each,
// medians. A process is ready once its main window has been shown and painted;
// it then prints the times of its steps, counted from the moment this process
// started it, and ends. Both run on the offscreen platform in a scratch home,
// so the user's settings are neither read nor changed; the program's first
// start (hives, presets, setup assistant) is made once before the timing.
// The breakdown says where the program's time goes: starting the process and
// loading its libraries (up to main), making the QApplication, registering
// document types and commands, each step of the program's own start, and
// showing the window.
#include "NumpyReference.h"
#include "StartupSteps.h"
#include "app/types/ProgramTypes.h"
#include "app/zelk/ProgramCommands.h"
#include "platform/gui/Dialog.h"
#include "shell/FirstRunDlg.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using startupbench::NowMs;
using startupbench::Steps;
using startupbench::WaitUntilShown;

constexpr int kRuns = 11;

// The program's main, as app/zelk/main.cpp does it, without the splash's wait.
int RunProgram(int argc, char** argv, double startMs, bool firstStart)
{
    Steps steps(startMs);
    steps.Mark("main");
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("Brellin Zelk");
    QApplication::setOrganizationName("Brellin");
    steps.Mark("qapplication");
    plat::SetMessageBoxHook(
        [](const std::string&, const std::string&, unsigned) { return int(plat::IDCANCEL); });
    RegisterProgramTypes();
    COstrelApp app;
    RegisterProgramCommands(app);
    steps.Mark("registered");
    app.m_splashDelayMs = 0;
    app.m_updateMimeDatabase = false;
    // The first start runs the assistant's initial choices, as it does on a
    // screenless platform, so that the timed starts are ordinary ones.
    if (!firstStart)
        app.m_setupAssistantRunner = [](CFirstRunDlg&) { return int(plat::IDCANCEL); };
    if (!app.InitInstance({})) {
        std::fprintf(stderr, "the program did not start: %s\n", app.GetStartFailure().c_str());
        return 1;
    }
    steps.Mark("initinstance");
    WaitUntilShown(*app.GetMainFrame());
    steps.Mark("ready");
    if (!firstStart)
        steps.Print();
    return app.ExitInstance();
}

// The parent's side: runs a child and answers its steps (empty when it failed).
std::map<std::string, double> RunChild(const std::string& program, const char* mode)
{
    int out[2];
    if (pipe(out) != 0)
        return {};
    const double start = NowMs();
    const std::string startText = std::to_string(start);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(program.c_str(), program.c_str(), mode, startText.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::map<std::string, double> steps;
    FILE* in = fdopen(out[0], "r");
    char name[64];
    double ms = 0;
    while (in && std::fscanf(in, "%63s", name) == 1 && std::strcmp(name, "end") != 0 &&
           std::fscanf(in, "%lf", &ms) == 1)
        steps[name] = ms;
    if (in)
        std::fclose(in);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        steps.clear();
    else
        steps["cpu"] = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return steps;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3) {
        const double start = std::atof(argv[2]);
        if (std::strcmp(argv[1], "program") == 0 || std::strcmp(argv[1], "first") == 0)
            return RunProgram(argc, argv, start, std::strcmp(argv[1], "first") == 0);
        return 2;
    }
    const auto home =
        std::filesystem::temp_directory_path() / ("zelk-startup-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(home);
    for (const char* sub : {"config", "data", "runtime", "documents"})
        std::filesystem::create_directories(home / sub);
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return 1;
    self[length] = 0;

    int rc = 0;
    // The first start is made before the timing; its steps are not counted.
    const std::string bareProgram = std::filesystem::path(self).parent_path() / "bench_StartupBareWindow";
    RunChild(self, "first");
    std::map<std::string, std::vector<double>> program, bare;
    for (int run = 0; run < kRuns && rc == 0; ++run) {
        const auto a = RunChild(self, "program");
        const auto b = RunChild(bareProgram, "bare");
        if (!a.count("ready") || !b.count("ready")) {
            std::fprintf(stderr, "a start failed\n");
            rc = 1;
            break;
        }
        for (const auto& [name, ms] : a)
            program[name].push_back(ms);
        for (const auto& [name, ms] : b)
            bare[name].push_back(ms);
    }
    std::filesystem::remove_all(home);
    if (rc != 0)
        return rc;

    const double programReady = benchref::Median(program["ready"]), bareReady = benchref::Median(bare["ready"]);
    std::printf("start-up to a ready main window, medians of %d runs taken in turn:\n", kRuns);
    std::printf(
        "  the program %.1f ms, a bare Qt main window %.1f ms: %.1f ms more (goal: at most 50 ms more)\n",
        programReady, bareReady, programReady - bareReady);
    std::printf("where the program's time goes (median of each step's own time):\n");
    const char* const order[] = {"main", "qapplication", "registered", "initinstance", "ready"};
    const char* const what[] = {"process start and library loading, up to main", "QApplication",
                                "document types and commands registered",
                                "the program's own start (InitInstance)", "main window shown and painted"};
    for (size_t i = 0; i < std::size(order); ++i) {
        std::vector<double> own;
        for (int run = 0; run < kRuns; ++run)
            own.push_back(program[order[i]][size_t(run)] - (i ? program[order[i - 1]][size_t(run)] : 0.0));
        std::printf("  %-48s %7.1f ms\n", what[i], benchref::Median(own));
    }
    std::printf("the bare window: up to main %.1f ms, QApplication %.1f ms, ready %.1f ms\n",
                benchref::Median(bare["main"]), benchref::Median(bare["qapplication"]), bareReady);
    // The machine is shared: what each process used of the processors, beside the wall times.
    std::printf("CPU time of a whole run (user and system, to its exit): the program %.1f ms, the bare window %.1f ms\n",
                benchref::Median(program["cpu"]), benchref::Median(bare["cpu"]));
    std::printf("load %s\n", benchref::LoadAverages().c_str());
    return 0;
}
