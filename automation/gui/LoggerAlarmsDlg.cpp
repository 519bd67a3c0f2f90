/*
 * Keeps a table of alarms and decides how a critical one is brought to the user's notice. The
 * logger calls the function installed by RegisterWith, which reaches AddAlarm directly on the
 * window's thread or through a queued copy from another thread. AddAlarm drops expired rows,
 * appends the new one, then shows the window, rings or raises a tray balloon. The list object only
 * borrows the dialog's widgets, so they must be bound first and the columns set up before alarms
 * arrive.
 */
#include "automation/gui/LoggerAlarmsDlg.h"

#include "automation/LayerSupport.h"
#include "automation/Logger.h"
#include "core/DateTime.h"
#include "platform/base/TimeFormat.h"
#include "platform/gui/Shell.h"
#include "shell/SysTrayIcon.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMainWindow>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>
#include <utility>

namespace {

using Guard = automation::TimedLockGuard;

constexpr int kTemplateId = 3001;
// The third value is the sum of the first two, 130 + 130 = 260, and must follow them: the event
// column gets what is left of the width.
constexpr int kDateColumnWidth = 130, kSourceColumnWidth = 130, kFixedColumns = 260;
constexpr int kBalloonSeconds = 10;

// One 15 x 16 picture per level: blue information, amber significant, red critical.
std::vector<QIcon> LevelImages()
{
    const QColor colours[] = {QColor(0, 90, 200), QColor(230, 160, 0), QColor(210, 0, 0)};
    std::vector<QIcon> images;
    for (const QColor& colour : colours) {
        QPixmap pixmap(15, 16);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(colour);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(1, 2, 13, 13);
        painter.setPen(Qt::white);
        painter.drawLine(7, 5, 7, 10);
        painter.drawPoint(7, 12);
        images.emplace_back(pixmap);
    }
    return images;
}

// The first QMainWindow found among the top-level widgets decides. With none, the answer is false,
// and a critical alarm then goes to the tray.
bool MainWindowShowing()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w))
            return w->isVisible() && !w->isMinimized();
    return false;
}

int ScrollBarWidth(const QWidget* w)
{
    return w->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, w);
}

} // namespace

CLoggerAlarmsList::CLoggerAlarmsList()
{
    m_attention.mainWindowShowing = MainWindowShowing;
    // The desktop has no named system sounds; the display's bell stands for the exclamation.
    m_attention.playSound = [] { plat::PlaySoundAsync(std::string()); };
}

// Stores borrowed pointers; the widgets stay owned by their Qt parents. It must come before
// InitList, which refuses to run without an owner and a list. Either button may be null, as
// UpdateButtons checks each.
bool CLoggerAlarmsList::Bind(QWidget* owner, QTableWidget* list, QPushButton* clearSelected,
                             QPushButton* clearAll)
{
    Guard lock(m_lock);
    if (!lock)
        return false;
    m_owner = owner;
    m_list = list;
    m_clearSelected = clearSelected;
    m_clearAll = clearAll;
    return true;
}

// Takes no lock and does not check the list, so callers must have done both. With a viewport of
// 500 and a scroll bar of 16 the result is 500 - 16 - 260 = 224; a narrow window gives 0, never a
// negative width. Room for the scroll bar is set aside even while none is shown.
int CLoggerAlarmsList::EventColumnDefault() const
{
    return std::max(0, m_list->viewport()->width() - ScrollBarWidth(m_list) - kFixedColumns);
}

// Seconds, in the same scale as the alarm times. A clock set through SetClock replaces the system
// time, which lets expiry be tried without waiting.
int64_t CLoggerAlarmsList::Now() const
{
    return m_clock ? m_clock() : plat::NowUTC();
}

// Must run before the first alarm: it makes the three columns AddAlarm fills and the pictures it
// looks up by level.
bool CLoggerAlarmsList::InitList()
{
    Guard lock(m_lock);
    if (!lock || !m_owner || !m_list)
        return false;
    m_list->setColumnCount(3);
    m_list->setHorizontalHeaderLabels({"Date and time", "Source", "Event"});
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->hide();
    m_list->setShowGrid(false);
    m_list->setWordWrap(false);
    m_list->setColumnWidth(0, kDateColumnWidth);
    m_list->setColumnWidth(1, kSourceColumnWidth);
    m_list->setColumnWidth(2, EventColumnDefault());
    m_list->setIconSize(QSize(15, 16));
    m_images = LevelImages();
    return true;
}

// Null is allowed and only drops expired rows; the result is then false, since it tells whether a
// row was added. What the attention step needs is copied out under the lock, because that step
// runs after the lock is released.
bool CLoggerAlarmsList::AddAlarm(const CLoggerAlarm* alarm)
{
    bool inserted = false;
    bool critical = false;
    std::string source, text;
    CSysTrayIcon* trayIcon = nullptr;
    uint32_t trayIconId = 0;
    {
        Guard lock(m_lock);
        if (!lock || !m_owner || !m_list)
            return false;
        if (m_logger) {
            // One day applies if the logger supplies no age.
            int32_t maximumAge = 1;
            CLogger::TSettings s;
            s.alarmsMaximumAge = &maximumAge;
            m_logger->GetSettings(s);
            // With a maximum age of 2 days and a current time of 1000000, the limit is 1000000 -
            // 172800 = 827200. A row stamped exactly 827200 stays, one stamped 827199 goes.
            const int64_t oldest = Now() - static_cast<int64_t>(maximumAge) * 86400;
            // Runs from the bottom up, because removing a row shifts the ones below it and a
            // forward loop would skip some.
            for (int row = m_list->rowCount() - 1; row >= 0; --row) {
                QTableWidgetItem* item = m_list->item(row, 0);
                if (item && item->data(kTimeRole).toLongLong() < oldest)
                    m_list->removeRow(row);
            }
        }
        if (alarm) {
            if (m_logger) {
                std::string format;
                CLogger::TSettings s;
                s.alarmsDateFormat = &format;
                // Asked for every alarm, so a changed format applies from the next row on, while
                // older rows keep their text. An empty format or a failed query leaves the last
                // one in use.
                if (m_logger->GetSettings(s) && !format.empty())
                    m_dateFormat = format;
            }
            const int row = m_list->rowCount();
            m_list->insertRow(row);
            auto* when = new QTableWidgetItem(
                QString::fromStdString(FormatLocalTime(CTime(alarm->m_time), m_dateFormat.c_str())));
            // A level without a picture still gets its row, just no icon.
            if (alarm->m_level >= 0 && alarm->m_level < static_cast<int>(m_images.size()))
                when->setIcon(m_images[alarm->m_level]);
            // The raw time is kept beside the text because the expiry check compares seconds and
            // could not rely on a date in a configurable format.
            when->setData(kTimeRole, QVariant::fromValue<qlonglong>(alarm->m_time));
            m_list->setItem(row, 0, when);
            m_list->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(alarm->m_source)));
            const QString event = QString::fromStdString(alarm->m_text);
            m_list->setItem(row, 2, new QTableWidgetItem(event));
            // The spaces stand for a margin on both sides. The column only grows here, so a short
            // event after a long one does not narrow it; ClearAll brings back the default.
            const int needed = QFontMetrics(m_list->font()).horizontalAdvance("  " + event + "  ");
            if (needed > m_list->columnWidth(2))
                m_list->setColumnWidth(2, needed);
            m_list->scrollToItem(when);
            inserted = true;
            // Level 2 and above count as critical, including levels that have no picture.
            critical = alarm->m_level > 1;
            source = alarm->m_source;
            text = alarm->m_text;
            trayIcon = m_trayIcon;
            trayIconId = m_trayIconId;
        }
    }
    if (inserted && critical) {
        // With the main window in view, the alarms window is brought up and the sound played.
        // Otherwise the tray balloon carries the source and text, and without a tray icon the
        // sound alone is left.
        if (m_attention.mainWindowShowing && m_attention.mainWindowShowing()) {
            if (m_owner->isHidden())
                m_owner->show();
            if (m_attention.playSound)
                m_attention.playSound();
        } else if (trayIcon) {
            trayIcon->ShowBalloon(static_cast<int>(trayIconId), source, text, CSysTrayIcon::balloonWarning,
                                  kBalloonSeconds);
        } else if (m_attention.playSound) {
            m_attention.playSound();
        }
    }
    // Needed without a new alarm too, as expiry may have removed the last row or a selected one.
    // It takes the lock itself, so it comes after the locked block.
    UpdateButtons();
    return inserted;
}

void CLoggerAlarmsList::UpdateButtons()
{
    Guard lock(m_lock);
    if (!lock || !m_list)
        return;
    if (m_clearSelected)
        m_clearSelected->setEnabled(!m_buttonsDisabled &&
                                    !m_list->selectionModel()->selectedRows().isEmpty());
    if (m_clearAll)
        m_clearAll->setEnabled(!m_buttonsDisabled && m_list->rowCount() > 0);
}

void CLoggerAlarmsList::ClearSelected()
{
    {
        Guard lock(m_lock);
        if (!lock || !m_list)
            return;
        QModelIndexList rows = m_list->selectionModel()->selectedRows();
        std::vector<int> numbers;
        for (const QModelIndex& index : rows)
            numbers.push_back(index.row());
        // Sorting through reverse iterators puts the highest row first. With rows 1 and 3
        // selected, 3 goes first and 1 still names the same row; the other way round, 3 would have
        // become 2.
        std::sort(numbers.rbegin(), numbers.rend());
        for (int row : numbers)
            m_list->removeRow(row);
    }
    UpdateButtons();
}

void CLoggerAlarmsList::ClearAll()
{
    {
        Guard lock(m_lock);
        if (!lock || !m_list)
            return;
        m_list->setRowCount(0);
        // Undoes the widening that long events caused.
        m_list->setColumnWidth(2, EventColumnDefault());
    }
    UpdateButtons();
}

// The viewport is compared at its new width. Growing by 40 to 524 with an event column of 224
// passes, since 524 >= 484, and the column becomes 264. When a long event has made the column
// wider than the view, it keeps its width. A negative dx shrinks the column, down to 0 at the
// least.
void CLoggerAlarmsList::OnGrow(int dx)
{
    Guard lock(m_lock);
    if (!lock || !m_list || dx == 0)
        return;
    if (m_list->viewport()->width() >= m_list->columnWidth(2) + kFixedColumns)
        m_list->setColumnWidth(2, std::max(0, m_list->columnWidth(2) + dx));
}

bool CLoggerAlarmsList::SetLogger(CLogger* logger)
{
    Guard lock(m_lock);
    if (!lock)
        return false;
    m_logger = logger;
    return true;
}

CLogger* CLoggerAlarmsList::GetLogger()
{
    Guard lock(m_lock);
    return lock ? m_logger : nullptr;
}

// The setters pass the address of the member, so that it is written only once the lock is held.
// False means the old value is still in place.
template <typename T, typename V> bool CLoggerAlarmsList::Set(T* member, V&& value)
{
    Guard lock(m_lock);
    if (!lock)
        return false;
    *member = std::forward<V>(value);
    return true;
}

// Returns a copy made under the lock. On failure it is a default value, null for pointers and 0
// for numbers, which the caller cannot tell from a member that really holds it.
template <typename T> T CLoggerAlarmsList::Get(const T& member)
{
    Guard lock(m_lock);
    return lock ? member : T();
}

bool CLoggerAlarmsList::SetOwner(QWidget* owner)
{
    return Set(&m_owner, owner);
}

QWidget* CLoggerAlarmsList::GetOwner()
{
    return Get(m_owner);
}

CSysTrayIcon* CLoggerAlarmsList::GetTrayIcon()
{
    return Get(m_trayIcon);
}

uint32_t CLoggerAlarmsList::GetTrayIconId()
{
    return Get(m_trayIconId);
}

bool CLoggerAlarmsList::SetList(QTableWidget* list)
{
    return Set(&m_list, list);
}

QTableWidget* CLoggerAlarmsList::GetList()
{
    return Get(m_list);
}

bool CLoggerAlarmsList::SetClearSelectedButton(QPushButton* button)
{
    return Set(&m_clearSelected, button);
}

QPushButton* CLoggerAlarmsList::GetClearSelectedButton()
{
    return Get(m_clearSelected);
}

bool CLoggerAlarmsList::SetClearAllButton(QPushButton* button)
{
    return Set(&m_clearAll, button);
}

QPushButton* CLoggerAlarmsList::GetClearAllButton()
{
    return Get(m_clearAll);
}

bool CLoggerAlarmsList::SetImages(std::vector<QIcon> images)
{
    return Set(&m_images, std::move(images));
}

std::vector<QIcon> CLoggerAlarmsList::GetImages()
{
    return Get(m_images);
}

bool CLoggerAlarmsList::SetDateFormat(const std::string& format)
{
    return Set(&m_dateFormat, format);
}

// Icon and id change under one lock, so AddAlarm, which reads both under the same lock, cannot
// pair a new icon with an old id.
bool CLoggerAlarmsList::SetTrayIcon(CSysTrayIcon* trayIcon, uint32_t id)
{
    Guard lock(m_lock);
    if (!lock)
        return false;
    m_trayIcon = trayIcon;
    m_trayIconId = id;
    return true;
}

// The flag is stored, not just applied to the buttons, because every alarm and selection change
// recomputes their state and would otherwise enable them again.
bool CLoggerAlarmsList::SetButtonsDisabled(bool disabled)
{
    {
        Guard lock(m_lock);
        if (!lock)
            return false;
        m_buttonsDisabled = disabled;
    }
    UpdateButtons();
    return true;
}

bool CLoggerAlarmsList::GetButtonsDisabled()
{
    Guard lock(m_lock);
    return lock && m_buttonsDisabled;
}

std::string CLoggerAlarmsList::GetDateFormat()
{
    Guard lock(m_lock);
    return lock ? m_dateFormat : std::string();
}

void CLoggerAlarmsList::SetAttention(TAttention attention)
{
    Guard lock(m_lock);
    if (lock)
        m_attention = std::move(attention);
}

void CLoggerAlarmsList::SetClock(Clock clock)
{
    Guard lock(m_lock);
    if (lock)
        m_clock = std::move(clock);
}

CLoggerAlarmsDlg::CLoggerAlarmsDlg(QWidget* parent) : CStatusDlg(kTemplateId, parent)
{
    setWindowTitle("Alarms");
    // The list and its buttons stand on the window colour, as the list itself does.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    m_list = new QTableWidget(this);
    layout->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_clearSelected = new QPushButton("Clear selected", this);
    m_clearAll = new QPushButton("Clear all", this);
    buttons->addWidget(m_clearSelected);
    buttons->addWidget(m_clearAll);
    layout->addLayout(buttons);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    // The list logic gets its widgets before the signals are connected, so no handler meets an
    // unbound list.
    m_alarms.Bind(this, m_list, m_clearSelected, m_clearAll);
    connect(m_clearSelected, &QPushButton::clicked, this, [this] { m_alarms.ClearSelected(); });
    connect(m_clearAll, &QPushButton::clicked, this, [this] { m_alarms.ClearAll(); });
    connect(m_list, &QTableWidget::itemSelectionChanged, this, [this] { m_alarms.UpdateButtons(); });
}

CLoggerAlarmsDlg::~CLoggerAlarmsDlg() = default;

// The list gets the logger first, since AddAlarm asks it for the age limit and date format. The
// installed function holds a QPointer rather than this, and answers false once the window is gone.
bool CLoggerAlarmsDlg::RegisterWith(CLogger* logger)
{
    if (!logger || !SetLogger(logger))
        return false;
    QPointer<CLoggerAlarmsDlg> self(this);
    return logger->SetAlarmWindow([self](const CLoggerAlarm& alarm) {
        if (!self)
            return false;
        // On the window's own thread the alarm is passed by address, which is enough because the
        // call returns only after the row is made.
        if (QThread::currentThread() == self->thread())
            return self->WindowProc(WM_LOGGER_ALARM, 0, reinterpret_cast<plat::LPARAM>(&alarm)) != 0;
        // The raising thread goes on; the window takes its own copy.
        CLoggerAlarm copy(alarm);
        // From another thread this is queued, so true means only that the alarm was handed over.
        // The window may be destroyed before the queue is served, hence the second check inside.
        return QMetaObject::invokeMethod(self.data(), [self, copy] {
            if (self)
                self->AddAlarm(&copy);
        });
    });
}

void CLoggerAlarmsDlg::SetModeA(bool flag)
{
    CStatusDlg::SetModeA(flag);
    m_alarms.SetButtonsDisabled(flag);
}

// The list is prepared after the base class has set up its controls. The closing UpdateButtons
// greys both buttons while there are no rows.
void CLoggerAlarmsDlg::InitControls()
{
    SetResizable(true);
    CStatusDlg::InitControls();
    m_alarms.InitList();
    m_alarms.UpdateButtons();
}

// Only the width needs work: the layout gives extra height to the list by its stretch factor.
void CLoggerAlarmsDlg::OnSizeDelta(int dx, int dy)
{
    (void)dy;
    m_alarms.OnGrow(dx);
}

// For an alarm, lParam is the address of a CLoggerAlarm that must stay valid during the call. The
// answer is 1 even if no row could be added, so it says that the message was handled, not that the
// alarm is listed.
plat::LRESULT CLoggerAlarmsDlg::WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam)
{
    if (message == WM_LOGGER_ALARM) {
        AddAlarm(reinterpret_cast<const CLoggerAlarm*>(lParam));
        return 1;
    }
    return CStatusDlg::WindowProc(message, wParam, lParam);
}
