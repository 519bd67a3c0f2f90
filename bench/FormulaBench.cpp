// Evaluating an NDVI-like formula and a split-window SST formula for every
// point of a 20000 x 20000 image with 1 and 4 workers, next to the same
// arithmetic written in C++ directly in the same run. Each worker has its own
// copy of the formula, parsed by that worker, as the palette processors do;
// the points' calibrated values are made from their column and row, so the
// run measures the evaluation, not reading tiles. The formula runs a row
// piece at a time, as the palette workers run it. ZELK_FORMULA_BENCH_SIZE
// sets a smaller side for a quick look. The ratios the goals ask for are
// printed first, from runs of the three taken in turn.
#include "NumpyReference.h"
#include "documents/ImageCharacteristics.h"
#include "processing/Formula.h"
#include "processing/PixelInfo.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

int Side()
{
    const char* s = std::getenv("ZELK_FORMULA_BENCH_SIZE");
    const int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 20000;
}

const char* const kNdvi = "result=(calib(2)-calib(1))/(calib(2)+calib(1))";
const char* const kSst = "t4=calib(4)\nt5=calib(5)\nresult=1.01*t4+2.5*(t4-t5)+0.5*(t4-t5)*(t4-t5)-0.3";

double DirectNdvi(double c1, double c2)
{
    return (c2 - c1) / (c2 + c1);
}

double DirectSst(double t4, double t5)
{
    return 1.01 * t4 + 2.5 * (t4 - t5) + 0.5 * (t4 - t5) * (t4 - t5) - 0.3;
}

void FillPoint(TPixelInfo& p, int x, int y, bool sst)
{
    const double a = (x % 997) * 0.05 + 1.0, b = (y % 991) * 0.04 + 2.0;
    if (sst) {
        p.Calibrated[0] = 10.0 + a * 0.1; // channel 4
        p.Calibrated[1] = 9.0 + b * 0.1;  // channel 5
    } else {
        p.Calibrated[0] = a; // channel 1
        p.Calibrated[1] = b; // channel 2
    }
}

CImageCharacteristics Characteristics(bool sst)
{
    CImageCharacteristics ch;
    ch.Calibrated = 1;
    for (int k = 0; k < 2; ++k) {
        TPlaneCharacteristics plane;
        plane.Plane = k;
        plane.Channel = (sst ? 4 : 1) + k;
        ch.SetPlane(k, &plane);
    }
    return ch;
}

// Sum of all values over rows first..side step by step; false on an
// evaluation error. Both sides fill the same points a row piece at a time,
// as a palette worker does from a tile row, then compute from them.
bool RunRows(bool sst, bool direct, int side, int first, int step, double* sum)
{
    constexpr int kPiece = 256;
    CImageCharacteristics ch = Characteristics(sst);
    CFormula f;
    f.SetImageCharacteristics(&ch);
    if (!direct && !f.Parse(sst ? kSst : kNdvi))
        return false;
    std::vector<TPixelInfo> points(kPiece);
    for (TPixelInfo& p : points) {
        for (int k = 0; k < 2; ++k) {
            p.PlaneValid[k] = 1;
            p.PlaneValue[k] = 100;
            p.RawValid[k] = 1;
            p.CalibratedValid[k] = 1;
        }
    }
    std::vector<double> values(kPiece);
    std::vector<int> codes(kPiece);
    double s = 0.0;
    for (int y = first; y < side; y += step) {
        for (int x0 = 0; x0 < side; x0 += kPiece) {
            const int n = std::min(kPiece, side - x0);
            for (int i = 0; i < n; ++i)
                FillPoint(points[i], x0 + i, y, sst);
            if (direct) {
                for (int i = 0; i < n; ++i) {
                    const TPixelInfo& p = points[i];
                    values[i] = sst ? DirectSst(p.Calibrated[0], p.Calibrated[1])
                                    : DirectNdvi(p.Calibrated[0], p.Calibrated[1]);
                }
            } else if (f.EvaluatePoints(points.data(), n, values.data(), codes.data()) != n) {
                return false;
            }
            for (int i = 0; i < n; ++i)
                s += values[i];
        }
    }
    *sum = s;
    return true;
}

// Answers the wall time; cpu, when given, takes the CPU time of all threads.
double Run(bool sst, bool direct, int workers, double* total, double* cpu = nullptr)
{
    const int side = Side();
    std::vector<double> sums(workers, 0.0);
    std::vector<char> ok(workers, 0);
    const double cpu0 = benchref::ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] { ok[w] = RunRows(sst, direct, side, w, workers, &sums[w]); });
    for (auto& t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (cpu)
        *cpu = benchref::ProcessCpuSeconds() - cpu0;
    *total = 0.0;
    for (int w = 0; w < workers; ++w) {
        if (!ok[w])
            return -1.0;
        *total += sums[w];
    }
    return seconds;
}

// The formula must give what the direct arithmetic gives before either is timed.
bool ResultsAgree(bool sst)
{
    CImageCharacteristics ch = Characteristics(sst);
    CFormula f;
    f.SetImageCharacteristics(&ch);
    if (!f.Parse(sst ? kSst : kNdvi))
        return false;
    TPixelInfo p;
    for (int k = 0; k < 2; ++k) {
        p.PlaneValid[k] = 1;
        p.PlaneValue[k] = 100;
        p.RawValid[k] = 1;
        p.CalibratedValid[k] = 1;
    }
    for (int y = 0; y < 3000; y += 123)
        for (int x = 0; x < 3000; x += 71) {
            FillPoint(p, x, y, sst);
            double value = 0.0;
            if (!f.Evaluate(&p, &value))
                return false;
            const double want = sst ? DirectSst(p.Calibrated[0], p.Calibrated[1])
                                    : DirectNdvi(p.Calibrated[0], p.Calibrated[1]);
            if (std::fabs(value - want) > 1e-9 * std::max(1.0, std::fabs(want)))
                return false;
        }
    double a = 0.0, b = 0.0;
    // Row pieces of the timed loop, on a small side, against the direct sums.
    return RunRows(sst, false, 600, 0, 1, &a) && RunRows(sst, true, 600, 0, 1, &b) &&
           std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
}

void BM_Formula(benchmark::State& state, bool sst, bool direct, int workers)
{
    double total = 0.0, seconds = 0.0;
    for (auto _ : state) {
        seconds = Run(sst, direct, workers, &total);
        if (seconds < 0) {
            state.SkipWithError("evaluation failed");
            return;
        }
        state.SetIterationTime(seconds);
        benchmark::DoNotOptimize(total);
    }
    state.counters["Mpx/s"] = double(Side()) * Side() / seconds / 1e6;
}

void Register()
{
    for (bool sst : {false, true}) {
        const std::string kind = sst ? "SST" : "NDVI";
        benchmark::RegisterBenchmark((kind + "/Direct/1").c_str(), BM_Formula, sst, true, 1)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        for (int workers : {1, 4})
            benchmark::RegisterBenchmark((kind + "/Formula/" + std::to_string(workers)).c_str(), BM_Formula,
                                         sst, false, workers)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    }
}

// The goals' ratios: the direct arithmetic, the formula on one worker and on
// four, in turn, five rounds; medians. False when an evaluation fails.
bool CompareInTurn(bool sst)
{
    std::vector<double> direct, one, four, oneCpu, fourCpu, fourCores;
    double total = 0.0, cpu = 0.0;
    for (int round = 0; round < 5; ++round) {
        direct.push_back(Run(sst, true, 1, &total));
        one.push_back(Run(sst, false, 1, &total, &cpu));
        oneCpu.push_back(cpu);
        four.push_back(Run(sst, false, 4, &total, &cpu));
        fourCpu.push_back(cpu);
        fourCores.push_back(cpu / four.back());
        if (direct.back() < 0 || one.back() < 0 || four.back() < 0)
            return false;
    }
    for (auto* times : {&direct, &one, &four, &oneCpu, &fourCpu, &fourCores})
        std::sort(times->begin(), times->end());
    const double d = direct[2], a = one[2], b = four[2];
    std::printf(
        "%s (%d x %d, medians of 5 taken in turn): direct %.0f ms, formula 1 worker %.0f ms, 4 workers %.0f "
        "ms; formula 1 worker / direct C++ = %.2f (goal <= 5); 1 worker / 4 workers = %.2f (goal >= 3)\n",
        sst ? "sst" : "ndvi", Side(), Side(), d * 1e3, a * 1e3, b * 1e3, a / d, a / b);
    // On a shared machine the workers may not get four cores: the CPU time
    // shows whether they add work of their own (shared state, contention).
    std::printf("  CPU time: 1 worker %.0f ms, 4 workers %.0f ms together (%.2f times the one worker's; 1 means "
                "four free cores would run them 4 times as fast); cores the 4 workers got: %.1f; load %s\n",
                oneCpu[2] * 1e3, fourCpu[2] * 1e3, fourCpu[2] / oneCpu[2], fourCores[2],
                benchref::LoadAverages().c_str());
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    for (bool sst : {false, true})
        if (!ResultsAgree(sst)) {
            std::fprintf(stderr, "%s: the formula does not give the direct values\n", sst ? "SST" : "NDVI");
            return 1;
        }
    for (bool sst : {false, true})
        if (!CompareInTurn(sst)) {
            std::fprintf(stderr, "an evaluation failed\n");
            return 1;
        }
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
