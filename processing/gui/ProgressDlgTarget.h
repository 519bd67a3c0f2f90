#pragma once
// The progress dialog as the tiled workers report into it. Workers report
// from their own threads: what they say is kept and shown by the driving
// thread, which alone touches the window, when it pumps.
#include "documents/TiledImageProcessor.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class CProgressDlg;

class CProgressDlgTarget : public ITiledImageProgressTarget {
public:
    explicit CProgressDlgTarget(CProgressDlg* dialog) : m_dialog(dialog) {}
    void SetPosition(double fraction) override;
    bool IsCancelled() override { return m_cancelled.load(); }
    bool SetStatusText(const std::string& text) override;
    void PumpMessages(int) override;

private:
    bool OnDrivingThread() const { return std::this_thread::get_id() == m_thread; }
    void Show();

    CProgressDlg* m_dialog;
    const std::thread::id m_thread = std::this_thread::get_id();
    std::atomic<bool> m_cancelled{false};
    std::atomic<int> m_position{0};
    int m_shownPosition = -1;
    std::mutex m_mutex;
    std::string m_text;
    bool m_textChanged = false;
};
