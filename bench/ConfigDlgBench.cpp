// Opening the configuration dialog and applying it, offscreen, beside an empty
// dialog carrying as many widgets: what the pages' own work costs over Qt's.
#include "shell/AppSettings.h"
#include "shell/ConfigDlg.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>

namespace {

// Times the configuration dialog from construction through showing to OK, and next to it a plain
// dialog filled with labels. Both benchmarks first go through one shared application object, made
// on first use. The plain dialog gets as many labels as the real dialog has widgets below it,
// counted before timing starts, so the difference between the two is the work of the pages.
QApplication* App()
{
    // QApplication keeps references to argc and argv for its whole life, so they are static and
    // not locals that end with this call.
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!QCoreApplication::instance()) {
        // Set before any settings are loaded, and overwriting an inherited value, because each
        // timed pass saves settings through OnOK.
        setenv("BRELLIN_CONFIG_DIR",
               (std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/zelk-bench-config")
                   .c_str(),
               1);
        new QApplication(argc, argv);
    }
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

int WidgetCount()
{
    App();
    COstrelAppSettings settings;
    settings.LoadSettings();
    CConfigDlg dialog(&settings);
    dialog.Create(nullptr);
    return int(dialog.findChildren<QWidget*>().size());
}

void BM_ConfigDlgOpenAndApply(benchmark::State& state)
{
    App();
    COstrelAppSettings settings;
    settings.LoadSettings();
    for (auto _ : state) {
        CConfigDlg dialog(&settings);
        dialog.Create(nullptr);
        dialog.show();
        QCoreApplication::processEvents();
        dialog.OnOK(); // copies back and saves the settings
    }
}
BENCHMARK(BM_ConfigDlgOpenAndApply)->Unit(benchmark::kMillisecond);

void BM_EmptyDialogSameWidgets(benchmark::State& state)
{
    const int widgets = WidgetCount();
    for (auto _ : state) {
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        for (int i = 0; i < widgets; ++i)
            layout->addWidget(new QLabel("x", &dialog));
        dialog.show();
        QCoreApplication::processEvents();
    }
    state.counters["widgets"] = widgets;
}
BENCHMARK(BM_EmptyDialogSameWidgets)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
