// Every dialog of the running program, found by walking it rather than by a
// list: each command of the main and image menus that opens a window ("...")
// is run, and in each window that comes up each "..." button is pressed in
// turn. Every one fits a 1366 x 768 screen with its buttons in reach, and
// every field in it that takes no typing looks so.
#include "platform/gui/Dialog.h"
#include "program/ProgramStart.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// A 1366 x 768 screen less a desktop panel and the window's title bar.
constexpr int kUsableWidth = 1366;
constexpr int kUsableHeight = 768 - 32 - 36;

std::string Plain(const QString& text)
{
    QString t = text;
    t.remove('&');
    return t.section('\t', 0, 0).trimmed().toStdString();
}

bool OpensAWindow(const QString& text)
{
    const std::string t = Plain(text);
    return t.size() > 3 && t.compare(t.size() - 3, 3, "...") == 0;
}

class DialogWalker : public QObject {
public:
    // Windows opened from a window opened from the menu are looked at, not opened further.
    static constexpr int kDepth = 2;

    std::map<std::string, std::string> problems;
    std::set<std::string> seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        if (auto* menu = qobject_cast<QMenu*>(watched); menu && menu->isWindow()) {
            QTimer::singleShot(0, menu, [menu] { menu->close(); });
        } else if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isWindow()) {
            QPointer<QDialog> d(dialog);
            QTimer::singleShot(0, this, [this, d] {
                if (d && d->isVisible())
                    Visit(d);
            });
        }
        return false;
    }

private:
    void Visit(QDialog* dialog)
    {
        // A window shown again while its buttons are pressed is being looked at already.
        if (!m_visiting.insert(dialog).second)
            return;
        const std::string name = std::string(dialog->metaObject()->className()) + " \"" +
                                 dialog->windowTitle().toStdString() + "\"";
        seen.insert(name);
        const QSize least = dialog->minimumSize().expandedTo(dialog->minimumSizeHint());
        if (least.width() > kUsableWidth || least.height() > kUsableHeight)
            problems[name] += "cannot be made smaller than " + std::to_string(least.width()) + " x " +
                              std::to_string(least.height()) + "; ";
        for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
            if (!edit->isReadOnly() || !edit->hasFrame() || edit->window() != dialog)
                continue;
            const QImage picture = edit->grab().toImage();
            const QColor window = edit->parentWidget()->palette().color(QPalette::Window);
            if (picture.width() > 4 && picture.height() > 4 && picture.pixelColor(2, 2) != window)
                problems[name] += "read-only field \"" + edit->objectName().toStdString() + "\" (" +
                                  edit->text().toStdString() + ") looks editable; ";
        }
        // The windows behind the buttons of one family of dialogs (an exporter for
        // each satellite, say) are the same: they are opened from the first one.
        std::string family = dialog->metaObject()->superClass()->className();
        for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
            if (OpensAWindow(b->text()))
                family += "|" + b->text().toStdString();
        if (m_depth < kDepth && m_families.insert(family).second) {
            ++m_depth;
            for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
                QPointer<QDialog> alive(dialog);
                if (!alive || !alive->isVisible())
                    break;
                if (b->isVisible() && b->isEnabled() && b->window() == dialog && OpensAWindow(b->text()))
                    b->click();
                QApplication::processEvents();
            }
            --m_depth;
        }
        QPointer<QDialog> d(dialog);
        m_visiting.erase(dialog);
        if (d && d->isVisible())
            d->reject();
        // A window that asks before it goes, and is answered No, is closed all the same.
        if (d && d->isVisible())
            d->done(QDialog::Rejected);
        if (d && d->isVisible())
            d->hide();
    }

    int m_depth = 1;
    std::set<QDialog*> m_visiting;
    std::set<std::string> m_families;
};

TEST(ProgramDialogs, EveryDialogFitsASmallScreenAndShowsItsReadOnlyFields)
{
    // Every question is answered with the cautious choice: nothing is deleted or overwritten.
    struct HookReset {
        ~HookReset() { plat::SetMessageBoxHook({}); }
    } hookReset;
    plat::SetMessageBoxHook([](const std::string&, const std::string&, unsigned flags) {
        switch (flags & 0xF) {
        case plat::MB_OK:
            return int(plat::IDOK);
        case plat::MB_YESNO:
            return int(plat::IDNO);
        default:
            return int(plat::IDCANCEL);
        }
    });
    auto app = programtest::StartWithImage("every-dialog");
    ASSERT_NE(app, nullptr);
    CMainFrame* frame = app->GetMainFrame();
    plat::MDIChildFrame* imageFrame = frame->MDIGetActive();
    DialogWalker walker;
    qApp->installEventFilter(&walker);
    std::vector<QPointer<QAction>> commands;
    for (const auto& [id, action] : frame->GetActions())
        if (id > 0 && !action->isSeparator() && !action->menu() && OpensAWindow(action->text()))
            commands.emplace_back(action);
    for (const QPointer<QAction>& action : commands) {
        // Each command finds the image active, as a user opening it from the image's menu does.
        if (imageFrame && frame->MDIGetActive() != imageFrame)
            frame->MDIActivate(imageFrame);
        frame->UpdateCommandStates();
        if (!action || !action->isEnabled())
            continue;
        action->trigger();
        QApplication::processEvents();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                d->reject();
        QApplication::processEvents();
    }
    qApp->removeEventFilter(&walker);

    std::string report;
    for (const auto& [name, problem] : walker.problems)
        report += name + ": " + problem + "\n";
    EXPECT_TRUE(walker.problems.empty()) << report;
    // The walk reaches the large settings dialogs and those opened from their buttons.
    std::string all;
    for (const std::string& name : walker.seen)
        all += name + "\n";
    EXPECT_NE(all.find("CConfigDlg"), std::string::npos) << all;
    std::printf("dialogs walked:\n%s", all.c_str());
    app->ExitInstance();
}

} // namespace
