#pragma once
// The alarms window: the alarms a logger raised, newest last, with old ones
// dropped and critical ones drawing the user's attention.
#include "core/TimedLock.h"
#include "shell/StatusDlg.h"

#include <QIcon>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CLogger;
class CLoggerAlarm;
class CSysTrayIcon;
class QPushButton;
class QTableWidget;
class QWidget;

// The list logic shared by the window and the panel; every member is guarded
// by the lock because the logger and tray icon may be set from other threads.
class CLoggerAlarmsList {
public:
    // What the list does to draw attention, replaceable for tests.
    struct TAttention {
        std::function<bool()> mainWindowShowing;
        std::function<void()> playSound;
    };
    using Clock = std::function<int64_t()>;

    CLoggerAlarmsList();
    CLoggerAlarmsList(const CLoggerAlarmsList&) = delete;
    CLoggerAlarmsList& operator=(const CLoggerAlarmsList&) = delete;

    bool Bind(QWidget* owner, QTableWidget* list, QPushButton* clearSelected, QPushButton* clearAll);
    bool InitList();
    bool AddAlarm(const CLoggerAlarm* alarm);
    void ClearSelected();
    void ClearAll();
    void UpdateButtons();
    // Widens the event column by the growth of the window when the list has room for it.
    void OnGrow(int dx);

    // Each member under the lock: a setter answers false, a getter null or
    // empty, when the lock cannot be had.
    bool SetOwner(QWidget* owner);
    QWidget* GetOwner();
    bool SetLogger(CLogger* logger);
    CLogger* GetLogger();
    bool SetTrayIcon(CSysTrayIcon* trayIcon, uint32_t id);
    CSysTrayIcon* GetTrayIcon();
    uint32_t GetTrayIconId();
    bool SetList(QTableWidget* list);
    QTableWidget* GetList();
    bool SetClearSelectedButton(QPushButton* button);
    QPushButton* GetClearSelectedButton();
    bool SetClearAllButton(QPushButton* button);
    QPushButton* GetClearAllButton();
    bool SetImages(std::vector<QIcon> images);
    std::vector<QIcon> GetImages();
    bool SetButtonsDisabled(bool disabled);
    bool GetButtonsDisabled();
    bool SetDateFormat(const std::string& format);
    std::string GetDateFormat();
    void SetAttention(TAttention attention);
    void SetClock(Clock clock);

    static constexpr int kTimeRole = 0x0100 + 1;

private:
    int EventColumnDefault() const;
    int64_t Now() const;
    template <typename T, typename V> bool Set(T* member, V&& value);
    template <typename T> T Get(const T& member);

    CTimedLock m_lock;
    QWidget* m_owner = nullptr;
    bool m_buttonsDisabled = false;
    CLogger* m_logger = nullptr;
    CSysTrayIcon* m_trayIcon = nullptr;
    uint32_t m_trayIconId = 0;
    QTableWidget* m_list = nullptr;
    QPushButton* m_clearSelected = nullptr;
    QPushButton* m_clearAll = nullptr;
    std::vector<QIcon> m_images;
    std::string m_dateFormat = "%Y-%m-%d %H:%M:%S";
    TAttention m_attention;
    Clock m_clock;
};

class CLoggerAlarmsDlg : public CStatusDlg {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 500, kMinimumHeight = 150;

    explicit CLoggerAlarmsDlg(QWidget* parent = nullptr);
    ~CLoggerAlarmsDlg() override;

    bool AddAlarm(const CLoggerAlarm* alarm) { return m_alarms.AddAlarm(alarm); }
    bool SetLogger(CLogger* logger) { return m_alarms.SetLogger(logger); }
    bool SetTrayIcon(CSysTrayIcon* trayIcon, uint32_t id) { return m_alarms.SetTrayIcon(trayIcon, id); }
    // Makes this window the logger's alarm window; alarms raised on other
    // threads are copied and handed over on the window's own thread.
    bool RegisterWith(CLogger* logger);

    void SetModeA(bool flag) override;
    void InitControls() override;
    void OnSizeDelta(int dx, int dy) override;
    plat::LRESULT WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;

    CLoggerAlarmsList& Alarms() { return m_alarms; }
    QTableWidget* List() const { return m_list; }
    QPushButton* ClearSelectedButton() const { return m_clearSelected; }
    QPushButton* ClearAllButton() const { return m_clearAll; }

private:
    CLoggerAlarmsList m_alarms;
    QTableWidget* m_list;
    QPushButton* m_clearSelected;
    QPushButton* m_clearAll;
};
