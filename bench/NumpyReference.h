#pragma once
// The reference side of the benchmarks: numpy timed on the same input in a Python subprocess of
// the same run, so that the ratio printed compares like with like on a machine whose load varies.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace benchref {

// Runs Debian's python3 (which has numpy) on the script with the arguments; its standard output,
// or nothing when it fails (its messages go to standard error). The OpenBLAS core-type overrides
// of this machine are dropped for the child: they slow a current numpy.
std::optional<std::string> RunPython(const std::string& script, const std::vector<std::string>& args);

// The median of runs timings of work, in seconds.
double MedianSeconds(int runs, const std::function<void()>& work);

// One line: both times and how many times faster ours is (the goal is at least 1).
void PrintRatio(const std::string& what, double oursSeconds, const std::string& reference,
                double referenceSeconds);

// The main program of a benchmark: compare (which checks the results against the reference and
// prints the side-by-side times) first, the registered benchmarks only when it succeeded.
int CompareThenRun(int argc, char** argv, bool (*compare)());

// A Python process that stays up through the run, so that its timings can be taken in turn with
// ours (A B A B ...) rather than all of one side first: a load that comes and goes on the machine
// then weighs on both sides alike. The script reads one request a line from its standard input
// and answers each with one line (its own timing, or a result to check).
class PythonSession {
public:
    PythonSession(const std::string& script, const std::vector<std::string>& args);
    ~PythonSession();
    PythonSession(const PythonSession&) = delete;
    PythonSession& operator=(const PythonSession&) = delete;
    bool IsRunning() const { return m_pid > 0; }
    // The answer line without its line end; nothing when the process has gone.
    std::optional<std::string> Ask(const std::string& request);

private:
    int m_pid = -1;
    int m_toChild = -1;
    FILE* m_fromChild = nullptr;
    std::string m_script;
};

// Runs ours and the reference in turn, runs times each; answers the medians in seconds. reference
// answers its own timing of one run (negative: it failed, and so does this, answering false).
bool AlternatedMedians(int runs, const std::function<void()>& ours, const std::function<double()>& reference,
                       double* oursSeconds, double* referenceSeconds);

// The CPU time of this process so far (every thread), in seconds.
double ProcessCpuSeconds();

// The middle value of a set of timings (the upper of the two middle ones); 0 for none.
double Median(std::vector<double> values);

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them, for
// printing beside a figure: on a loaded machine a wall time says little alone.
std::string LoadAverages();

// A folder for the benchmark's inputs under the temporary folder.
std::string ScratchFolder(const std::string& name);

} // namespace benchref
