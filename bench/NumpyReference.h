#pragma once
// The reference side of the benchmarks: numpy timed on the same input in a Python subprocess of
// the same run, so that the ratio printed compares like with like on a machine whose load varies.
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

// A folder for the benchmark's inputs under the temporary folder.
std::string ScratchFolder(const std::string& name);

} // namespace benchref
