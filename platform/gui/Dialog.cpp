/*
 * Runs dialogs, message boxes and the exchange of values between controls and members on top of
 * Qt, with Windows-style flags and results. UpdateData hands one DataExchange to DoDataExchange,
 * whose DDX calls load or save a control apiece; after the first bad entry the remaining calls do
 * nothing. The routes by which a user accepts or closes a dialog lead to OnOK or OnCancel and from
 * there to EndDialog. A modal run finishes in DestroyWindow, while EndDialog merely hides a
 * modeless dialog. Message boxes ask the hook, then the fallback, before showing anything.
 */
#include "platform/gui/Dialog.h"

#include "platform/base/Format.h"
#include "platform/gui/Window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSlider>
#include <QSpinBox>
#include <QVariant>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <mutex>

namespace plat {
namespace {
// Guards g_hook and the fallback hook.
std::mutex g_boxMutex;
MessageBoxHook g_hook;
std::string g_appTitle = "Brellin Zelk";
} // namespace

void SetAppTitle(const std::string& title)
{
    g_appTitle = title;
}

// Hands out the stored string itself, so a reference kept by the caller shows later titles too.
const std::string& AppTitle()
{
    return g_appTitle;
}

void SetMessageBoxHook(MessageBoxHook hook)
{
    std::lock_guard<std::mutex> lock(g_boxMutex);
    g_hook = std::move(hook);
}

namespace {
// Set while other files' objects are being made (a test program's), so made on first use.
MessageBoxHook& Fallback()
{
    static MessageBoxHook fallback;
    return fallback;
}
} // namespace

void SetMessageBoxFallback(MessageBoxHook fallback)
{
    std::lock_guard<std::mutex> lock(g_boxMutex);
    Fallback() = std::move(fallback);
}

int CautiousAnswer(unsigned flags)
{
    // The low four bits hold the button set: MB_YESNO | MB_ICONQUESTION is 0x24, which masks to 4
    // and answers IDNO. The sets that fall to the default all have a Cancel button.
    switch (flags & 0xF) {
    case MB_OK:
        return IDOK;
    case MB_YESNO:
        return IDNO;
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    default:
        return IDCANCEL;
    }
}

int MessageBox(QWidget* parent, const std::string& text, const std::string& caption, unsigned flags)
{
    const std::string cap = caption.empty() ? g_appTitle : caption;
    MessageBoxHook hook;
    {
        // The hook is copied under the lock and called after its release, so a hook may raise
        // another box or replace itself without blocking on this mutex.
        std::lock_guard<std::mutex> lock(g_boxMutex);
        hook = g_hook ? g_hook : Fallback();
    }
    if (hook)
        return hook(text, cap, flags);

    QMessageBox box(parent);
    box.setWindowTitle(QString::fromStdString(cap));
    box.setText(QString::fromStdString(text));
    switch (flags & 0xF0) {
    case MB_ICONSTOP:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONEXCLAMATION:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    struct B {
        QMessageBox::StandardButton button;
        int id;
    };
    std::vector<B> buttons;
    switch (flags & 0x0F) {
    case MB_OKCANCEL:
        buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_ABORTRETRYIGNORE:
        buttons = {
            {QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
        break;
    case MB_YESNOCANCEL:
        buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_YESNO:
        buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
        break;
    case MB_RETRYCANCEL:
        buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    default:
        buttons = {{QMessageBox::Ok, IDOK}};
        break;
    }
    QMessageBox::StandardButtons all;
    for (const B& b : buttons)
        all |= b.button;
    box.setStandardButtons(all);
    // The second button becomes the default only if there is one: MB_YESNO | MB_DEFBUTTON2 picks
    // No, while a lone OK stays the default.
    const size_t def = (flags & MB_DEFBUTTON2) && buttons.size() > 1 ? 1 : 0;
    box.setDefaultButton(buttons[def].button);
    const int answer = box.exec();
    for (const B& b : buttons)
        if (answer == b.button)
            return b.id;
    // Closing the box counts as its cancelling button, else the first one.
    for (const B& b : buttons)
        if (b.id == IDCANCEL || b.id == IDNO)
            return b.id;
    // Only a lone OK and Abort/Retry/Ignore have neither Cancel nor No, so they end here as IDOK
    // and IDABORT.
    return buttons[0].id;
}

int AppMessageBox(const std::string& text, unsigned flags)
{
    return MessageBox(QApplication::activeWindow(), text, g_appTitle, flags);
}

WaitCursor::WaitCursor()
{
    // Override cursors need a GUI application; without one the object does nothing. Qt stacks
    // them, so nested WaitCursors each take back their own.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

WaitCursor::~WaitCursor()
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::restoreOverrideCursor();
}

// Setting failed makes the later DDX calls of this pass return at once, so the user hears of one
// error at a time. A line edit's text is selected so that typing replaces the bad entry.
void DataExchange::Fail(QWidget* control)
{
    failed = true;
    failedControl = control;
    if (control) {
        control->setFocus();
        if (auto* e = qobject_cast<QLineEdit*>(control))
            e->selectAll();
    }
}

namespace {

// This property keeps the field's editable base colours, in the order of kGroups, and its presence
// marks that the read-only look is on.
constexpr const char* kEditableBase = "plat_editableBase";
constexpr QPalette::ColorGroup kGroups[] = {QPalette::Active, QPalette::Inactive, QPalette::Disabled};

// A field that takes no typing is drawn on the window's background, one that
// does on white; the field's own colours come back when it takes typing again.
void ShowReadOnlyState(QLineEdit* edit)
{
    const bool shown = edit->property(kEditableBase).isValid();
    // Returning when the look already fits matters: a second pass over a read-only field would
    // save the window colour as its editable one.
    if (edit->isReadOnly() == shown)
        return;
    QPalette palette = edit->palette();
    if (edit->isReadOnly()) {
        QVariantList editable;
        for (QPalette::ColorGroup group : kGroups) {
            editable.append(palette.color(group, QPalette::Base));
            palette.setColor(group, QPalette::Base, palette.color(group, QPalette::Window));
        }
        edit->setProperty(kEditableBase, editable);
    } else {
        const QVariantList editable = edit->property(kEditableBase).toList();
        for (int i = 0; i < editable.size() && i < int(std::size(kGroups)); ++i)
            palette.setColor(kGroups[i], QPalette::Base, editable[i].value<QColor>());
        // An invalid QVariant removes the property, which marks the field as editable again.
        edit->setProperty(kEditableBase, QVariant());
    }
    edit->setPalette(palette);
}

// Watches every line edit of the application, so that no dialog has to give
// its read-only fields their look one by one (and none is missed).
class ReadOnlyLook : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        // Polish catches fields made read-only before they are first shown, ReadOnlyChange those
        // switched later. The filter answers false so that the event still reaches its widget.
        if (type == QEvent::Polish || type == QEvent::ReadOnlyChange)
            if (auto* edit = qobject_cast<QLineEdit*>(watched))
                ShowReadOnlyState(edit);
        return false;
    }
};

void WatchReadOnlyFields()
{
    // The watcher belongs to the application and dies with it; the QPointer then turns null, so a
    // later application gets a watcher of its own.
    static QPointer<ReadOnlyLook> look;
    if (look || !qApp)
        return;
    look = new ReadOnlyLook(qApp);
    qApp->installEventFilter(look);
}

} // namespace

void SetReadOnlyField(QLineEdit* edit)
{
    WatchReadOnlyFields();
    edit->setReadOnly(true);
    // Needed for a field that was read-only already, for which Qt sends no change event; otherwise
    // the look is set by now and this returns early.
    ShowReadOnlyState(edit);
}

void DDX_Text(DataExchange& dx, QLineEdit* edit, std::string& value)
{
    if (!edit || dx.failed)
        return;
    if (dx.saveAndValidate)
        value = edit->text().toStdString();
    else
        edit->setText(QString::fromStdString(value));
}

void DDX_Text(DataExchange& dx, QLineEdit* edit, int& value)
{
    if (!edit || dx.failed)
        return;
    if (!dx.saveAndValidate) {
        edit->setText(QString::number(value));
        return;
    }
    const std::string t = edit->text().trimmed().toStdString();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(t.c_str(), &end, 10);
    // The empty test is needed because strtol reads nothing from "" and still stops at the
    // terminator. "12a" fails on the leftover character, and 3000000000 fits a 64-bit long but not
    // an int. A refused entry leaves value as it was.
    if (t.empty() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        MessageBox(dx.dialog, "Please enter an integer.", std::string(), MB_OK | MB_ICONEXCLAMATION);
        dx.Fail(edit);
        return;
    }
    value = static_cast<int>(v);
}

void DDX_Text(DataExchange& dx, QLineEdit* edit, double& value, const char* format)
{
    if (!edit || dx.failed)
        return;
    if (!dx.saveAndValidate) {
        edit->setText(QString::fromStdString(FormatRuntime(format, value)));
        return;
    }
    const std::string t = edit->text().trimmed().toStdString();
    char* end = nullptr;
    // Overflow needs no errno check: 1e999 reads as infinity, which the finiteness test refuses.
    const double v = std::strtod(t.c_str(), &end);
    // "inf" and "nan" read as doubles but are no value anything can use.
    if (t.empty() || *end != '\0' || !std::isfinite(v)) {
        MessageBox(dx.dialog, "Please enter a number.", std::string(), MB_OK | MB_ICONEXCLAMATION);
        dx.Fail(edit);
        return;
    }
    value = v;
}

void DDX_Text(DataExchange& dx, QLabel* label, std::string& value)
{
    if (!label || dx.failed)
        return;
    if (dx.saveAndValidate)
        value = label->text().toStdString();
    else
        label->setText(QString::fromStdString(value));
}

void DDX_Check(DataExchange& dx, QCheckBox* box, int& value)
{
    if (!box || dx.failed)
        return;
    if (dx.saveAndValidate) {
        value = box->checkState() == Qt::Checked ? 1 : (box->checkState() == Qt::PartiallyChecked ? 2 : 0);
    } else {
        // Tristate is switched on only for a value of 2, so that a plain two-state box does not
        // offer the user a third state.
        if (value == 2)
            box->setTristate(true);
        box->setCheckState(value == 1 ? Qt::Checked : (value == 2 ? Qt::PartiallyChecked : Qt::Unchecked));
    }
}

void DDX_Check(DataExchange& dx, QCheckBox* box, bool& value)
{
    int v = value ? 1 : 0;
    DDX_Check(dx, box, v);
    // A partly checked box arrives as 2 and is saved as false.
    if (dx.saveAndValidate && !dx.failed && box)
        value = v == 1;
}

void DDX_Radio(DataExchange& dx, const std::vector<QRadioButton*>& group, int& value)
{
    if (dx.failed)
        return;
    if (dx.saveAndValidate) {
        // Null entries keep their place in the numbering: with {a, null, c} and c checked, the
        // value is 2.
        value = -1;
        for (size_t i = 0; i < group.size(); ++i)
            if (group[i] && group[i]->isChecked())
                value = static_cast<int>(i);
    } else {
        for (size_t i = 0; i < group.size(); ++i)
            if (group[i])
                group[i]->setChecked(static_cast<int>(i) == value);
    }
}

void DDX_CBIndex(DataExchange& dx, QComboBox* combo, int& value)
{
    if (!combo || dx.failed)
        return;
    if (dx.saveAndValidate)
        value = combo->currentIndex();
    else
        combo->setCurrentIndex(value);
}

void DDX_CBString(DataExchange& dx, QComboBox* combo, std::string& value)
{
    if (!combo || dx.failed)
        return;
    if (dx.saveAndValidate) {
        value = combo->currentText().toStdString();
        return;
    }
    // MatchFixedString ignores case, so "abc" selects an entry "ABC" and the next save stores
    // "ABC". Text not found in a box that can't be edited leaves the selection as it was.
    const int i = combo->findText(QString::fromStdString(value), Qt::MatchFixedString);
    if (i >= 0)
        combo->setCurrentIndex(i);
    else if (combo->isEditable())
        combo->setEditText(QString::fromStdString(value));
}

// Qt clamps the loaded value, so the range must be set before the exchange: with 0..10, a value of
// 25 shows as 10 and is saved back as 10.
void DDX_Slider(DataExchange& dx, QSlider* slider, int& value)
{
    if (!slider || dx.failed)
        return;
    if (dx.saveAndValidate)
        value = slider->value();
    else
        slider->setValue(value);
}

// The spin box clamps to its range just as the slider does.
void DDX_Spin(DataExchange& dx, QSpinBox* spin, int& value)
{
    if (!spin || dx.failed)
        return;
    if (dx.saveAndValidate)
        value = spin->value();
    else
        spin->setValue(value);
}

Dialog::Dialog(QWidget* parent) : QDialog(parent)
{
    // Done in the base constructor, so the watcher is in place before a derived dialog makes its
    // fields.
    WatchReadOnlyFields();
    RegisterWindow(this, this);
}

Dialog::~Dialog()
{
    UnregisterWindow(this);
}

void Dialog::setVisible(bool visible)
{
    // Runs before QDialog's own showing, which would otherwise pick the first size. WA_Resized
    // marks a dialog given an explicit size, which it keeps, and a dialog embedded in another
    // widget is left to its parent.
    if (visible && isWindow() && !isVisible() && !testAttribute(Qt::WA_Resized))
        FitToContent(this);
    QDialog::setVisible(visible);
}

void Dialog::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    // A size from the window system is the user's (or the window manager's)
    // own: an edge dragged past the screen stays where the user put it.
    if (e->spontaneous())
        return;
    // The first resize has no valid old size and is passed over. Growth in either direction
    // counts: 300x200 to 280x240 is checked, a pure shrink is not.
    const QSize old = e->oldSize();
    if (old.isValid() && (e->size().width() > old.width() || e->size().height() > old.height()))
        KeepOnScreen(this);
}

bool Dialog::Create(QWidget* parent)
{
    if (m_hasWindow)
        return false;
    // Passing the flags keeps the dialog a window of its own; setParent without them would embed
    // it in the parent as a plain child.
    if (parent && parent != parentWidget())
        setParent(parent, windowFlags());
    m_hasWindow = true;
    m_modal = false;
    setModal(false);
    return OnInitDialog();
}

// Answers -1 if the window already exists. The result starts as IDCANCEL, so a run that ends
// without EndDialog counts as cancelled, and what OnInitDialog returns has no effect here.
int Dialog::DoModal()
{
    if (m_hasWindow)
        return -1;
    m_hasWindow = true;
    m_modal = true;
    m_endResult = IDCANCEL;
    OnInitDialog();
    // EndDialog called during initialisation ends the dialog before it shows.
    if (m_hasWindow && m_modal)
        exec();
    // A modal run ends in DestroyWindow as a modeless window's life does, so
    // what a dialog keeps when it closes (its choices, its place) is kept
    // however it was run.
    m_modal = false;
    // Set again because an EndDialog during initialisation cleared it, and DestroyWindow does
    // nothing without it.
    m_hasWindow = true;
    DestroyWindow();
    hide();
    return m_endResult;
}

// Ends the window's life but not the object's, so Create or DoModal can run again afterwards.
// Destroying a visible modal dialog calls done, which lets the waiting exec return.
bool Dialog::DestroyWindow()
{
    if (!m_hasWindow)
        return false;
    if (m_modal && isVisible())
        done(IDCANCEL);
    hide();
    m_hasWindow = false;
    m_modal = false;
    return true;
}

bool Dialog::OnInitDialog()
{
    UpdateData(false);
    return true;
}

// A failed exchange keeps the dialog open; values saved before the bad field stay in their
// members.
void Dialog::OnOK()
{
    if (!UpdateData(true))
        return;
    EndDialog(IDOK);
}

void Dialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

// Uses done rather than accept or reject, since those lead back to OnOK and OnCancel and would
// recurse. A modeless dialog keeps m_hasWindow after hiding, so Create refuses it until
// DestroyWindow is called.
void Dialog::EndDialog(int result)
{
    m_endResult = result;
    if (m_modal) {
        if (isVisible())
            done(result);
        else
            m_hasWindow = false; // ended before it was shown
    } else {
        hide();
    }
}

bool Dialog::UpdateData(bool saveAndValidate)
{
    DataExchange dx;
    dx.saveAndValidate = saveAndValidate;
    dx.dialog = this;
    DoDataExchange(dx);
    return !dx.failed;
}

// Derived dialogs list their DDX calls in an override; their order decides which bad field is
// reported first.
void Dialog::DoDataExchange(DataExchange&) {}

// WM_CLOSE acts like the title bar's close button; other messages are answered with 0.
LRESULT Dialog::WindowProc(uint32_t message, WPARAM, LPARAM)
{
    if (message == WM_CLOSE)
        OnCancel();
    return 0;
}

void Dialog::accept()
{
    OnOK();
}

// QDialog calls this for the Escape key, so Escape also goes through OnCancel and any override of
// it.
void Dialog::reject()
{
    OnCancel();
}

// Ignoring the event keeps Qt from closing the window itself; the hiding is left to EndDialog.
void Dialog::closeEvent(QCloseEvent* e)
{
    // The title bar's close is the Cancel of the dialog, which may refuse it.
    e->ignore();
    OnCancel();
}

} // namespace plat
