#pragma once
// What the start-up benchmark's children share: the times of their steps, counted from the moment
// the benchmark started them (CLOCK_MONOTONIC is the same in every process), and the wait for a
// shown and painted window.
#include <QCoreApplication>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace startupbench {

inline double NowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The child's side: the steps, each with the time since the parent started it.
class Steps {
public:
    explicit Steps(double startMs) : m_start(startMs) {}
    void Mark(const char* name) { m_marks.emplace_back(name, NowMs() - m_start); }
    void Print() const
    {
        for (const auto& [name, ms] : m_marks)
            std::printf("%s %.3f\n", name.c_str(), ms);
        std::printf("end\n");
        std::fflush(stdout);
    }

private:
    double m_start;
    std::vector<std::pair<std::string, double>> m_marks;
};

// Shown and painted: the window is exposed and no event is left waiting.
inline void WaitUntilShown(QWidget& window)
{
    window.show();
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
}

} // namespace startupbench
