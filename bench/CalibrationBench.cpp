// Calibrating the five AVHRR channels of a full pass (6000 lines of 2048
// pixels) through a calibration array: every pixel must cost a table look-up.
#include "calibration/AVHRRFrameGenerator.h" // the tests' synthetic frames
#include "calibration/CalibrationArray.h"
#include "calibration/HRPTCalibration.h"

#include <benchmark/benchmark.h>
#include <random>

namespace {

CCalibrationArray MakeArray()
{
    avhrrgen::CalibrationViews views;
    CCalibrationArray array;
    for (int n = 0; n < 5; ++n) {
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
        for (int line = 0; line <= 300; ++line) {
            const auto frame = avhrrgen::MakeFrame(views, line);
            c->AddLine(line, frame.data(), frame.size());
        }
        c->InitialiseMapping(kPlaneVisible, 10, false);
        array.SetAt(n, std::move(c));
    }
    return array;
}

void CalibrateFullPass(benchmark::State& state)
{
    const CCalibrationArray array = MakeArray();
    constexpr int kLines = 6000, kPixels = 2048, kChannels = 5;
    std::vector<uint16_t> line(kPixels * kChannels);
    std::mt19937 random(7);
    for (auto& count : line)
        count = static_cast<uint16_t>(random() % 1024);
    std::vector<double> values(kPixels);
    for (auto _ : state) {
        double sum = 0;
        for (int y = 0; y < kLines; ++y) {
            for (int channel = 0; channel < kChannels; ++channel) {
                const uint16_t* counts = &line[static_cast<size_t>(channel) * kPixels];
                for (int x = 0; x < kPixels; ++x)
                    array.RawToValue(channel, counts[x], &values[static_cast<size_t>(x)], kKelvin);
                sum += values[kPixels / 2];
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLines * kPixels * kChannels);
}

} // namespace

BENCHMARK(CalibrateFullPass)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
