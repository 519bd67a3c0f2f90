// Calibrating the five AVHRR channels of a full pass (6000 lines of 2048 pixels) through a
// calibration array, a scan line at a time, against numpy's per-channel table look-up of the
// same counts; and the same with the reading of the pass in front, against numpy's fromfile,
// strided copy and look-up.
#include "HrptPassInput.h"
#include "NumpyReference.h"
#include "calibration/CalibrationArray.h"
#include "calibration/HRPTCalibration.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

using benchpass::kChannels;
using benchpass::kPixels;

// NOAA-19-like KLM coefficients; the calibration views come from the pass's own lines (line 100
// is missing, so the unbroken run the calibration needs starts at line 101).
CCalibrationArray MakeArray()
{
    CCalibrationArray array;
    std::vector<std::unique_ptr<CHRPTKLMCalibration>> channels;
    for (int n = 0; n < kChannels; ++n) {
        auto c = std::make_unique<CHRPTKLMCalibration>();
        c->SetChannelIndex(n);
        c->SetVisibleCoefficients(0.055f, -2.1f, 0.16f, -54.0f, 500);
        TAVHRRThermalCoefficients t;
        const float d[5] = {276.6067f, 0.051111f, 1.405783e-06f, 0, 0};
        for (int k = 0; k < 20; ++k)
            t.prt[k] = d[k % 5];
        for (float& w : t.weights)
            w = 0.25f;
        t.spaceRadiance = -5.49f;
        t.temperatureConstants[0] = 928.9f;
        t.temperatureConstants[1] = 0.53959f;
        t.temperatureConstants[2] = 0.998534f;
        c->SetThermalCoefficients(t);
        channels.push_back(std::move(c));
    }
    benchpass::PassReader reader;
    reader.ForEachFrame(1000, [&](int line, const uint8_t* frame, uint64_t size) {
        for (auto& c : channels)
            c->AddLine(line, frame, size);
    });
    for (int n = 0; n < kChannels; ++n) {
        auto& c = channels[static_cast<size_t>(n)];
        c->InitialiseMapping(c->GetChannelPlaneKind(n), 10, false);
        array.SetAt(n, std::move(c));
    }
    return array;
}

struct Input {
    CCalibrationArray array = MakeArray();
    std::vector<uint16_t> counts; // line after line, the five channels of each
    int lines = 0;
    Input()
    {
        benchpass::PassReader reader;
        lines = reader.ForEachLine([&](int, const uint16_t* line) {
            counts.insert(counts.end(), line, line + kChannels * kPixels);
        });
    }
};

const Input& TheInput()
{
    static const Input input;
    return input;
}

// Every channel's values of one line of counts, line by line, as an image reader asks for them.
template <typename Take> void CalibrateLine(const CCalibrationArray& array, const uint16_t* counts, Take take)
{
    double values[kPixels];
    for (int c = 0; c < kChannels; ++c) {
        array.RawToValues(c, counts + c * kPixels, kPixels, values, kKelvin);
        take(c, values);
    }
}

void BM_CalibrateFullPass(benchmark::State& state)
{
    const Input& input = TheInput();
    double sum = 0;
    for (auto _ : state)
        for (int y = 0; y < input.lines; ++y)
            CalibrateLine(input.array, &input.counts[size_t(y) * kChannels * kPixels],
                          [&](int, const double* v) { sum += v[kPixels / 2]; });
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * input.lines * kPixels * kChannels);
}
BENCHMARK(BM_CalibrateFullPass)->Unit(benchmark::kMillisecond);

void BM_ReadAndCalibrateFullPass(benchmark::State& state)
{
    const Input& input = TheInput();
    benchpass::PassReader reader;
    double sum = 0;
    for (auto _ : state)
        reader.ForEachLine([&](int, const uint16_t* counts) {
            CalibrateLine(input.array, counts, [&](int, const double* v) { sum += v[kPixels / 2]; });
        });
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * input.lines * kPixels * kChannels);
}
BENCHMARK(BM_ReadAndCalibrateFullPass)->Unit(benchmark::kMillisecond);

// The set-up must give right values, not only some: every count of the visible channels on the
// two slopes of the coefficients above, and for the thermal channels every count, falling as the
// count rises, with the blackbody count reading the blackbody's own temperature. A pass whose
// frames carry no usable PRT cycle leaves the thermal channels without any value, which is what
// the calibration is meant to do there; this check says so before anything is timed.
bool CheckCalibrations(const CCalibrationArray& array)
{
    // The fixture's PRT readings are 400, 410, 420 and 430 counts, equally weighted.
    double prtKelvin = 0;
    for (double c : {400.0, 410.0, 420.0, 430.0})
        prtKelvin += 0.25 * (276.6067 + 0.051111 * c + 1.405783e-06 * c * c);
    bool good = true;
    for (int c = 0; c < kChannels; ++c) {
        const auto* klm = dynamic_cast<const CHRPTKLMCalibration*>(array.GetCalibrations().at(c).get());
        const bool thermal = array.GetPlaneKind(c) == kPlaneInfrared;
        int valid = 0, wrong = 0;
        double v, previous = INFINITY;
        for (int count = 0; count < 1024; ++count) {
            if (!array.RawToValue(c, count, &v, kKelvin))
                continue;
            ++valid;
            if (thermal) {
                wrong += v > previous || v < 173.2 || v > 373.1;
                previous = v;
            } else {
                const double percent = count <= 500 ? 0.055 * count - 2.1 : 0.16 * count - 54.0;
                wrong += std::abs(v - std::clamp(percent, 0.0, 100.0)) > 1e-3;
            }
        }
        std::printf("channel %d: %s, %d of 1024 counts have a value, %d out of line", c + 1,
                    thermal ? "thermal" : "visible", valid, wrong);
        if (thermal) {
            const double blackbodyCount = klm->GetBlackbodyCount();
            double atBlackbody = NAN;
            if (blackbodyCount == std::floor(blackbodyCount))
                array.RawToValue(c, static_cast<int>(blackbodyCount), &atBlackbody, kKelvin);
            std::printf(" (blackbody count %.0f reads %.2f K, its PRTs %.2f K; space count %.0f)",
                        blackbodyCount, atBlackbody, prtKelvin, klm->GetSpaceCount());
            good = good && std::abs(atBlackbody - prtKelvin) < 0.05;
        }
        std::printf("\n");
        good = good && valid == 1024 && wrong == 0;
    }
    return good;
}

bool CompareWithNumpy()
{
    const Input& input = TheInput();
    if (input.lines == 0 || !CheckCalibrations(input.array)) {
        std::fprintf(stderr, "the calibration set-up does not give the expected values\n");
        return false;
    }
    // The tables numpy looks the counts up in: each count's value as the calibration gives it.
    const std::string folder = benchref::ScratchFolder("calibration");
    {
        std::ofstream tables(folder + "/tables.f64", std::ios::binary);
        for (int c = 0; c < kChannels; ++c)
            for (int count = 0; count < 1024; ++count) {
                double v;
                if (!input.array.RawToValue(c, count, &v, kKelvin))
                    v = NAN;
                tables.write(reinterpret_cast<const char*>(&v), sizeof v);
            }
    }
    benchpass::ChannelChecksums sums;
    for (int y = 0; y < input.lines; ++y)
        CalibrateLine(input.array, &input.counts[size_t(y) * kChannels * kPixels],
                      [&](int c, const double* v) { sums.Add(c, v, sizeof(double) * kPixels); });
    const std::string script = std::string(benchpass::kNumpyTakeOut) + R"PY(
import sys, zlib
raw, tables, runs = sys.argv[1], np.fromfile(sys.argv[2]).reshape(CHANNELS, 1024), int(sys.argv[3])
counts = take_out(raw)
# np.take into a new array is numpy's fastest look-up here (faster than indexing or take with out=).
print(counts[0].shape[0], *[zlib.crc32(np.take(tables[c], counts[c]).tobytes()) for c in range(CHANNELS)])
def look_up(counts):
    for c in range(CHANNELS):
        np.take(tables[c], counts[c])
print(median(runs, lambda: look_up(counts)), median(runs, lambda: look_up(take_out(raw))))
)PY";
    const auto out = benchref::RunPython(script, {benchpass::RawPath(), folder + "/tables.f64", "5"});
    if (!out) {
        std::fprintf(stderr, "the numpy reference did not run\n");
        return false;
    }
    std::istringstream in(*out);
    if (!benchpass::MatchesNumpy(in, input.lines, sums))
        return false;
    double numpyLookUp = 0, numpyReadAndLookUp = 0;
    if (!(in >> numpyLookUp >> numpyReadAndLookUp))
        return false;
    std::printf("%d lines of 5 channels, the same values as numpy's look-up\n", input.lines);
    const double ours = benchref::MedianSeconds(5, [&] {
        double sum = 0;
        for (int y = 0; y < input.lines; ++y)
            CalibrateLine(input.array, &input.counts[size_t(y) * kChannels * kPixels],
                          [&](int, const double* v) { sum += v[kPixels / 2]; });
        benchmark::DoNotOptimize(sum);
    });
    benchref::PrintRatio("calibrating all five channels", ours, "numpy per-channel table look-up",
                         numpyLookUp);
    benchpass::PassReader reader;
    const double oursWithReading = benchref::MedianSeconds(5, [&] {
        double sum = 0;
        reader.ForEachLine([&](int, const uint16_t* counts) {
            CalibrateLine(input.array, counts, [&](int, const double* v) { sum += v[kPixels / 2]; });
        });
        benchmark::DoNotOptimize(sum);
    });
    benchref::PrintRatio("reading the pass and calibrating all five channels", oursWithReading,
                         "numpy fromfile + strided copy + look-up", numpyReadAndLookUp);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return benchref::CompareThenRun(argc, argv, CompareWithNumpy);
}
