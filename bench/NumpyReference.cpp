#include "NumpyReference.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
    std::printf("%s: ours %.1f ms, %s %.1f ms, ours is %.2f times as fast (goal: at least 1)\n", what.c_str(),
                oursSeconds * 1e3, reference.c_str(), referenceSeconds * 1e3, referenceSeconds / oursSeconds);
    std::fflush(stdout);
}

} // namespace benchref
