/*
 * Pairs a dialog with an adapter for code that reports progress. The dialog keeps its cancel, pump
 * and range state in plain members beside pointers to its button, bar and label. The notification
 * holds a pointer to one dialog, a count of parts, the current part and the last position, and
 * repeats the dialog's cancel and pump calls, so that working code can do with the notification
 * alone. Cancelling is a flag that the work has to poll; setting it stops nothing by itself.
 */
#pragma once
// The modeless progress window of long operations on the user-interface
// thread: a status line, a bar and Cancel, with the parent disabled while it
// exists; and the adapter through which picture codecs and tiled processors
// report progress to it in equal shares of 210 steps.
#include "controls/ThemeHelper.h"
#include "core/gui/StickyDlg.h"
#include "platform/base/PictureProgress.h"

#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

class CProgressDlg : public CStickyDlg {
    Q_OBJECT
public:
    enum : int { IDD = 12000, IDC_PROGRESS = 12100, IDC_STATUS = 12101 };

    explicit CProgressDlg(QWidget* parent = nullptr);
    ~CProgressDlg() override;

    void Show(QWidget* parent, const std::string& caption = std::string());
    void SetRange(int low, int high, bool repaintNow = false);
    void SetPos(int position, bool repaintNow = false);
    void SetStatusText(const std::string& text, bool repaintNow = false);
    void EnableCancel(bool enable, bool repaintNow = false);
    bool IsCancelEnabled() const { return m_cancelEnabled; }
    void SetCancelButtonText(const std::string& text, bool repaintNow = false);
    // Only stores the text; a label already on screen is not touched by this call.
    void SetCancellingText(const std::string& text) { m_cancellingText = text; }
    // Changes the flag and no widget, so passing false withdraws an earlier cancellation without
    // any visible effect.
    void SetCancelled(bool cancelled) { m_cancelled = cancelled; }
    bool IsCancelled() const { return m_cancelled; }
    void SetPumpMessages(bool pump) { m_pump = pump; }
    bool GetPumpMessages() const { return m_pump; }
    bool PumpAndCheckCancel(bool pump, int maximum);

    bool OnInitDialog() override;
    void OnCancel() override;
    bool DestroyWindow() override;

    QProgressBar* Bar() const { return m_bar; }
    QLabel* Status() const { return m_status; }
    QPushButton* CancelButton() const { return m_cancel; }
    // Bar positions set since construction, step-past double settings included.
    int GetBarSetCount() const { return m_barSets; }

private:
    CXThemeHelper m_themeHelper;
    bool m_stepPast = false;
    bool m_pump = true;
    bool m_cancelEnabled = true;
    bool m_parentWasEnabled = true;
    std::string m_cancellingText = "Cancelling...";
    bool m_cancelled = false;
    int m_low = 0;
    int m_high = 100;
    // These three pointers have no initialiser, so the constructor must assign them before an
    // accessor is used.
    QPushButton* m_cancel;
    QProgressBar* m_bar;
    QLabel* m_status;
    int m_barSets = 0;
};

class CProgressDlgProgressNotification : public plat::IProgressNotification {
public:
    // 210 divides without remainder by 2, 3, 5, 6 and 7, so three equal parts, for example, take
    // exactly 70 steps each.
    static constexpr int kRange = 210;

    // Not explicit, and parts has a default, so a plain CProgressDlg pointer converts to a
    // notification of one part.
    CProgressDlgProgressNotification(CProgressDlg* dialog, int parts = 1);
    ~CProgressDlgProgressNotification() override;

    void OnProgress(double fraction) override;
    bool IsCancelled() override;
    virtual void SetPart(int part);
    virtual void Restart();
    virtual void NextPart();

    void SetDialog(CProgressDlg* dialog);
    // Returns the stored pointer unchecked; it is null as long as no dialog has been set.
    CProgressDlg* GetDialog() const { return m_dialog; }
    void SetParts(int parts, bool restart);
    int GetParts() const { return m_parts; }
    int GetPart() const { return m_part; }
    int GetLastPosition() const { return m_lastPosition; }
    bool SetStatusText(const std::string& text);
    bool PumpAndCheckCancel(bool pump, int maximum);
    bool IsCancelEnabled() const;
    bool GetPumpMessages() const;
    bool SetPumpMessages(bool pump);

private:
    CProgressDlg* m_dialog = nullptr;
    int m_parts = 1;
    int m_part = 0;
    int m_lastPosition = 0;
};
