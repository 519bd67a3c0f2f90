/*
 * Builds the four settings pages and moves values between their controls and their members.
 * DoDataExchange serves both directions: with saveAndValidate set it reads the controls, otherwise
 * it fills them. Button handlers follow one pattern: read all controls, change one member, then
 * refill, so that unsaved typing survives. UpdateControlStates greys what the current choices make
 * irrelevant, and focus-out filters run the range checks. The pages do not touch the stored
 * settings; the owning dialog fills and collects their members, except that range rings are edited
 * in place through a bound list and the Session page's Reset acts at once.
 */
#include "shell/ConfigPages.h"

#include "controls/ColourControls.h"
#include "controls/ComboBoxes.h"
#include "controls/ResourceIcons.h"
#include "core/gui/FileDialog.h"
#include "core/gui/PathDlg.h"
#include "core/gui/StickyDlg.h"
#include "overlays/RangeRing.h"
#include "overlays/gui/FeatureChoosers.h"
#include "overlays/gui/RangeRingsListCtrl.h"
#include "platform/base/Format.h"
#include "platform/gui/Shell.h"
#include "shell/AppSettings.h"
#include "shell/OstrelApp.h"
#include "shell/PlacementMemory.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace {

// The text is taken as UTF-8, which lets callers spell the degree sign as the bytes C2 B0.
QLabel* Label(const char* text, QWidget* parent)
{
    return new QLabel(QString::fromUtf8(text), parent);
}

// Used for paths, which the user changes through the Choose and Reset buttons and not by typing.
QLineEdit* ReadOnlyEdit(QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    plat::SetReadOnlyField(e);
    return e;
}

// Rows follow the order of the items, and the pages exchange the row index as the value, so
// reordering a list changes what a stored setting means.
QComboBox* List(QWidget* parent, std::initializer_list<const char*> items)
{
    auto* c = new QComboBox(parent);
    for (const char* i : items)
        c->addItem(QString::fromUtf8(i));
    return c;
}

// "/data/logo.png" gives "/data". A name without a slash, and a file directly under the root such
// as "/logo.png", both give an empty string.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A file can be made in the folder (permissions alone do not tell: the
// superuser passes them, and read-only mounts answer only to a try).
bool FolderIsWritable(const std::string& folder)
{
    // mkstemp needs the six X characters at the very end and replaces them in this buffer with the
    // name it made, so the string must be writable and is the one to unlink afterwards.
    std::string probe = folder + "/.zelk-write-test-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

// The up-down control of a number edit: its arrows step the number within the range.
QWidget* MakeUpDown(QLineEdit* buddy, int minimum, int maximum, const char* id)
{
    // The limits are kept as properties on the box and read at each click, so they can be changed
    // or queried later; CheckWindow takes its range from them. The box shares the edit's parent,
    // which lets both go into one row of the layout.
    auto* box = new QWidget(buddy->parentWidget());
    box->setObjectName(id);
    box->setProperty("minimum", minimum);
    box->setProperty("maximum", maximum);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const int step : {1, -1}) {
        auto* arrow = new QToolButton(box);
        arrow->setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
        arrow->setAutoRepeat(true);
        arrow->setFixedSize(16, 11);
        QObject::connect(arrow, &QToolButton::clicked, box, [buddy, box, step] {
            const int lo = box->property("minimum").toInt(), hi = box->property("maximum").toInt();
            bool ok = false;
            // Text that is not a whole number starts again at the minimum. With limits 5 and 60,
            // "abc" gives 5 on either arrow, 60 stepped up stays 60, and 2 stepped up gives 3,
            // which is raised to 5.
            const int value = buddy->text().trimmed().toInt(&ok);
            buddy->setText(QString::number(std::clamp(ok ? value + step : lo, lo, hi)));
        });
        column->addWidget(arrow);
    }
    return box;
}

// Row 0 stands for size 0, the default. SizeToIndex and IndexToSize both read the numbers out of
// these texts, so a new size needs just an entry here, as long as it begins with its number
// followed by a unit.
const char* const kSizes[] = {"(default)", "7pt",  "8pt",  "9pt",  "10pt", "11pt",
                              "12pt",      "14pt", "18pt", "24pt", "36pt", "48pt"};

} // namespace

// ---------------------------------------------------------------- Station

CStationConfigDlg::CStationConfigDlg(QWidget* parent) : CSettingsDlg(210, parent)
{
    // The page lies on a tab: it shows the tab's background.
    m_themeHelper.EnableThemeDialogTexture(this, theme::ETDT_ENABLETAB);
    // Makes the page an embedded child and not a window of its own, so that it can lie inside the
    // tab. The other pages do the same.
    setWindowFlags(Qt::Widget);
    auto* top = new QVBoxLayout(this);

    auto* details = new QGroupBox("Details", this);
    auto* dg = new QGridLayout(details);
    dg->addWidget(Label("Name:", details), 0, 0);
    m_titleEdit = new QLineEdit(details);
    dg->addWidget(m_titleEdit, 0, 1, 1, 3);
    dg->addWidget(Label("Description:", details), 1, 0);
    m_descriptionEdit = new QPlainTextEdit(details);
    // Without this the Tab key would put a tab character into the description and the keyboard
    // could not move on to the next control.
    m_descriptionEdit->setTabChangesFocus(true);
    m_descriptionEdit->setMaximumHeight(60);
    dg->addWidget(m_descriptionEdit, 1, 1, 1, 3);
    dg->addWidget(Label("Logo:", details), 2, 0);
    m_logoEdit = ReadOnlyEdit(details);
    dg->addWidget(m_logoEdit, 2, 1);
    m_logoChoose = new QPushButton("Choose...", details);
    m_logoReset = new QPushButton("Reset", details);
    dg->addWidget(m_logoChoose, 2, 2);
    dg->addWidget(m_logoReset, 2, 3);
    top->addWidget(details);

    auto* processing = new QGroupBox("Processing", this);
    auto* pg = new QGridLayout(processing);
    m_limitCheck = new QCheckBox("Limit worker threads to:", processing);
    m_threadsEdit = new QLineEdit(processing);
    pg->addWidget(m_limitCheck, 0, 0);
    // The upper limit is the processor count, the same one CheckThreads and TConfigValues::CopyTo
    // use; the three have to agree or a value accepted here would be altered on OK.
    m_threadsSpin = MakeUpDown(m_threadsEdit, 1, ProcessorCount(), "1738");
    auto* threads = new QHBoxLayout;
    threads->setSpacing(0);
    threads->addWidget(m_threadsEdit);
    threads->addWidget(m_threadsSpin);
    pg->addLayout(threads, 0, 1);
    pg->addWidget(Label("Available CPU cores:", processing), 0, 2);
    m_cpuText = new QLabel(processing);
    pg->addWidget(m_cpuText, 0, 3);
    auto* note =
        Label("If not limited, half the available cores (up to a maximum of 8) will be used.", processing);
    note->setWordWrap(true);
    pg->addWidget(note, 1, 0, 1, 4);
    top->addWidget(processing);

    auto* position = new QGroupBox("Position", this);
    auto* og = new QGridLayout(position);
    m_autoCheck = new QCheckBox("Update automatically", position);
    og->addWidget(m_autoCheck, 0, 0, 1, 2);
    og->addWidget(Label("Source:", position), 1, 0);
    // The two radio buttons exclude each other because they share the group box as parent; placing
    // one under another parent would let both be checked.
    m_fileRadio = new QRadioButton("File:", position);
    m_fixedRadio = new QRadioButton("Fixed", position);
    og->addWidget(m_fileRadio, 1, 1);
    m_positionFileEdit = ReadOnlyEdit(position);
    og->addWidget(m_positionFileEdit, 1, 2);
    m_positionChoose = new QPushButton("Choose...", position);
    m_positionReset = new QPushButton("Reset", position);
    og->addWidget(m_positionChoose, 1, 3);
    og->addWidget(m_positionReset, 1, 4);
    og->addWidget(m_fixedRadio, 2, 1);
    m_latitudeLabel = Label("Latitude:", position);
    m_latitudeEdit = new QLineEdit(position);
    m_latitudeUnit = Label("\xC2\xB0N", position);
    m_longitudeLabel = Label("Longitude:", position);
    m_longitudeEdit = new QLineEdit(position);
    // The field counts west as positive, the reverse of the stored setting. The dialog changes the
    // sign when it fills and reads the page, so code in this class must not change it again.
    m_longitudeUnit = Label("\xC2\xB0W", position);
    auto* coordinates = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{m_latitudeLabel, m_latitudeEdit, m_latitudeUnit,
                                                      m_longitudeLabel, m_longitudeEdit, m_longitudeUnit})
        coordinates->addWidget(w);
    og->addLayout(coordinates, 3, 1, 1, 4);
    top->addWidget(position);

    auto* updating = new QGroupBox("Document updating", this);
    auto* ug = new QGridLayout(updating);
    ug->addWidget(Label("Interval:", updating), 0, 0);
    m_intervalEdit = new QLineEdit(updating);
    auto* interval = new QHBoxLayout;
    interval->setSpacing(0);
    interval->addWidget(m_intervalEdit);
    interval->addWidget(MakeUpDown(m_intervalEdit, 5, 60, "1736"));
    ug->addLayout(interval, 0, 1);
    ug->addWidget(Label("seconds", updating), 0, 2);
    m_soundCheck = new QCheckBox("Play a sound when documents are updated", updating);
    ug->addWidget(m_soundCheck, 1, 0, 1, 4);
    m_soundEdit = ReadOnlyEdit(updating);
    ug->addWidget(m_soundEdit, 2, 0, 1, 2);
    m_soundChoose = new QPushButton("Choose...", updating);
    m_soundReset = new QPushButton("Reset", updating);
    m_soundPlay = new CHotTrackButton(updating);
    m_soundPlay->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    m_soundPlay->setAccessibleName("Play");
    m_toolTips.AddTool(m_soundPlay, "Play current sound");
    ug->addWidget(m_soundChoose, 2, 2);
    ug->addWidget(m_soundReset, 2, 3);
    ug->addWidget(m_soundPlay, 2, 4);
    m_soundNote = Label("Leave blank to ring the desktop's alert bell.", updating);
    ug->addWidget(m_soundNote, 3, 0, 1, 4);
    top->addWidget(updating);

    auto* formats = new QGroupBox("Display formats", this);
    auto* fg = new QGridLayout(formats);
    fg->addWidget(Label("Position:", formats), 0, 0);
    // Rows 0 to 2 stand for the stored formats 1 to 3; the dialog subtracts and adds the one.
    m_positionList = List(formats, {"ddd.dddd\xC2\xB0", "ddd\xC2\xB0mm.mmm'", "ddd\xC2\xB0mm'ss.s\""});
    fg->addWidget(m_positionList, 0, 1);
    fg->addWidget(Label("d=degrees, m=minutes of arc,\ns=seconds of arc", formats), 1, 1);
    fg->addWidget(Label("Time:", formats), 0, 2);
    m_timeList = List(formats, {"UTC", "Local time when ingested", "Current local time"});
    fg->addWidget(m_timeList, 0, 3);
    fg->addWidget(Label("File names:", formats), 1, 2);
    m_fileTimeList = List(formats, {"UTC", "Local time when ingested", "Current local time"});
    fg->addWidget(m_fileTimeList, 1, 3);
    fg->addWidget(Label("Temperature:", formats), 2, 2);
    // The literals are split because a hex escape takes in every hex digit that follows: C and F
    // are such digits and would be read as part of the B0 byte. N and W above are not, so those
    // labels need no split.
    m_temperatureList = List(formats, {"\xC2\xB0"
                                       "C",
                                       "\xC2\xB0"
                                       "F",
                                       "K"});
    fg->addWidget(m_temperatureList, 2, 3);
    top->addWidget(formats);

    // Leaving one of these edits brings a FocusOut event to eventFilter, which runs the matching
    // range check.
    for (QLineEdit* e : {m_latitudeEdit, m_longitudeEdit, m_intervalEdit, m_threadsEdit})
        e->installEventFilter(this);
    // clicked comes from the user's action and not from setChecked, so filling the controls does
    // not run these handlers in the middle of a transfer.
    connect(m_autoCheck, &QCheckBox::clicked, this, [this] { OnAutoUpdate(); });
    for (QAbstractButton* b :
         std::initializer_list<QAbstractButton*>{m_fileRadio, m_fixedRadio, m_limitCheck, m_soundCheck})
        connect(b, &QAbstractButton::clicked, this, [this] { ReadThenUpdate(); });
    connect(m_logoChoose, &QPushButton::clicked, this, [this] {
        // The members are brought up to date first. TransferToControls below rewrites all the
        // controls, and without this read it would put back old values over whatever had been
        // typed but not yet collected.
        TransferFromControls();
        std::string chosen;
        // The filter number counts from 1, so 6 preselects the last entry, the one that takes all
        // five graphic types together.
        if (ChooseFile(
                "Select logo file",
                "Bitmap files (*.bmp)|*.bmp|GIF files (*.gif)|*.gif|JPEG files (*.jpg)|*.jpg|PNG files "
                "(*.png)|*.png|TIFF files (*.tif)|*.tif|Graphic files (*.bmp, *.gif, *.jpg, *.png, "
                "*.tif)|*.bmp;*.gif;*.jpg;*.png;*.tif||",
                6, m_logo, &chosen)) {
            m_logo = chosen;
            TransferToControls();
        }
    });
    connect(m_logoReset, &QPushButton::clicked, this, [this] {
        TransferFromControls();
        m_logo.clear();
        TransferToControls();
    });
    connect(m_soundChoose, &QPushButton::clicked, this, [this] {
        TransferFromControls();
        std::string chosen;
        if (ChooseFile("Select sound file", "Wave files (*.wav)|*.wav|||", 1, m_soundFile, &chosen)) {
            m_soundFile = chosen;
            TransferToControls();
        }
    });
    connect(m_soundReset, &QPushButton::clicked, this, [this] {
        TransferFromControls();
        m_soundFile.clear();
        TransferToControls();
    });
    connect(m_soundPlay, &QPushButton::clicked, this, [this] {
        TransferFromControls();
        // The file is played whether or not it has been saved, since the path comes from the
        // page's own member, read from the controls just before.
        m_sound.Play(m_soundFile);
    });
    connect(m_positionChoose, &QPushButton::clicked, this, [this] {
        TransferFromControls();
        std::string chosen;
        if (ShowFileDialog(true, m_positionFile, std::string(), "GPS source file",
                           "Any file type (*.*)|*.*||", 0, parentWidget(), &chosen, false)) {
            m_positionFile = chosen;
            TransferToControls();
        }
    });
    connect(m_positionReset, &QPushButton::clicked, this, [this] {
        TransferFromControls();
        // Returns to the default the dialog supplied in InitControls, whereas the logo and sound
        // resets above empty their paths.
        m_positionFile = m_defaultPositionFile;
        TransferToControls();
    });
}

// Shows the preview file dialog and reports success just for a non-empty path accepted with OK.
// *chosen is left alone on cancel. The callers pass a local string and copy it into their member
// after a true result, so a cancelled dialog keeps the old file.
bool CStationConfigDlg::ChooseFile(const char* title, const char* filter, int filterIndex,
                                   const std::string& current, std::string* chosen)
{
    const COstrelAppSettings* app = GetOstrelApp();
    // There may be no application object; the time display then falls back to 1 and the preview
    // folder to an empty path.
    CBrellinFileDialog dlg(true, std::string(), std::string(), "OK", "Cancel", OFN_FILEMUSTEXIST, filter,
                           parentWidget(), app ? app->m_timeDisplay : 1);
    dlg.SetPreviewFolder(app ? app->m_temporaryPath : std::string());
    dlg.SetStickyKey(kStickyThingsKey);
    dlg.setWindowTitle(title);
    const QStringList filters = CBrellinFileDialog::ConvertFilter(filter);
    // filterIndex counts from 1 while the list counts from 0. An index outside the list leaves the
    // dialog's own choice of filter.
    if (filterIndex >= 1 && filterIndex <= filters.size())
        dlg.selectNameFilter(filters[filterIndex - 1]);
    // Opens in the folder of the present file, so that picking a neighbouring one takes no
    // browsing. With no file set, the dialog keeps its own starting folder.
    if (!current.empty())
        dlg.setDirectory(QString::fromStdString(FolderOf(current)));
    if (dlg.DoModal() != plat::IDOK)
        return false;
    *chosen = dlg.GetPathName();
    return !chosen->empty();
}

void CStationConfigDlg::InitControls()
{
    m_cpuText->setText(QString::fromStdString(plat::Format("%d", ProcessorCount())));
    m_toolTips.AddTool(m_logoEdit, m_logo);
    m_toolTips.AddTool(m_positionFileEdit, m_positionFile);
    m_toolTips.AddTool(m_soundEdit, m_soundFile);
}

// The one list of what belongs to the page, used for reading and for filling. A control left out
// here would keep its text on screen but lose it when the page is left.
void CStationConfigDlg::DoDataExchange(plat::DataExchange& dx)
{
    plat::DDX_Text(dx, m_titleEdit, m_title);
    // A Windows multi-line edit gives its lines ended by CR LF, as the stored description keeps them.
    if (dx.saveAndValidate) {
        // Rebuilt from empty, since the loop below appends. Two lines "A" and "B" are stored as
        // "A\r\nB".
        m_description.clear();
        for (const QChar c : m_descriptionEdit->toPlainText())
            m_description += c == '\n' ? std::string("\r\n") : QString(c).toStdString();
    } else {
        // Each pass finds a CR LF pair and erases one character at its start, the CR, so "A\r\nB"
        // becomes "A\nB". The search ends because every pass removes one pair.
        std::string shown = m_description;
        for (size_t at; (at = shown.find("\r\n")) != std::string::npos;)
            shown.erase(at, 1);
        // setPlainText moves the cursor to the start and clears the undo history, so it is skipped
        // when the text is already the same. Handlers elsewhere on the page refill the controls
        // often.
        if (m_descriptionEdit->toPlainText().toStdString() != shown)
            m_descriptionEdit->setPlainText(QString::fromStdString(shown));
    }
    plat::DDX_Text(dx, m_logoEdit, m_logo);
    plat::DDX_Check(dx, m_limitCheck, m_limitThreads);
    plat::DDX_Text(dx, m_threadsEdit, m_threads);
    plat::DDX_Check(dx, m_autoCheck, m_autoUpdate);
    // The order gives the value: 0 for the file, 1 for the fixed position.
    plat::DDX_Radio(dx, {m_fileRadio, m_fixedRadio}, m_source);
    plat::DDX_Text(dx, m_positionFileEdit, m_positionFile);
    // Latitude and longitude are exchanged as text, so that what was typed is still there,
    // unconverted, for CheckLatitude and CheckLongitude to judge.
    plat::DDX_Text(dx, m_latitudeEdit, m_latitudeText);
    plat::DDX_Text(dx, m_longitudeEdit, m_longitudeText);
    plat::DDX_Text(dx, m_intervalEdit, m_interval);
    plat::DDX_Check(dx, m_soundCheck, m_playSound);
    plat::DDX_Text(dx, m_soundEdit, m_soundFile);
    plat::DDX_CBIndex(dx, m_positionList, m_positionFormat);
    plat::DDX_CBIndex(dx, m_timeList, m_timeDisplay);
    plat::DDX_CBIndex(dx, m_fileTimeList, m_timeInFileNames);
    plat::DDX_CBIndex(dx, m_temperatureList, m_temperatureUnits);
    if (dx.saveAndValidate) {
        // Must follow the exchange of the two texts above. strtod reads as far as the number goes:
        // "51.5N" gives 51.5, and text that does not begin with a number gives 0.
        m_latitude = std::strtod(m_latitudeText.c_str(), nullptr);
        m_longitude = std::strtod(m_longitudeText.c_str(), nullptr);
    }
}

// Puts the derived members in order before the base class does the exchange: the source must be
// Fixed when updating is off, and the coordinate texts are made anew from the numbers. Four
// decimals are kept, so 51.507412 is shown as 51.5074, and that shorter value is what the next
// read returns. The tooltips are renewed because the paths may have changed.
void CStationConfigDlg::TransferToControls()
{
    if (!m_autoUpdate)
        m_source = 1;
    m_latitudeText = plat::Format("%.4f", m_latitude);
    m_longitudeText = plat::Format("%.4f", m_longitude);
    CSettingsDlg::TransferToControls();
    m_toolTips.AddTool(m_logoEdit, m_logo);
    m_toolTips.AddTool(m_positionFileEdit, m_positionFile);
    m_toolTips.AddTool(m_soundEdit, m_soundFile);
}

// Looks at the controls themselves and not at the members, so it gives the right result even
// before a read. The file row needs both automatic updating and the File source, while the
// coordinates depend on Fixed alone, which keeps them editable when updating is off.
void CStationConfigDlg::UpdateControlStates()
{
    const bool limit = m_limitCheck->isChecked();
    const bool autoUpdate = m_autoCheck->isChecked();
    const bool file = m_fileRadio->isChecked();
    const bool sound = m_soundCheck->isChecked();
    m_threadsEdit->setEnabled(limit);
    m_threadsSpin->setEnabled(limit);
    m_fileRadio->setEnabled(autoUpdate);
    for (QWidget* w : std::initializer_list<QWidget*>{m_positionFileEdit, m_positionChoose, m_positionReset})
        w->setEnabled(autoUpdate && file);
    const bool fixed = m_fixedRadio->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{m_latitudeLabel, m_latitudeEdit, m_latitudeUnit,
                                                      m_longitudeLabel, m_longitudeEdit, m_longitudeUnit})
        w->setEnabled(fixed);
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_soundEdit, m_soundChoose, m_soundReset, m_soundPlay, m_soundNote})
        w->setEnabled(sound);
}

// With updating switched off a file source makes no sense, so the source is forced to Fixed and
// shown. Switching it on again leaves Fixed selected until the user picks File.
void CStationConfigDlg::OnAutoUpdate()
{
    TransferFromControls();
    if (!m_autoUpdate) {
        m_source = 1;
        TransferToControls();
    }
    UpdateControlStates();
}

void CStationConfigDlg::ReadThenUpdate()
{
    TransferFromControls();
    UpdateControlStates();
}

// The text is read into m_latitudeText first, because the validator works on that member. It gets
// pointers to the text and the number along with the edit, the limits and the message to use.
bool CStationConfigDlg::CheckLatitude()
{
    TransferFromControls();
    const bool ok = ValidateDoubleText(&m_latitudeText, -90.0, 90.0,
                                       "The latitude must be between %.1f and %.1f degrees North.", "%.4f",
                                       &m_latitude, m_latitudeEdit);
    return ok;
}

// Checks the number as shown, in degrees west. The range is symmetrical, so the later change of
// sign in the dialog cannot carry a valid entry outside the limits.
bool CStationConfigDlg::CheckLongitude()
{
    TransferFromControls();
    return ValidateDoubleText(&m_longitudeText, -360.0, 360.0,
                              "The longitude must be between %.1f and %.1f degrees West.", "%.4f",
                              &m_longitude, m_longitudeEdit);
}

// The text is taken from the edit again because m_interval already holds a converted number, from
// which the original entry cannot be told. The limits 5 and 60 are repeated in the up-down control
// and in TConfigValues::CopyTo.
bool CStationConfigDlg::CheckInterval()
{
    TransferFromControls();
    std::string text = m_intervalEdit->text().toStdString();
    return ValidateIntText(&text, 5, 60, "The document update interval must be between %d and %d seconds.",
                           "%d", &m_interval, m_intervalEdit);
}

bool CStationConfigDlg::CheckThreads()
{
    TransferFromControls();
    std::string text = m_threadsEdit->text().toStdString();
    return ValidateIntText(&text, 1, ProcessorCount(),
                           "The number of worker threads must be between %d and %d.", "%d", &m_threads,
                           m_threadsEdit);
}

// Picks the check that belongs to the edit. Any other widget, and the null pointer that
// eventFilter's cast gives for something that is not a line edit, counts as valid.
bool CStationConfigDlg::CheckEdit(QLineEdit* edit)
{
    if (edit == m_latitudeEdit)
        return CheckLatitude();
    if (edit == m_longitudeEdit)
        return CheckLongitude();
    if (edit == m_intervalEdit)
        return CheckInterval();
    if (edit == m_threadsEdit)
        return CheckThreads();
    return true;
}

// Covers the cases where the page disappears without LeavePage, such as the whole dialog being
// hidden, so a sound does not play on after its page has gone.
void CStationConfigDlg::hideEvent(QHideEvent* event)
{
    m_sound.Stop();
    CSettingsDlg::hideEvent(event);
}

bool CStationConfigDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut)
        CheckEdit(qobject_cast<QLineEdit*>(watched));
    // The check's result is not used and the event goes on as usual, so a bad number does not hold
    // the focus in its edit.
    return CSettingsDlg::eventFilter(watched, event);
}

// ---------------------------------------------------------------- Appearance


int CAppearanceConfigDlg::SizeToIndex(int size)
{
    // Zero and negative sizes both mean the default and select row 0.
    if (size <= 0)
        return 0;
    // The character after the number is tested so that part of a number does not match: 14 finds
    // "14pt" in row 7, while 1 matches the start of "10pt" but is refused because a 0 follows.
    const std::string prefix = plat::Format("%d", size);
    for (int i = 1; i < int(std::size(kSizes)); ++i) {
        const std::string item = kSizes[i];
        // The first item whose text begins with the number and goes on with a unit.
        if (item.compare(0, prefix.size(), prefix) == 0 && item.size() > prefix.size() &&
            (item[prefix.size()] < '0' || item[prefix.size()] > '9'))
            return i;
    }
    // A size the list does not offer, such as 13, shows as the default, and reading the page back
    // then gives 0.
    return 0;
}

// atoi stops at the unit, so row 7, "14pt", gives 14. Row 0, a row past the end and the -1 of an
// empty selection all give 0.
int CAppearanceConfigDlg::IndexToSize(int index)
{
    if (index <= 0 || index >= int(std::size(kSizes)))
        return 0;
    return std::atoi(kSizes[index]);
}

// Makes the six controls of one text style without placing them. The label pointers start as null
// and are set by styleRow in the constructor, and the font lists are filled later in InitControls.
CAppearanceConfigDlg::TStyleControls CAppearanceConfigDlg::MakeStyleControls(QWidget* parent)
{
    TStyleControls c{};
    c.colour = new CColourPicker(parent);
    c.font = new CFontComboBox(parent);
    c.size = new QComboBox(parent);
    for (const char* s : kSizes)
        c.size->addItem(s);
    c.bold = new QPushButton(ResourceIcon(kIconBold, parent), QString(), parent);
    c.italic = new QPushButton(ResourceIcon(kIconItalic, parent), QString(), parent);
    c.underline = new QPushButton(ResourceIcon(kIconUnderline, parent), QString(), parent);
    for (QPushButton* b : {c.bold, c.italic, c.underline})
        b->setCheckable(true);
    return c;
}

CAppearanceConfigDlg::CAppearanceConfigDlg(QWidget* parent) : CSettingsDlg(364, parent)
{
    // The page lies on a tab: it shows the tab's background.
    m_themeHelper.EnableThemeDialogTexture(this, theme::ETDT_ENABLETAB);
    setWindowFlags(Qt::Widget);
    auto* top = new QVBoxLayout(this);
    // Takes the controls by reference because it also creates the four labels and stores them
    // there; UpdateControlStates needs them to grey the station label's row together with its
    // controls.
    auto styleRow = [](QGridLayout* g, int row, QWidget* owner, TStyleControls& c) {
        c.colourLabel = Label("Colour:", owner);
        c.fontLabel = Label("Font:", owner);
        c.sizeLabel = Label("Size:", owner);
        c.styleLabel = Label("Style:", owner);
        g->addWidget(c.colourLabel, row, 0);
        g->addWidget(c.colour, row, 1);
        g->addWidget(c.fontLabel, row, 2);
        g->addWidget(c.font, row, 3);
        g->addWidget(c.sizeLabel, row, 4);
        g->addWidget(c.size, row, 5);
        g->addWidget(c.styleLabel, row, 6);
        g->addWidget(c.bold, row, 7);
        g->addWidget(c.italic, row, 8);
        g->addWidget(c.underline, row, 9);
    };

    auto* marker = new QGroupBox("Station marker", this);
    auto* mg = new QGridLayout(marker);
    mg->addWidget(Label("Symbol:", marker), 0, 0);
    m_markerSymbolList = new QComboBox(marker);
    // Fills the list and, beside it, the vector of symbol values that belong to its rows. The
    // dialog translates through that vector, so the two have to stay in step.
    FillMarkerSymbolComboBox(m_markerSymbolList, &m_markerSymbolValues, false);
    mg->addWidget(m_markerSymbolList, 0, 1, 1, 3);
    m_markerColourLabel = Label("Colour:", marker);
    mg->addWidget(m_markerColourLabel, 0, 4);
    m_markerPicker = new CColourPicker(marker);
    mg->addWidget(m_markerPicker, 0, 5);
    m_labelCheck = new QCheckBox("Station label", marker);
    mg->addWidget(m_labelCheck, 1, 0, 1, 10);
    m_labelControls = MakeStyleControls(marker);
    styleRow(mg, 2, marker, m_labelControls);
    m_ringsCheck = new QCheckBox("Station range rings", marker);
    mg->addWidget(m_ringsCheck, 3, 0, 1, 3);
    m_ringUnitsLabel = Label("Units:", marker);
    mg->addWidget(m_ringUnitsLabel, 3, 3);
    m_ringUnitsList = List(marker, {"Kilometres", "Miles", "Nautical miles"});
    mg->addWidget(m_ringUnitsList, 3, 4, 1, 2);
    m_ringList = new CRangeRingsListCtrl(marker);
    m_ringList->setMinimumHeight(90);
    mg->addWidget(m_ringList, 4, 0, 2, 6);
    m_addRingButton = new QPushButton("Add ring", marker);
    m_deleteRingButton = new QPushButton("Delete ring...", marker);
    mg->addWidget(m_addRingButton, 4, 6, 1, 2);
    mg->addWidget(m_deleteRingButton, 5, 6, 1, 2);
    connect(m_addRingButton, &QPushButton::clicked, this, [this] { OnAddRing(true); });
    connect(m_deleteRingButton, &QPushButton::clicked, this, [this] { OnDeleteRing(); });
    connect(m_ringList, &QTableWidget::itemSelectionChanged, this, [this] { OnRingSelectionChanged(); });
    // An edited ring goes through the same handler as a moved selection; the row and column it
    // reports are not needed, because the handler asks the list for its selected row.
    connect(m_ringList, &CRangeRingsListCtrl::RingChanged, this, [this](int, int) { OnRingSelectionChanged(); });
    m_ringList->installEventFilter(this);
    m_ringList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_ringList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // No menu over empty space, since its commands refer to a ring, and none while the page is
        // changing the list itself.
        if (m_ignoreRingNotes || !m_ringList->itemAt(at))
            return;
        QMenu menu(this);
        BuildRingMenu(menu);
        // For a scrolling widget the requested position is relative to the viewport and not to the
        // widget's frame, so it is the viewport that maps it to the screen.
        menu.exec(m_ringList->viewport()->mapToGlobal(at));
    });
    top->addWidget(marker);
    for (QCheckBox* c : {m_labelCheck, m_ringsCheck})
        connect(c, &QCheckBox::clicked, this, [this] {
            TransferFromControls();
            UpdateControlStates();
        });
    // activated comes when the user picks a row, not when a transfer sets one. The read and update
    // then enable or grey the marker colour.
    connect(m_markerSymbolList, &QComboBox::activated, this, [this](int) {
        TransferFromControls();
        UpdateControlStates();
    });

    auto* legends = new QGroupBox("Lat/lon legends", this);
    auto* lg = new QGridLayout(legends);
    m_legendsControls = MakeStyleControls(legends);
    styleRow(lg, 0, legends, m_legendsControls);
    top->addWidget(legends);

    auto* lightning = new QGroupBox("Lightning markers", this);
    auto* ng = new QGridLayout(lightning);
    ng->addWidget(Label("Time window:", lightning), 0, 0);
    m_windowEdit = new QLineEdit(lightning);
    m_windowSpin = MakeUpDown(m_windowEdit, 1, 60, "2246");
    auto* window = new QHBoxLayout;
    window->setSpacing(0);
    window->addWidget(m_windowEdit);
    window->addWidget(m_windowSpin);
    ng->addLayout(window, 0, 1);
    ng->addWidget(Label("minutes", lightning), 0, 2);
    ng->addWidget(Label("Symbol:", lightning), 1, 0);
    m_lightningSymbolList = new QComboBox(lightning);
    FillMarkerSymbolComboBox(m_lightningSymbolList, &m_lightningSymbolValues, true);
    ng->addWidget(m_lightningSymbolList, 1, 1);
    ng->addWidget(Label("Colours:", lightning), 2, 0);
    m_lightningPicker1 = new CColourPicker(lightning);
    m_lightningPicker2 = new CColourPicker(lightning);
    ng->addWidget(m_lightningPicker1, 2, 1);
    ng->addWidget(Label("to", lightning), 2, 2);
    ng->addWidget(m_lightningPicker2, 2, 3);
    ng->addWidget(Label("Read-outs:", lightning), 3, 0);
    // The row is exchanged as it is: row 0 is the single point and row n a square of 2n + 1 on a
    // side, so row 4 is 9x9.
    m_samplingList = List(lightning, {"Point only", "3x3 sample", "5x5 sample", "7x7 sample", "9x9 sample"});
    ng->addWidget(m_samplingList, 3, 1);
    top->addWidget(lightning);

    auto* animation = new QGroupBox("Animation details", this);
    auto* ag = new QGridLayout(animation);
    m_animationControls = MakeStyleControls(animation);
    styleRow(ag, 0, animation, m_animationControls);
    ag->addWidget(Label("Position:", animation), 1, 0);
    m_positionList = List(
        animation, {"Bottom left", "Bottom centre", "Bottom right", "Top left", "Top centre", "Top right"});
    ag->addWidget(m_positionList, 1, 1, 1, 3);
    top->addWidget(animation);
    top->addStretch(1);

    m_windowEdit->installEventFilter(this);
}

// Fills what the constructor left empty. The colour table loaded here is the one the dialog writes
// back with SaveColourTable on OK.
void CAppearanceConfigDlg::InitControls()
{
    CColourPicker::LoadColourTable();
    m_ringList->InitRingList();
    m_labelControls.font->FillFontList();
    m_legendsControls.font->FillFontList();
    m_animationControls.font->FillFontList();
}

// Moves one text style either way. The font call handles both directions by itself; the other
// controls have no such helper and need a branch for each. Sizes pass through the row conversion,
// so the member holds points and not a row number.
void CAppearanceConfigDlg::Exchange(plat::DataExchange& dx, TStyleControls& c, TTextStyle& v)
{
    DDX_FontComboBox(dx, c.font, v.font);
    if (dx.saveAndValidate) {
        v.colour = c.colour->GetColour();
        v.size = IndexToSize(c.size->currentIndex());
        v.bold = c.bold->isChecked();
        v.italic = c.italic->isChecked();
        v.underline = c.underline->isChecked();
    } else {
        c.colour->SetColour(v.colour);
        c.size->setCurrentIndex(SizeToIndex(v.size));
        c.bold->setChecked(v.bold != 0);
        c.italic->setChecked(v.italic != 0);
        c.underline->setChecked(v.underline != 0);
    }
}

// Row 0 of the symbol list, and no row at all, leave nothing to colour, so the colour picker is
// greyed. The enabled state set here for the two ring buttons is also what OnAddRing,
// OnDeleteRing, the context menu and the Delete key go by, so a new condition belongs here and not
// in those handlers.
void CAppearanceConfigDlg::UpdateControlStates()
{
    const bool symbol = m_markerSymbolList->currentIndex() > 0;
    m_markerPicker->setEnabled(symbol);
    m_markerColourLabel->setEnabled(symbol);
    const bool label = m_labelCheck->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{
             m_labelControls.colour, m_labelControls.font, m_labelControls.size, m_labelControls.bold,
             m_labelControls.italic, m_labelControls.underline, m_labelControls.colourLabel,
             m_labelControls.fontLabel, m_labelControls.sizeLabel, m_labelControls.styleLabel})
        w->setEnabled(label);
    const bool rings = m_ringsCheck->isChecked();
    m_ringUnitsList->setEnabled(rings);
    m_ringUnitsLabel->setEnabled(rings);
    m_ringList->setEnabled(rings);
    // Needs a bound list as well as the tick; before BindRings there is nowhere to put a ring.
    m_addRingButton->setEnabled(rings && m_ringList->GetRingList());
    const std::vector<CRangeRing>* list = m_ringList->GetRingList();
    m_deleteRingButton->setEnabled(rings && list && !list->empty() && m_selectedRing >= 0);
}

// Drops the ring selection before refilling, so refilling the page does not leave Delete aimed at
// a row chosen earlier. The flag keeps the selection signal from running OnRingSelectionChanged
// meanwhile.
void CAppearanceConfigDlg::TransferToControls()
{
    m_ignoreRingNotes = true;
    m_ringList->clearSelection();
    m_selectedRing = -1;
    m_ignoreRingNotes = false;
    CSettingsDlg::TransferToControls();
}

// Points the list at rings the caller owns, which must stay alive and in place for as long as the
// list uses them. The selected row belonged to the previous list and is therefore forgotten, and
// the buttons are updated last because Add depends on a list being bound.
void CAppearanceConfigDlg::BindRings(std::vector<CRangeRing>* rings)
{
    m_ignoreRingNotes = true;
    m_ringList->SetRingList(rings);
    m_ringList->clearSelection();
    m_selectedRing = -1;
    m_ignoreRingNotes = false;
    UpdateControlStates();
}

void CAppearanceConfigDlg::OnRingSelectionChanged()
{
    // Set while the page changes the list itself. Those methods assign m_selectedRing directly,
    // and a signal halfway through, for instance when the selection is cleared, would overwrite
    // it.
    if (m_ignoreRingNotes)
        return;
    m_selectedRing = m_ringList->GetSelectedRow();
    UpdateControlStates();
}

// Adds below the selected ring when after is true and above it otherwise, then selects the new
// ring so that repeated adding continues from it.
void CAppearanceConfigDlg::OnAddRing(bool after)
{
    if (!m_addRingButton->isEnabled())
        return;
    m_ignoreRingNotes = true;
    // Without a selection the new ring goes first, whichever way was asked.
    const int row = m_selectedRing < 0 ? m_ringList->AddRing(0, false) : m_ringList->AddRing(m_selectedRing, after);
    // A negative row means no ring was added; the selection then stays as it was.
    if (row >= 0) {
        m_ringList->clearSelection();
        m_ringList->selectRow(row);
        // Recorded by hand, because the signal that selectRow causes is being ignored.
        m_selectedRing = row;
    }
    m_ignoreRingNotes = false;
    m_ringList->setFocus();
    UpdateControlStates();
}

// The entries copy the enabled state of the buttons at the moment the menu opens. Above and Below
// differ just in the flag given to OnAddRing; the button itself adds below.
void CAppearanceConfigDlg::BuildRingMenu(QMenu& menu)
{
    QMenu* add = menu.addMenu("&Add ring");
    const bool adding = m_addRingButton->isEnabled();
    add->addAction("&Above", this, [this] { OnAddRing(false); })->setEnabled(adding);
    add->addAction("&Below", this, [this] { OnAddRing(true); })->setEnabled(adding);
    menu.addAction("D&elete...", this, [this] { OnDeleteRing(); })->setEnabled(m_deleteRingButton->isEnabled());
}

void CAppearanceConfigDlg::OnDeleteRing()
{
    // The guard also ensures that a ring is selected and the list is not empty, since
    // UpdateControlStates enables the button under those conditions alone.
    if (!m_deleteRingButton->isEnabled())
        return;
    m_ignoreRingNotes = true;
    if (m_ringList->DeleteRing(m_selectedRing, true)) {
        const std::vector<CRangeRing>* list = m_ringList->GetRingList();
        const int last = list ? int(list->size()) - 1 : -1;
        // Keeps the selection in the same place, or moves it to the new last ring. Of three rings,
        // deleting row 0 leaves row 0 selected, which is now the next ring; deleting row 2 selects
        // row 1. Deleting a sole ring gives -1, no selection.
        m_selectedRing = std::min(m_selectedRing, last);
        m_ringList->clearSelection();
        if (m_selectedRing >= 0)
            m_ringList->selectRow(m_selectedRing);
    }
    m_ignoreRingNotes = false;
    UpdateControlStates();
}

// The rings are absent here because the list edits the bound vector directly. The row members for
// symbols are rows and not symbol values; the dialog converts them.
void CAppearanceConfigDlg::DoDataExchange(plat::DataExchange& dx)
{
    plat::DDX_CBIndex(dx, m_markerSymbolList, m_markerSymbolIndex);
    plat::DDX_Check(dx, m_labelCheck, m_labelShown);
    Exchange(dx, m_labelControls, m_label);
    plat::DDX_Check(dx, m_ringsCheck, m_ringsShown);
    plat::DDX_CBIndex(dx, m_ringUnitsList, m_ringUnits);
    // Colour pickers have no exchange helper, so both directions are written out, here and for the
    // two lightning colours at the end.
    if (dx.saveAndValidate)
        m_markerColour = m_markerPicker->GetColour();
    else
        m_markerPicker->SetColour(m_markerColour);
    Exchange(dx, m_legendsControls, m_legends);
    Exchange(dx, m_animationControls, m_animation);
    plat::DDX_Text(dx, m_windowEdit, m_window);
    plat::DDX_CBIndex(dx, m_lightningSymbolList, m_lightningSymbolIndex);
    plat::DDX_CBIndex(dx, m_samplingList, m_sampling);
    plat::DDX_CBIndex(dx, m_positionList, m_animationPosition);
    if (dx.saveAndValidate) {
        m_lightningColour1 = m_lightningPicker1->GetColour();
        m_lightningColour2 = m_lightningPicker2->GetColour();
    } else {
        m_lightningPicker1->SetColour(m_lightningColour1);
        m_lightningPicker2->SetColour(m_lightningColour2);
    }
}

// Takes its limits from the up-down control's properties, so the arrows and the check cannot
// disagree. The text is fetched from the edit because m_window is already a converted number.
bool CAppearanceConfigDlg::CheckWindow()
{
    TransferFromControls();
    std::string text = m_windowEdit->text().toStdString();
    return ValidateIntText(&text, m_windowSpin->property("minimum").toInt(),
                           m_windowSpin->property("maximum").toInt(),
                           "The lightning time window must be between %d and %d minutes.", "%d", &m_window,
                           m_windowEdit);
}

bool CAppearanceConfigDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_windowEdit && event->type() == QEvent::FocusOut)
        CheckWindow();
    // Delete on the ring list acts like the button. The event is swallowed when the ring command
    // runs, so the list does not handle the key too; with the button greyed the key passes on as
    // usual.
    if (watched == m_ringList && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && m_deleteRingButton->isEnabled()) {
        OnDeleteRing();
        return true;
    }
    return CSettingsDlg::eventFilter(watched, event);
}

// ---------------------------------------------------------------- Paths

namespace {

// The fixed texts of one row and whether its folder has to pass the write test in OnChoose.
struct TPathRow {
    const char* label;
    const char* caption;
    const char* instructions;
    // The program writes into the folder (documents, exports, temporary files, the importers'
    // output); the other folders are only read, and may well be a read-only library.
    bool written;
};

// The position in this table is the row number used for the controls, m_paths, m_defaults and the
// dialog's arrays, so entries cannot be moved here alone. The lightning row names a file; OnChoose
// deals with it before captions, instructions or the write test come into play.
const TPathRow kPathRows[CPathsConfigDlg::kRows] = {
    {"Zelk documents:", "Zelk documents path", "Choose a folder which contains Zelk documents.", true},
    {"Exported data:", "Exported data path", "Choose a folder in which to save exported images and data.",
     true},
    {"Map overlays:", "Map overlays path", "Choose a folder which contains map overlay files.", false},
    {"Temporary storage:", "Temporary storage path", "Choose the folder to use for temporary storage.", true},
    {"Lightning database:", "Choose a database file", "", false},
    {"HRPT archive:", "HRPT archive path", "Choose a folder which contains archived HRPT data.", true},
    {"AHRPT archive:", "AHRPT archive path", "Choose a folder which contains archived AHRPT data.", false},
    {"DMSP archive:", "DMSP archive path", "Choose a folder which contains archived DMSP data.", false},
    {"XRIT archive:", "XRIT archive path",
     "Choose a folder which contains archived LRIT, HRIT or UHRIT data.", false},
    {"GeoTIFF archive:", "GeoTIFF archive path", "Choose a folder which contains archived GeoTIFF files.",
     false},
};

} // namespace

CPathsConfigDlg::CPathsConfigDlg(QWidget* parent) : CSettingsDlg(171, parent)
{
    // The page lies on a tab: it shows the tab's background.
    m_themeHelper.EnableThemeDialogTexture(this, theme::ETDT_ENABLETAB);
    setWindowFlags(Qt::Widget);
    auto* g = new QGridLayout(this);
    for (int i = 0; i < kRows; ++i) {
        // This row has a check box in place of a plain label, since the database can be switched
        // off. The check box exists once, while the edit and buttons are made for each row.
        if (i == kLightning) {
            m_lightningCheck = new QCheckBox(kPathRows[i].label, this);
            g->addWidget(m_lightningCheck, i, 0);
            connect(m_lightningCheck, &QCheckBox::clicked, this, [this] {
                TransferFromControls();
                UpdateControlStates();
            });
        } else {
            g->addWidget(Label(kPathRows[i].label, this), i, 0);
        }
        m_edits[i] = ReadOnlyEdit(this);
        m_choose[i] = new QPushButton("Choose...", this);
        m_reset[i] = new QPushButton("Reset", this);
        g->addWidget(m_edits[i], i, 1);
        g->addWidget(m_choose[i], i, 2);
        g->addWidget(m_reset[i], i, 3);
        // The row is captured by value, so each button keeps its own number after the loop has
        // moved on.
        connect(m_choose[i], &QPushButton::clicked, this, [this, i] { OnChoose(i); });
        connect(m_reset[i], &QPushButton::clicked, this, [this, i] { OnReset(i); });
    }
    // The empty row below the last one takes up spare height, which keeps the path rows together
    // at the top.
    g->setRowStretch(kRows, 1);
}

void CPathsConfigDlg::DoDataExchange(plat::DataExchange& dx)
{
    for (int i = 0; i < kRows; ++i)
        plat::DDX_Text(dx, m_edits[i], m_paths[i]);
    plat::DDX_Check(dx, m_lightningCheck, m_lightningEnabled);
}

void CPathsConfigDlg::TransferToControls()
{
    // The tooltip carries the whole path, which may be longer than the edit can show.
    for (int i = 0; i < kRows; ++i)
        m_toolTips.AddTool(m_edits[i], m_paths[i]);
    CSettingsDlg::TransferToControls();
}

// Greys the controls of the lightning row alone; the path itself is kept, so ticking the box again
// brings back the same file.
void CPathsConfigDlg::UpdateControlStates()
{
    const bool on = m_lightningCheck->isChecked();
    m_edits[kLightning]->setEnabled(on);
    m_choose[kLightning]->setEnabled(on);
    m_reset[kLightning]->setEnabled(on);
}

// Asks for a new path for one row and takes it over once it has passed every test; each early
// return leaves m_paths[row] as it was. A chooser function, when set, is asked in place of the
// dialog, and its answer goes through the same tests.
void CPathsConfigDlg::OnChoose(int row)
{
    if (row < 0 || row >= kRows)
        return;
    // Brings in the state of the lightning check box, which the TransferToControls at the end
    // would otherwise set back.
    TransferFromControls();
    if (row == kLightning) {
        std::string chosen = m_paths[row];
        const bool ok =
            m_fileChooser ? m_fileChooser(&chosen)
                          : ShowFileDialog(true, m_paths[row], std::string(), "Choose a database file",
                                           "Database files (*.db)|*.db||", 0, parentWidget(), &chosen, false);
        if (ok) {
            m_paths[row] = chosen;
            TransferToControls();
        }
        // The database is a file that is read, so the folder steps and the write test below do not
        // apply.
        return;
    }
    std::string folder = m_paths[row];
    bool ok = false;
    if (m_chooser) {
        ok = m_chooser(kPathRows[row].caption, kPathRows[row].instructions, &folder);
    } else {
        CPathDlg dialog(parentWidget());
        dialog.SetShellItemCache(GetAppShellItemCache());
        dialog.SetTitle(kPathRows[row].caption);
        dialog.SetInstructions(kPathRows[row].instructions);
        dialog.SetPath(folder);
        // The dialog is given a key to store its placement under just when the user wants window
        // positions remembered.
        if (RemembersDialogPlacements())
            dialog.SetStickyKey(plat::HKEY_CURRENT_USER, kStickyThingsKey);
        ok = dialog.DoModal() == plat::IDOK;
        folder = dialog.GetChosenFolder();
    }
    // A cancelled dialog, and one accepted without a folder, both keep the present path.
    if (!ok || folder.empty())
        return;
    // A folder the program writes into but cannot would only fail later, in
    // the middle of some other command.
    if (kPathRows[row].written && !FolderIsWritable(folder)) {
        plat::MessageBox(this,
                         "Zelk cannot write to the folder " + folder + ".\n\nPlease choose another folder.",
                         kBoxCaption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
        return;
    }
    m_paths[row] = folder;
    TransferToControls();
}

// Puts back the default the dialog stored for this row. It is taken as it is, without the write
// test that OnChoose makes, and like other edits it is lost if the dialog is cancelled.
void CPathsConfigDlg::OnReset(int row)
{
    if (row < 0 || row >= kRows)
        return;
    TransferFromControls();
    m_paths[row] = m_defaults[row];
    TransferToControls();
}

// ---------------------------------------------------------------- Session

QLabel* MakeInformationIcon(QWidget* parent)
{
    auto* icon = new QLabel(parent);
    icon->setObjectName("1503");
    // The size comes from the style, so that the icon matches the one in the desktop's message
    // boxes.
    const int size = parent->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, parent);
    icon->setPixmap(
        parent->style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, parent).pixmap(size, size));
    icon->setAlignment(Qt::AlignTop);
    return icon;
}

// Gives the note the stretch, so that its wrapped text takes the width left by the icon. The
// layout returned has no parent yet; the caller has to add it to another layout, which then owns
// it.
QLayout* NoteWithInformationIcon(QLabel* note, QWidget* parent)
{
    auto* row = new QHBoxLayout;
    row->addWidget(MakeInformationIcon(parent), 0, Qt::AlignTop);
    row->addWidget(note, 1);
    return row;
}

CSessionConfigDlg::CSessionConfigDlg(QWidget* parent) : CSettingsDlg(229, parent)
{
    // The page lies on a tab: it shows the tab's background.
    m_themeHelper.EnableThemeDialogTexture(this, theme::ETDT_ENABLETAB);
    setWindowFlags(Qt::Widget);
    auto* top = new QVBoxLayout(this);
    auto* group = new QGroupBox("Persistence", this);
    auto* v = new QVBoxLayout(group);
    v->addWidget(Label("Between sessions, remember:", group));
    m_mainCheck = new QCheckBox("Size and position of main window", group);
    m_barsCheck = new QCheckBox("Configuration of tool bar, panels and status bar", group);
    m_documentsCheck = new QCheckBox("Open document windows", group);
    m_floatingCheck = new QCheckBox("Window positions", group);
    for (QCheckBox* c : {m_mainCheck, m_barsCheck, m_documentsCheck, m_floatingCheck})
        v->addWidget(c);
    m_resetButton = new QPushButton("Reset", group);
    v->addWidget(m_resetButton);
    auto* note =
        Label("To reset the window sizes and positions, tool bar, panels and status bar, and prevent open "
              "document windows being restored, hold down the Shift key when starting the software until "
              "the main window appears.",
              group);
    // Without wrapping, this long text would set the smallest width of the page.
    note->setWordWrap(true);
    v->addLayout(NoteWithInformationIcon(note, group));
    top->addWidget(group);
    top->addStretch(1);
    connect(m_resetButton, &QPushButton::clicked, this, [this] { OnReset(); });
}

// The flags are just stored here; the fourth, for window positions, is also what the dialog itself
// consults in InitControls when it decides whether to remember its own placement.
void CSessionConfigDlg::DoDataExchange(plat::DataExchange& dx)
{
    plat::DDX_Check(dx, m_mainCheck, m_mainWindow);
    plat::DDX_Check(dx, m_barsCheck, m_controlBars);
    plat::DDX_Check(dx, m_documentsCheck, m_documentWindows);
    plat::DDX_Check(dx, m_floatingCheck, m_floatingWindows);
}

void CSessionConfigDlg::OnReset()
{
    // At once, whatever becomes of the dialog: the message tells it is done.
    ResetDialogPlacements(this);
}

// Deletes the window placements stored under the common key and tells the user how it went. It
// takes any parent widget and needs no page, so it can be called from elsewhere. The result is
// false when something could not be deleted, in which case a part may still have been removed.
bool ResetDialogPlacements(QWidget* parent)
{
    CStickyPlacement placement;
    // The same root under which the dialogs keep their placements; the configuration dialog, for
    // one, uses a subkey of it.
    placement.SetKey(plat::HKEY_CURRENT_USER, kStickyThingsKey);
    const bool ok = placement.DeleteAllStored();
    if (ok)
        plat::MessageBox(parent, "The window positions have been reset.", kBoxCaption,
                         plat::MB_OK | plat::MB_ICONINFORMATION);
    else
        plat::MessageBox(parent, "The window positions could not all be reset.", kBoxCaption,
                         plat::MB_OK | plat::MB_ICONERROR);
    return ok;
}
