/*
 * Gives settings dialogs their common checks: typed numbers, ports and IPv4 addresses, a folder
 * chosen within limits, and check images cut out of bitmaps. The number checks end in ApplyRange,
 * which corrects the value, warns and puts the text back into the edit, while a wrong address is
 * refused as it stands. These checks work only while the dialog is shown and otherwise answer
 * false without touching anything. OnInitDialog sets up the controls before their states, since
 * the second step relies on the first.
 */
#include "core/gui/SettingsDlg.h"

#include "core/Path.h"
#include "core/gui/TCImageList.h"
#include "platform/base/Format.h"
#include "platform/gui/Message.h"

#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

std::string Lower(std::string s)
{
    // The cast matters: tolower is undefined for negative values, which the bytes of a UTF-8 name
    // are where char is signed.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool BeginsWithNoCase(const std::string& text, const std::string& prefix)
{
    return !prefix.empty() && text.size() >= prefix.size() &&
           Lower(text.substr(0, prefix.size())) == Lower(prefix);
}

std::string StripSlash(std::string s)
{
    // A lone "/" is kept, so the root stays a path: "/usr//" gives "/usr" and "/" stays "/".
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

void PutText(QLineEdit* edit, const std::string& text)
{
    // An unchanged text is not set again, as setText would drop the selection and the undo history
    // and move the cursor to the end.
    if (edit && edit->text().toStdString() != text)
        edit->setText(QString::fromStdString(text));
}

void FocusAndSelect(QLineEdit* edit)
{
    if (edit) {
        edit->setFocus();
        edit->selectAll();
    }
}

// A value outside minimum..maximum (no upper bound when the two are equal) is
// brought to the nearer bound, with the warning and the focus on the edit; the
// text always shows the value as it is now.
template <class T>
bool ApplyRange(QWidget* owner, std::string* text, T value, T minimum, T maximum,
                const std::string& warningFormat, const std::string& displayFormat, T* result,
                QLineEdit* edit)
{
    bool outOfRange = false;
    if (value < minimum) {
        value = minimum;
        outOfRange = true;
    } else if (maximum != minimum && value > maximum) {
        value = maximum;
        outOfRange = true;
    }
    if (outOfRange && !warningFormat.empty())
        plat::MessageBox(owner, plat::FormatRuntime(warningFormat.c_str(), minimum, maximum), std::string(),
                         plat::MB_OK | plat::MB_ICONEXCLAMATION);
    *text = plat::FormatRuntime(displayFormat.c_str(), value);
    PutText(edit, *text);
    // The corrected value is handed out even when the answer is false, so only the answer tells a
    // caller that the entry was changed.
    if (result)
        *result = value;
    // Done last, because the message box takes the focus and a new text would drop the selection.
    if (outOfRange)
        FocusAndSelect(edit);
    return !outOfRange;
}

} // namespace

CSettingsDlg::CSettingsDlg(int templateId, QWidget* parent) : plat::Dialog(parent), m_templateId(templateId)
{
    SetFolder(std::string());
}

CSettingsDlg::~CSettingsDlg() = default;

void CSettingsDlg::SetFolder(const std::string& folder)
{
    // An empty folder never replaces one already set; it asks for the temporary folder only when
    // there is none, which is how the constructor gets its default.
    if (!folder.empty())
        m_folder = folder;
    else if (m_folder.empty())
        GetTempFolder(m_folder);
}

void CSettingsDlg::SetModeA(bool flag)
{
    m_modeA = flag;
    // Before the window exists only the flag is kept; OnInitDialog brings it to the controls later
    // through UpdateControlStates.
    if (HasWindow())
        UpdateControlStates();
}

void CSettingsDlg::SetModeB(bool flag)
{
    m_modeB = flag;
    if (HasWindow())
        UpdateControlStates();
}

void CSettingsDlg::TransferToControls()
{
    UpdateData(false);
    if (HasWindow())
        UpdateControlStates();
}

bool CSettingsDlg::TransferFromControls()
{
    UpdateData(true);
    return true;
}

void CSettingsDlg::NotifyOwner()
{
    // Posted, not sent, so the caller goes on before the owner sees it. The message carries a bare
    // pointer to this dialog, which must still exist when the message is handled.
    if (IsShown() && m_notifyWindow)
        plat::PostMessage(m_notifyWindow, kNotifyMessage, 0, reinterpret_cast<plat::LPARAM>(this));
}

bool CSettingsDlg::OnInitDialog()
{
    if (!plat::Dialog::OnInitDialog())
        return false;
    InitControls();
    UpdateControlStates();
    return true;
}

bool CSettingsDlg::IsShown() const
{
    return HasWindow() && isVisible();
}

bool CSettingsDlg::ValidateIntText(std::string* text, int minimum, int maximum,
                                   const std::string& warningFormat, const std::string& displayFormat,
                                   int* result, QLineEdit* edit)
{
    if (!IsShown() || !text)
        return false;
    // Reading stops at the first character that does not fit: "12 ms" gives 12, and a text without
    // a number gives 0, which then meets the range check.
    long v = std::strtol(text->c_str(), nullptr, 10);
    // Bounded before the cast to int: where long has 64 bits, 4294967297 would otherwise be cut to
    // 1 and could pass as a valid entry.
    v = std::clamp<long>(v, INT_MIN, INT_MAX);
    return ApplyRange(this, text, static_cast<int>(v), minimum, maximum, warningFormat, displayFormat, result,
                      edit);
}

bool CSettingsDlg::ValidateDoubleText(std::string* text, double minimum, double maximum,
                                      const std::string& warningFormat, const std::string& displayFormat,
                                      double* result, QLineEdit* edit)
{
    if (!IsShown() || !text)
        return false;
    return ApplyRange(this, text, std::strtod(text->c_str(), nullptr), minimum, maximum, warningFormat,
                      displayFormat, result, edit);
}

bool CSettingsDlg::ValidateSpinEdit(QLineEdit* edit, QSpinBox* spin, const std::string& warningFormat,
                                    const std::string& displayFormat, int* result)
{
    if (!IsShown() || !edit || !spin)
        return false;
    // The typed text is checked, not the spin box's value; the spin box gives only the limits.
    std::string text = edit->text().toStdString();
    return ValidateIntText(&text, spin->minimum(), spin->maximum(), warningFormat, displayFormat, result,
                           edit);
}

bool CSettingsDlg::ValidatePort(std::string* text, const std::string& warningFormat, int* result,
                                QLineEdit* edit)
{
    // An entry of 70000 becomes 65534 and 0 becomes 1, both with the answer false.
    return ValidateIntText(text, 1, 65534, warningFormat, "%d", result, edit);
}

bool CSettingsDlg::ValidateIPAddress(std::string* text, bool multicast, const std::string& warning,
                                     QLineEdit* edit)
{
    if (!IsShown() || !text)
        return false;
    int a = 0, b = 0, c = 0, d = 0;
    bool valid = std::sscanf(text->c_str(), "%d.%d.%d.%d", &a, &b, &c, &d) == 4;
    auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    if (valid) {
        if (multicast)
            valid = in(a, 224, 239) && in(b, 0, 255) && in(c, 0, 255) && in(d, 0, 255);
        else
            valid = in(a, 1, 254) && in(b, 0, 255) && in(c, 0, 255) && in(d, 1, 254);
    }
    if (valid) {
        *text = plat::Format("%d.%d.%d.%d", a, b, c, d);
        PutText(edit, *text);
        return true;
    }
    if (!warning.empty())
        plat::MessageBox(this, warning, std::string(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
    // A wrong address has no nearest good value, so the text stays as typed and is selected for
    // the user to replace.
    FocusAndSelect(edit);
    return false;
}

bool CSettingsDlg::ChooseFolder(IFolderSelection* dialog, std::string* folder, bool refuseSystemFolders,
                                bool mayDelete, bool mayOverwrite)
{
    if (!dialog || !folder)
        return false;
    if (dialog->RunModal() != plat::IDOK)
        return false;
    const std::string chosen = dialog->GetChosenFolder();
    // Choosing the same folder again needs no check, nor does a caller that sets neither
    // refuseSystemFolders nor mayDelete; mayOverwrite by itself asks nothing and only shapes the
    // wording of the question below.
    if (chosen == *folder || (!refuseSystemFolders && !mayDelete)) {
        *folder = chosen;
        return true;
    }
    // Answers false so that each refusal can return it directly; *folder then keeps its old value.
    auto refuse = [this](const char* message) {
        plat::MessageBox(this, message, std::string(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
        return false;
    };
    if (refuseSystemFolders) {
        const std::string c = StripSlash(chosen);
        // The system's own folders stand where the Windows folder stood.
        for (const char* sys :
             {"/usr", "/etc", "/bin", "/sbin", "/lib", "/lib64", "/boot", "/proc", "/sys", "/dev"})
            if (BeginsWithNoCase(c, sys))
                return refuse(
                    "You cannot select the Windows folder nor any of its sub-folders for this path.");
        // The root of the file system, and the home folder that stands for a drive root here.
        std::string home;
        GetSpecialFolder(CSIDL_PERSONAL, home);
        // Only the home folder itself is refused, not what lies below it: with "/home/user" as
        // home, "/home/user/" is refused and "/home/user/data" passes this test.
        if (c == "/" || (!home.empty() && Lower(c) == Lower(StripSlash(home))))
            return refuse(
                "You cannot select the root of the drive on which Windows is installed for this path.");
        if (BeginsWithNoCase(c, "/opt"))
            return refuse("You cannot select the programs folder nor any of its sub-folders for this path.");
        std::string profiles;
        if (!home.empty() && GetFolderPart(StripSlash(home), profiles) && !profiles.empty() &&
            Lower(c) == Lower(StripSlash(profiles)))
            return refuse("You cannot select the user profiles folder for this path.");
    }
    std::error_code ec;
    // The error_code forms do not throw: a folder that does not exist yet gives false, and the
    // question is skipped.
    const bool hasEntries =
        std::filesystem::is_directory(chosen, ec) &&
        std::filesystem::directory_iterator(chosen, ec) != std::filesystem::directory_iterator();
    if (hasEntries && (refuseSystemFolders || mayDelete)) {
        const std::string question =
            plat::Format("Files currently exist in \"%s\". These files and the contents of any sub-folders "
                         "may be%s%s%s.\n\n"
                         "Are you sure you want to use this folder?",
                         chosen.c_str(), mayDelete ? " deleted" : "",
                         (mayDelete && mayOverwrite) ? " or" : "", mayOverwrite ? " overwritten" : "");
        if (plat::MessageBox(this, question, std::string(), plat::MB_YESNO | plat::MB_ICONQUESTION) !=
            plat::IDYES)
            return false;
    }
    *folder = chosen;
    return true;
}

void CSettingsDlg::RedrawControls(bool updateNow)
{
    bool any = false;
    // The search goes through all levels, so the line edit inside a spin box is found too.
    for (QWidget* child : findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(child) || qobject_cast<QLabel*>(child)) {
            child->update();
            any = true;
        }
    }
    // The update calls above only queue the painting; repaint does it before this method returns.
    if (updateNow && any)
        repaint();
}

void CSettingsDlg::MoveControl(QWidget* control, int dx, int dy, bool repaint)
{
    if (!control)
        return;
    control->move(control->pos() + QPoint(dx, dy));
    if (repaint)
        control->update();
}

bool CutMaskedImages(const QImage& bitmap, int width, int height, std::vector<QPixmap>* out)
{
    // Emptied first, so that a failed cut leaves no old images with the caller.
    out->clear();
    CTCImageList images;
    if (!images.Create(bitmap, width, height > 0 ? height : bitmap.height(), 0xFF00FF))
        return false;
    *out = images.GetImages();
    return true;
}

namespace {
// One drawer serves all dialogs; while it is null the check images come straight from the bitmap.
CSettingsDlg::ThemedCheckImages g_themedCheckImages = nullptr;
} // namespace

void CSettingsDlg::SetThemedCheckImages(ThemedCheckImages draw)
{
    g_themedCheckImages = draw;
}

bool CSettingsDlg::CreateCheckImageLists(const QImage& checkBitmap, std::vector<QPixmap>* checkImages,
                                         const QImage& stripBitmap, std::vector<QPixmap>* stripImages)
{
    // Without visual styles the check images are the bitmap's own.
    bool ok = true;
    if (checkImages) {
        QImage themed;
        if (!checkBitmap.isNull() && g_themedCheckImages && g_themedCheckImages(checkBitmap, &themed))
            ok = CutMaskedImages(themed, 15, 14, checkImages) && !checkImages->empty();
        else
            ok = CutMaskedImages(checkBitmap, 15, 14, checkImages) && !checkImages->empty();
    }
    // The cut stands before ok so that the strip images are made even when the check images
    // failed; the other order would skip the call.
    if (stripImages)
        ok = CutMaskedImages(stripBitmap, 7, 0, stripImages) && ok;
    return ok;
}

bool CSettingsDlg::CreateCheckImageLists(const std::string& checkResource, std::vector<QPixmap>* checkImages,
                                         const std::string& stripResource, std::vector<QPixmap>* stripImages)
{
    QImage checkBitmap, stripBitmap;
    // Only the bitmaps that are wanted get loaded. A failed load leaves the image null, and the
    // answer then depends on the cutting.
    if (checkImages)
        LoadBitmap(checkResource, &checkBitmap);
    if (stripImages)
        LoadBitmap(stripResource, &stripBitmap);
    return CreateCheckImageLists(checkBitmap, checkImages, stripBitmap, stripImages);
}

bool CSettingsDlg::LoadBitmap(const std::string& resource, QImage* bitmap)
{
    // Only Qt resource paths, which begin with ":/", are taken; whenever the answer is false,
    // *bitmap is left as it was.
    if (!bitmap || resource.rfind(":/", 0) != 0)
        return false;
    const QImage loaded(QString::fromStdString(resource));
    if (loaded.isNull())
        return false;
    *bitmap = loaded;
    return true;
}
