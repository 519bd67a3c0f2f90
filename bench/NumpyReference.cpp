#include "NumpyReference.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace benchref {

namespace {

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

int CompareThenRun(int argc, char** argv, bool (*compare)())
{
    if (!compare())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

std::string ScratchFolder(const std::string& name)
{
    const auto folder = std::filesystem::temp_directory_path() / ("zelk-bench-" + name);
    std::filesystem::create_directories(folder);
    return folder.string();
}

std::optional<std::string> RunPython(const std::string& script, const std::vector<std::string>& args)
{
    const std::string path = ScratchFolder("python") + "/script-" + std::to_string(getpid()) + ".py";
    {
        std::ofstream out(path);
        out << script;
        if (!out)
            return std::nullopt;
    }
    std::string command = "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 " + Quote(path);
    for (const auto& a : args)
        command += " " + Quote(a);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string output;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    const int status = pclose(pipe);
    std::filesystem::remove(path);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

PythonSession::PythonSession(const std::string& script, const std::vector<std::string>& args)
{
    const std::string path = ScratchFolder("python") + "/session-" + std::to_string(getpid()) + "-" +
                             std::to_string(reinterpret_cast<uintptr_t>(this)) + ".py";
    {
        std::ofstream out(path);
        out << script;
        if (!out)
            return;
    }
    int in[2], out[2];
    if (pipe(in) != 0)
        return;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    std::vector<std::string> words = {
        "/usr/bin/env", "-u", "OPENBLAS_CORETYPE", "-u", "OPENBLAS_L2_SIZE", "/usr/bin/python3", "-u", path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return;
    }
    m_pid = pid;
    m_toChild = in[1];
    m_fromChild = fdopen(out[0], "r");
    // The script is read at start; the file is not needed once the interpreter has it, but it may
    // not have it yet: it goes when the session ends.
    m_script = path;
}

PythonSession::~PythonSession()
{
    if (m_toChild >= 0)
        close(m_toChild);
    if (m_fromChild)
        std::fclose(m_fromChild);
    if (m_pid > 0) {
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    if (!m_script.empty())
        std::filesystem::remove(m_script);
}

std::optional<std::string> PythonSession::Ask(const std::string& request)
{
    if (m_pid <= 0 || !m_fromChild)
        return std::nullopt;
    const std::string line = request + "\n";
    std::signal(SIGPIPE, SIG_IGN);
    if (write(m_toChild, line.data(), line.size()) != ssize_t(line.size()))
        return std::nullopt;
    std::string answer;
    int c;
    while ((c = std::fgetc(m_fromChild)) != EOF && c != '\n')
        answer.push_back(char(c));
    if (c == EOF)
        return std::nullopt;
    return answer;
}

bool AlternatedMedians(int runs, const std::function<void()>& ours, const std::function<double()>& reference,
                       double* oursSeconds, double* referenceSeconds)
{
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ours();
        a.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        const double theirs = reference();
        if (!(theirs >= 0))
            return false;
        b.push_back(theirs);
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    *oursSeconds = a[a.size() / 2];
    *referenceSeconds = b[b.size() / 2];
    return true;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double ProcessCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

std::string LoadAverages()
{
    std::ifstream file("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    if (!(file >> one >> five >> fifteen))
        return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %.1f %.1f", one, five, fifteen);
    return text;
}

double MedianSeconds(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void PrintRatio(const std::string& what, double oursSeconds, const std::string& reference,
                double referenceSeconds)
{
    // A label that names its own goal keeps it; the others are judged against parity.
    const char* goal = what.find("(goal") == std::string::npos ? " (goal: at least 1)" : "";
    std::printf("%s: ours %.1f ms, %s %.1f ms, ours is %.2f times as fast%s\n", what.c_str(), oursSeconds * 1e3,
                reference.c_str(), referenceSeconds * 1e3, referenceSeconds / oursSeconds, goal);
    std::fflush(stdout);
}

} // namespace benchref
