/*
 * Lets the user edit a logger's settings in a modal dialog that works on a logger of its own,
 * which the caller fills beforehand and reads after OK. Values travel in two steps: between that
 * logger and plain member fields through the pointer set built by Values, and between the fields
 * and the controls through FillControls and TakeControls. UpdateControlStates then greys what the
 * check boxes make irrelevant. Numbers are edited as text beside a narrow spin box, and the two
 * are kept in step by SpinEdit.
 */
#include "automation/gui/LoggerDlg.h"

#include "core/gui/PathDlg.h"
#include "platform/gui/Shell.h"
#include "shell/OstrelApp.h"
#include "shell/PlacementMemory.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

constexpr int kTemplateId = 3000;
// Used twice: as the port shown when the logger supplies none, and in place of a port text that
// gives no positive number.
constexpr int kDefaultPort = 25;

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string S(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

// Yields 0 for text that does not start with a number and for values beyond 32 bits: "abc" and
// "3000000000" both give 0. Trailing characters are ignored, so "12 days" gives 12. Since 0 can
// also be a real entry, callers that need a positive number must check for it, as the port does.
int TextToInt(const std::string& text)
{
    try {
        size_t used = 0;
        const long value = std::stol(text, &used);
        // Where long has 64 bits, std::stol accepts values that would not survive the cast to int.
        if (value < INT32_MIN || value > INT32_MAX)
            return 0;
        return static_cast<int>(value);
    } catch (...) {
        return 0;
    }
}

} // namespace

CLoggerDlg::CLoggerDlg(QWidget* parent) : CModalSettingsDlg(kTemplateId, parent)
{
    setWindowTitle("Diagnostics settings");
    BuildControls();
}

CLoggerDlg::~CLoggerDlg() = default;

// Returns the edit and hands back the spin box through the pointer; the caller places both in a
// layout. The arrows write their value into the edit, and typed text moves the spin box only while
// it is a whole number within the range. Other text stays in the edit and leaves the spin box at
// its last good value until editing ends.
QLineEdit* CLoggerDlg::SpinEdit(QSpinBox** spin, int minimum, int maximum)
{
    auto* edit = new QLineEdit(this);
    *spin = new QSpinBox(this);
    (*spin)->setRange(minimum, maximum);
    (*spin)->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    (*spin)->setMaximumWidth(24);
    QSpinBox* s = *spin;
    connect(s, &QSpinBox::valueChanged, this, [edit](int value) { edit->setText(QString::number(value)); });
    connect(edit, &QLineEdit::textChanged, this, [s](const QString& text) {
        bool ok = false;
        const int value = text.toInt(&ok);
        if (ok && value >= s->minimum() && value <= s->maximum()) {
            // Without the block, typing "07" would set the spin box to 7, whose signal would
            // rewrite the edit to "7" under the user's cursor.
            const QSignalBlocker block(s);
            s->setValue(value);
        }
    });
    return edit;
}

// Many controls are made without a parent: adding them to a layout gives them to the widget that
// owns it, which later deletes them. The signals are connected last, when every control the
// handlers touch exists.
void CLoggerDlg::BuildControls()
{
    auto* layout = new QVBoxLayout(this);

    auto* logging = new QGroupBox("Logging", this);
    auto* lg = new QGridLayout(logging);
    m_logActivity = new QCheckBox("Log activity");
    m_folderLabel = new QLabel("Store log files in:");
    m_folderEdit = new QLineEdit;
    // The folder changes only through the Choose button, so the path is never half typed.
    m_folderEdit->setReadOnly(true);
    m_choose = new QPushButton("Choose...");
    m_delete = new QCheckBox("Delete files over");
    m_daysEdit = SpinEdit(&m_daysSpin, kMinimumDays, kMaximumDays);
    m_daysLabel = new QLabel("days old");
    m_showLogFiles = new QPushButton("Show log files");
    lg->addWidget(m_logActivity, 0, 0, 1, 4);
    lg->addWidget(m_folderLabel, 1, 0);
    lg->addWidget(m_folderEdit, 1, 1, 1, 2);
    lg->addWidget(m_choose, 1, 3);
    auto* days = new QHBoxLayout;
    days->addWidget(m_delete);
    days->addWidget(m_daysEdit);
    days->addWidget(m_daysSpin);
    days->addWidget(m_daysLabel);
    days->addStretch(1);
    lg->addLayout(days, 2, 0, 1, 3);
    lg->addWidget(m_showLogFiles, 2, 3);
    layout->addWidget(logging);

    auto* alarms = new QGroupBox("Alarms", this);
    auto* ag = new QGridLayout(alarms);
    m_sendAlarms = new QCheckBox("Send alarm emails");
    m_levelsLabel = new QLabel("Levels:");
    m_information = new QCheckBox("Information");
    m_significant = new QCheckBox("Significant");
    m_critical = new QCheckBox("Critical");
    m_toLabel = new QLabel("To:");
    m_toEdit = new QLineEdit;
    m_fromLabel = new QLabel("From:");
    m_fromEdit = new QLineEdit;
    m_hostLabel = new QLabel("SMTP host:");
    m_hostEdit = new QLineEdit;
    m_portLabel = new QLabel("Port:");
    m_portEdit = new QLineEdit;
    m_authenticate = new QCheckBox("Authenticate");
    m_userLabel = new QLabel("User:");
    m_userEdit = new QLineEdit;
    m_passwordLabel = new QLabel("Password:");
    m_passwordEdit = new QLineEdit;
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    ag->addWidget(m_sendAlarms, 0, 0, 1, 4);
    auto* levels = new QHBoxLayout;
    levels->addWidget(m_levelsLabel);
    levels->addWidget(m_information);
    levels->addWidget(m_significant);
    levels->addWidget(m_critical);
    levels->addStretch(1);
    ag->addLayout(levels, 1, 0, 1, 4);
    ag->addWidget(m_toLabel, 2, 0);
    ag->addWidget(m_toEdit, 2, 1, 1, 3);
    ag->addWidget(m_fromLabel, 3, 0);
    ag->addWidget(m_fromEdit, 3, 1, 1, 3);
    ag->addWidget(m_hostLabel, 4, 0);
    ag->addWidget(m_hostEdit, 4, 1);
    ag->addWidget(m_portLabel, 4, 2);
    ag->addWidget(m_portEdit, 4, 3);
    ag->addWidget(m_authenticate, 5, 0, 1, 4);
    ag->addWidget(m_userLabel, 6, 0);
    ag->addWidget(m_userEdit, 6, 1);
    ag->addWidget(m_passwordLabel, 6, 2);
    ag->addWidget(m_passwordEdit, 6, 3);
    auto* age = new QHBoxLayout;
    // This row and its labels stay enabled at all times, because clearing old alarms from the list
    // does not depend on sending mail.
    m_alarmAgeEdit = SpinEdit(&m_alarmAgeSpin, kMinimumAlarmAge, kMaximumAlarmAge);
    age->addWidget(new QLabel("Clear after:"));
    age->addWidget(m_alarmAgeEdit);
    age->addWidget(m_alarmAgeSpin);
    age->addWidget(new QLabel("days"));
    age->addStretch(1);
    ag->addLayout(age, 7, 0, 1, 4);
    layout->addWidget(alarms);

    m_monitoring = new QGroupBox("Monitoring", this);
    auto* mg = new QGridLayout(m_monitoring);
    m_spaceLabel = new QLabel("Minimum available disk space:");
    m_spaceEdit = SpinEdit(&m_spaceSpin, kMinimumSpace, kMaximumSpace);
    m_spaceUnit = new QLabel("MB");
    m_noDataLabel = new QLabel("Maximum time without data:");
    m_noDataEdit = SpinEdit(&m_noDataSpin, kMinimumNoData, kMaximumNoData);
    m_noDataUnit = new QLabel("minutes");
    mg->addWidget(m_spaceLabel, 0, 0);
    mg->addWidget(m_spaceEdit, 0, 1);
    mg->addWidget(m_spaceSpin, 0, 2);
    mg->addWidget(m_spaceUnit, 0, 3);
    mg->addWidget(m_noDataLabel, 1, 0);
    mg->addWidget(m_noDataEdit, 1, 1);
    mg->addWidget(m_noDataSpin, 1, 2);
    mg->addWidget(m_noDataUnit, 1, 3);
    layout->addWidget(m_monitoring);

    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton("OK");
    auto* cancel = new QPushButton("Cancel");
    ok->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    // The clicked signal comes from the user, not from setChecked. With toggled instead, the first
    // setChecked in FillControls could run TakeControls and overwrite fields not yet shown, such
    // as the log folder, with empty text. The alarm level boxes are left out because no other
    // control depends on them.
    for (QCheckBox* check : {m_logActivity, m_delete, m_sendAlarms, m_authenticate})
        connect(check, &QCheckBox::clicked, this, [this] {
            TakeControls();
            UpdateControlStates();
        });
    connect(m_choose, &QPushButton::clicked, this, [this] { OnChoose(); });
    connect(m_showLogFiles, &QPushButton::clicked, this, [this] { OnShowLogFiles(); });
    // The number fields are checked when editing ends, by Enter or by leaving the field, so a
    // number is not rejected halfway through typing.
    connect(m_daysEdit, &QLineEdit::editingFinished, this, [this] { OnDaysDone(); });
    connect(m_alarmAgeEdit, &QLineEdit::editingFinished, this, [this] { OnAlarmAgeDone(); });
    connect(m_spaceEdit, &QLineEdit::editingFinished, this, [this] { OnSpaceDone(); });
    connect(m_noDataEdit, &QLineEdit::editingFinished, this, [this] { OnNoDataDone(); });
}

// The sticky key, the remember setting and the visible rows are settled before the base class
// initialises the controls.
void CLoggerDlg::InitControls()
{
    SetStickyKey(plat::HKEY_CURRENT_USER, m_ownerKey + "\\Diagnostics settings");
    SetRemember(RemembersDialogPlacements());
    SetResizable(true);
    m_spaceLabel->setVisible(m_showDiskSpace);
    m_spaceEdit->setVisible(m_showDiskSpace);
    m_spaceSpin->setVisible(m_showDiskSpace);
    m_spaceUnit->setVisible(m_showDiskSpace);
    m_noDataLabel->setVisible(m_showNoData);
    m_noDataEdit->setVisible(m_showNoData);
    m_noDataSpin->setVisible(m_showNoData);
    m_noDataUnit->setVisible(m_showNoData);
    // The frame goes as well when both rows are hidden, so no empty group is left.
    m_monitoring->setVisible(m_showDiskSpace || m_showNoData);
    CModalSettingsDlg::InitControls();
}

// Builds one set of pointers that serves both directions: GetSettings writes through it and
// SetSettings reads through it. A new setting therefore has to be added here once, and in
// FillControls and TakeControls if it has a control. The set is valid only while this dialog and
// the caller's port exist. The port is passed in because the dialog keeps it as text.
CLogger::TSettings CLoggerDlg::Values(int32_t* port)
{
    CLogger::TSettings s;
    s.loggingEnabled = &m_loggingEnabled;
    s.name = &m_name;
    s.archive = &m_archive;
    s.alarmsEnabled = &m_alarmsEnabled;
    s.alarmsDateFormat = &m_alarmsDateFormat;
    s.alarmsTo = &m_alarmsTo;
    s.alarmsFrom = &m_alarmsFrom;
    s.smtpHost = &m_smtpHost;
    s.alarmsMaximumAge = &m_alarmsMaximumAge;
    s.spaceThreshold = &m_spaceThreshold;
    s.spaceBuffer = &m_spaceBuffer;
    s.noDataThreshold = &m_noDataThreshold;
    s.smtpPort = port;
    s.smtpAuthenticate = &m_smtpAuthenticate;
    s.smtpUser = &m_smtpUser;
    s.smtpPassword = &m_smtpPassword;
    s.informationAlarms = &m_informationAlarms;
    s.significantAlarms = &m_significantAlarms;
    s.criticalAlarms = &m_criticalAlarms;
    s.smtpAllowPlainAuthentication = &m_smtpAllowPlain;
    return s;
}

// The order matters: the logger fills the fields, the fields fill the controls, and the enabled
// states are then read from the check boxes.
void CLoggerDlg::TransferToControls()
{
    // Keeps its default if the logger supplies no port.
    int32_t port = kDefaultPort;
    const CLogger::TSettings s = Values(&port);
    m_logger.GetSettings(s);
    m_port = std::to_string(port);
    FillControls();
    UpdateControlStates();
}

void CLoggerDlg::FillControls()
{
    m_logActivity->setChecked(m_loggingEnabled);
    m_folderEdit->setText(Q(m_archive.m_path));
    // The edit may be too short for a long path, so the tooltip carries the whole of it.
    m_toolTips.AddTool(m_folderEdit, m_archive.m_path);
    m_delete->setChecked(m_archive.m_manage);
    // Setting the text also moves the spin box, through the connection made in SpinEdit, so the
    // spin boxes need no lines of their own here.
    m_daysEdit->setText(QString::number(m_archive.m_limit));
    m_sendAlarms->setChecked(m_alarmsEnabled);
    m_information->setChecked(m_informationAlarms);
    m_significant->setChecked(m_significantAlarms);
    m_critical->setChecked(m_criticalAlarms);
    m_toEdit->setText(Q(m_alarmsTo));
    m_fromEdit->setText(Q(m_alarmsFrom));
    m_hostEdit->setText(Q(m_smtpHost));
    m_portEdit->setText(Q(m_port));
    m_authenticate->setChecked(m_smtpAuthenticate);
    m_userEdit->setText(Q(m_smtpUser));
    m_passwordEdit->setText(Q(m_smtpPassword));
    m_alarmAgeEdit->setText(QString::number(m_alarmsMaximumAge));
    m_spaceEdit->setText(QString::number(m_spaceThreshold));
    m_noDataEdit->setText(QString::number(m_noDataThreshold));
}

// The reverse of FillControls; the two must cover the same controls. Settings without a control,
// such as the name or the date format, are not touched and return to the logger as they were read.
// Number texts that cannot be read become 0.
void CLoggerDlg::TakeControls()
{
    m_loggingEnabled = m_logActivity->isChecked();
    m_archive.m_path = S(m_folderEdit);
    m_archive.m_manage = m_delete->isChecked();
    m_archive.m_limit = TextToInt(S(m_daysEdit));
    m_alarmsEnabled = m_sendAlarms->isChecked();
    m_informationAlarms = m_information->isChecked();
    m_significantAlarms = m_significant->isChecked();
    m_criticalAlarms = m_critical->isChecked();
    m_alarmsTo = S(m_toEdit);
    m_alarmsFrom = S(m_fromEdit);
    m_smtpHost = S(m_hostEdit);
    m_port = S(m_portEdit);
    m_smtpAuthenticate = m_authenticate->isChecked();
    m_smtpUser = S(m_userEdit);
    m_smtpPassword = S(m_passwordEdit);
    m_alarmsMaximumAge = TextToInt(S(m_alarmAgeEdit));
    m_spaceThreshold = TextToInt(S(m_spaceEdit));
    m_noDataThreshold = TextToInt(S(m_noDataEdit));
}

bool CLoggerDlg::TransferFromControls()
{
    TakeControls();
    // Without the archive, finished days would only be set aside beside the
    // current log and "Delete files over" would never prune them.
    m_archive.m_enabled = true;
    // "587" stays 587, while an empty text, "abc" and "-5" all end as 25.
    int32_t port = TextToInt(m_port);
    if (port < 1)
        port = kDefaultPort;
    // Points at the local port, which lives until SetSettings has returned.
    const CLogger::TSettings s = Values(&port);
    m_logger.SetSettings(s);
    return true;
}

// Reads the check boxes, not the fields, so it is right even when the fields have not been taken
// over yet. The choices are nested: the days need both logging and deleting, the login needs both
// mail and authentication. Greyed controls keep their contents, so switching an option off and on
// again loses nothing.
void CLoggerDlg::UpdateControlStates()
{
    const bool logging = m_logActivity->isChecked();
    const bool deleting = logging && m_delete->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(m_folderLabel), static_cast<QWidget*>(m_folderEdit),
                       static_cast<QWidget*>(m_choose), static_cast<QWidget*>(m_showLogFiles),
                       static_cast<QWidget*>(m_delete)})
        w->setEnabled(logging);
    for (QWidget* w : {static_cast<QWidget*>(m_daysEdit), static_cast<QWidget*>(m_daysSpin),
                       static_cast<QWidget*>(m_daysLabel)})
        w->setEnabled(deleting);
    const bool mail = m_sendAlarms->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(m_levelsLabel), static_cast<QWidget*>(m_information),
                       static_cast<QWidget*>(m_significant), static_cast<QWidget*>(m_toLabel),
                       static_cast<QWidget*>(m_toEdit), static_cast<QWidget*>(m_fromLabel),
                       static_cast<QWidget*>(m_fromEdit), static_cast<QWidget*>(m_hostLabel),
                       static_cast<QWidget*>(m_hostEdit), static_cast<QWidget*>(m_portLabel),
                       static_cast<QWidget*>(m_portEdit), static_cast<QWidget*>(m_authenticate)})
        w->setEnabled(mail);
    // Critical alarms are always mailed when mail is on.
    m_critical->setEnabled(false);
    const bool login = mail && m_authenticate->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(m_userLabel), static_cast<QWidget*>(m_userEdit),
                       static_cast<QWidget*>(m_passwordLabel), static_cast<QWidget*>(m_passwordEdit)})
        w->setEnabled(login);
}

void CLoggerDlg::OnChoose()
{
    // Brings the fields up to date with what was typed before the chooser opens.
    TakeControls();
    // Goes in as the starting folder and comes back as the chosen one. Working on a copy keeps the
    // stored path unchanged when the user cancels.
    std::string folder = m_archive.m_path;
    bool chosen = false;
    // A chooser that has been supplied takes the place of the built-in folder dialog, and both
    // paths share the handling of the result below.
    if (m_chooser) {
        chosen = m_chooser(*this, &folder);
    } else {
        CPathDlg dialog(this);
        dialog.SetShellItemCache(GetAppShellItemCache());
        dialog.SetStickyKey(plat::HKEY_CURRENT_USER, GetStickyKey());
        dialog.SetTitle("Log files path");
        dialog.SetInstructions("Choose a folder in which to store log files.");
        dialog.SetPath(folder);
        // Folders here are plain paths: the chooser keeps no shell items, so
        // the owner's cache has nothing to hold.
        (void)m_shellItemCache;
        // Finished days are moved into dated folders there and old ones pruned.
        chosen = ChooseFolder(&dialog, &folder, true, true, false);
    }
    if (!chosen)
        return;
    // Field, edit and tooltip change together. TakeControls later reads the path back from the
    // edit, so setting the field alone would be lost.
    m_archive.m_path = folder;
    m_folderEdit->setText(Q(folder));
    m_toolTips.AddTool(m_folderEdit, folder);
    UpdateControlStates();
}

void CLoggerDlg::OnShowLogFiles()
{
    // Opens the folder shown in the dialog, which may have been chosen just now and not yet
    // confirmed with OK.
    const std::string folder = S(m_folderEdit);
    const bool shown = m_opener ? m_opener(folder) : plat::OpenFolder(folder);
    if (!shown)
        plat::MessageBox(this, "The log files folder could not be shown.", std::string(),
                         plat::MB_OK | plat::MB_ICONSTOP);
}

// The four checks follow one pattern: the edit is tested against the range its spin box got from
// SpinEdit, and only the verdict is passed on. The parsed number is dropped because TakeControls
// reads the edit again when the values are needed.
bool CLoggerDlg::OnDaysDone()
{
    int value = 0;
    return ValidateSpinEdit(
        m_daysEdit, m_daysSpin,
        "The time after which log files should be deleted must be between %d and %d days.", "%d", &value);
}

bool CLoggerDlg::OnAlarmAgeDone()
{
    int value = 0;
    return ValidateSpinEdit(m_alarmAgeEdit, m_alarmAgeSpin,
                            "The time after which to clear alarms must be between %d and %d days.", "%d",
                            &value);
}

// The limits are in megabytes, as the unit label beside the field says.
bool CLoggerDlg::OnSpaceDone()
{
    int value = 0;
    return ValidateSpinEdit(m_spaceEdit, m_spaceSpin,
                            "The minimum available disk space must be between %dMB and %dMB.", "%d", &value);
}

bool CLoggerDlg::OnNoDataDone()
{
    int value = 0;
    return ValidateSpinEdit(m_noDataEdit, m_noDataSpin,
                            "The maximum time without data must be between %d and %d minutes.", "%d", &value);
}
