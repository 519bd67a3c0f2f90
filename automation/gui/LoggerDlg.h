#pragma once
// "Diagnostics settings": logging and its folder, deletion of old log files,
// alarm mails and their server, the alarms window's clearing age and the two
// monitoring thresholds. It edits a logger of its own, which the owner fills
// before showing it and reads back after OK.
#include "automation/Logger.h"
#include "controls/Popup.h"
#include "core/gui/StickyDlg.h"

#include <functional>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class CLoggerDlg : public CModalSettingsDlg {
    Q_OBJECT
public:
    // Chooses the log folder (the program's folder browser unless replaced); true on OK.
    using FolderChooser = std::function<bool(CSettingsDlg& dialog, std::string* folder)>;
    // Shows a folder in the file manager (tests replace it).
    using FolderOpener = std::function<bool(const std::string& folder)>;

    static constexpr int kMinimumDays = 2, kMaximumDays = 366;
    static constexpr int kMinimumAlarmAge = 1, kMaximumAlarmAge = 7;
    static constexpr int kMinimumSpace = 100, kMaximumSpace = 10000;
    static constexpr int kMinimumNoData = 5, kMaximumNoData = 1440;

    explicit CLoggerDlg(QWidget* parent = nullptr);
    ~CLoggerDlg() override;

    CLogger& Logger() { return m_logger; }
    void SetShellItemCache(void* cache) { m_shellItemCache = cache; }
    void ShowDiskSpaceMonitor(bool show) { m_showDiskSpace = show; }
    void ShowNoDataMonitor(bool show) { m_showNoData = show; }
    // The placement key of the owner; the dialog keeps its own below it.
    void SetOwnerStickyKey(const std::string& key) { m_ownerKey = key; }
    void SetFolderChooser(FolderChooser chooser) { m_chooser = std::move(chooser); }
    void SetFolderOpener(FolderOpener opener) { m_opener = std::move(opener); }

    void InitControls() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    void UpdateControlStates() override;

    void OnChoose();
    void OnShowLogFiles();
    bool OnDaysDone();
    bool OnAlarmAgeDone();
    bool OnSpaceDone();
    bool OnNoDataDone();

    QCheckBox* LogActivityCheck() const { return m_logActivity; }
    QLineEdit* FolderEdit() const { return m_folderEdit; }
    const CToolTipManager& GetToolTips() const { return m_toolTips; }
    QPushButton* ChooseButton() const { return m_choose; }
    QCheckBox* DeleteCheck() const { return m_delete; }
    QLineEdit* DaysEdit() const { return m_daysEdit; }
    QPushButton* ShowLogFilesButton() const { return m_showLogFiles; }
    QCheckBox* SendAlarmsCheck() const { return m_sendAlarms; }
    QCheckBox* InformationCheck() const { return m_information; }
    QCheckBox* SignificantCheck() const { return m_significant; }
    QCheckBox* CriticalCheck() const { return m_critical; }
    QLineEdit* ToEdit() const { return m_toEdit; }
    QLineEdit* FromEdit() const { return m_fromEdit; }
    QLineEdit* HostEdit() const { return m_hostEdit; }
    QLineEdit* PortEdit() const { return m_portEdit; }
    QCheckBox* AuthenticateCheck() const { return m_authenticate; }
    QLineEdit* UserEdit() const { return m_userEdit; }
    QLineEdit* PasswordEdit() const { return m_passwordEdit; }
    QLineEdit* AlarmAgeEdit() const { return m_alarmAgeEdit; }
    QLineEdit* SpaceEdit() const { return m_spaceEdit; }
    QLineEdit* NoDataEdit() const { return m_noDataEdit; }
    QGroupBox* MonitoringBox() const { return m_monitoring; }

private:
    void BuildControls();
    void TakeControls();
    void FillControls();
    // The logger's settings bound to the dialog's values.
    CLogger::TSettings Values(int32_t* port);
    QLineEdit* SpinEdit(QSpinBox** spin, int minimum, int maximum);

    CLogger m_logger;
    CToolTipManager m_toolTips;
    CDatedArchive m_archive;
    void* m_shellItemCache = nullptr;
    bool m_showDiskSpace = true;
    bool m_showNoData = true;
    std::string m_ownerKey = kStickyThingsKey;
    FolderChooser m_chooser;
    FolderOpener m_opener;

    // The values exchanged with the controls.
    bool m_loggingEnabled = false;
    bool m_alarmsEnabled = false;
    bool m_informationAlarms = false, m_significantAlarms = false, m_criticalAlarms = false;
    std::string m_alarmsTo, m_alarmsFrom, m_smtpHost, m_port, m_smtpUser, m_smtpPassword;
    std::string m_alarmsDateFormat, m_name;
    bool m_smtpAuthenticate = false, m_smtpAllowPlain = false;
    int32_t m_alarmsMaximumAge = 1, m_spaceThreshold = 500, m_spaceBuffer = 100, m_noDataThreshold = 30;

    QCheckBox* m_logActivity;
    QLabel* m_folderLabel;
    QLineEdit* m_folderEdit;
    QPushButton* m_choose;
    QCheckBox* m_delete;
    QLineEdit* m_daysEdit;
    QSpinBox* m_daysSpin;
    QLabel* m_daysLabel;
    QPushButton* m_showLogFiles;
    QCheckBox* m_sendAlarms;
    QLabel* m_levelsLabel;
    QCheckBox *m_information, *m_significant, *m_critical;
    QLabel *m_toLabel, *m_fromLabel, *m_hostLabel, *m_portLabel, *m_userLabel, *m_passwordLabel;
    QLineEdit *m_toEdit, *m_fromEdit, *m_hostEdit, *m_portEdit, *m_userEdit, *m_passwordEdit;
    QCheckBox* m_authenticate;
    QLineEdit* m_alarmAgeEdit;
    QSpinBox* m_alarmAgeSpin;
    QGroupBox* m_monitoring;
    QLabel *m_spaceLabel, *m_spaceUnit, *m_noDataLabel, *m_noDataUnit;
    QLineEdit *m_spaceEdit, *m_noDataEdit;
    QSpinBox *m_spaceSpin, *m_noDataSpin;
};
