// A user saves a changed image in the running program: from the File menu, the
// tool bar and Ctrl+S, under another name with "Save as", and all at once with
// "Save all modified"; the close question names the file without its changed
// mark. Printing goes through the print dialog.
#include "ImageViewFixture.h"
#include "common/TestUtil.h"
#include "core/gui/FileDialog.h"
#include "documents/AutoProcessing.h"
#include "documents/ImageDoc.h"
#include "platform/base/FileReplacement.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"
#include "shell/PrintDialog.h"
#include "shell/ShellTestApp.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/ImageViewCommands.h"
#include "export/gui/PrintSettingsDlg.h"
#include "common/ChooseInFileDialog.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QMessageBox>
#include <QPrinterInfo>
#include <QShortcut>
#include <QTimer>
#include <QToolBar>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Each test gets its own running program with one document, img.qim, open from a fresh folder. The
// tests drive it through its commands and widgets, then read the files back from disk to see what
// was really written.
class SavePrintAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        // HOME has to point into the scratch folder before the program starts, so that what it
        // keeps under the home folder does not land in the real one.
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        dir = testutil::MakeTempDir("save");
        path = ivtest::WriteDocument(dir, 120, 80, 5, 1.0f);
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        // The template is registered before InitInstance, because InitInstance is handed the path
        // and the image must have its view by the time it returns.
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
        ASSERT_TRUE(app->InitInstance({path}));
        frame = app->GetMainFrame();
        view = dynamic_cast<CImageView*>(frame->GetActiveView());
        ASSERT_NE(view, nullptr);
        doc = view->GetDocument();
    }
    void TearDown() override
    {
        // The hook is static and would otherwise stay set for the next test.
        COSTRELPrintDialog::SetShownHook({});
        if (app) {
            // The && serves as an if: documents are closed only when there is a main frame, which
            // may not be so after a SetUp that failed early. Closing comes before ExitInstance,
            // and the program object goes last.
            app->GetMainFrame() && app->GetDocManager().CloseAllDocuments(false);
            app->ExitInstance();
            app.reset();
        }
    }

    // A change the document keeps in its file.
    void Change(int value)
    {
        // ScrollX serves as a marker: it is written with the document, and SavedValue reads it
        // back. The file starts with 0, so a nonzero value on disk proves a save.
        doc->Definition.ScrollX = value;
        doc->SetModifiedFlag(true);
        // The tests look at menu and tool bar items straight after a change, so their states are
        // refreshed here.
        frame->UpdateCommandStates();
    }
    // Reads the file into a fresh definition, so the result comes from the disk and not from the
    // open document. A failed read fails the test but does not stop it.
    static int SavedValue(const std::string& file)
    {
        CImageDefinition d;
        std::string error;
        EXPECT_TRUE(d.ReadFromFile(file, true, &error)) << error;
        return d.ScrollX;
    }
    // Starts from false, so a command whose state is left unset counts as disabled.
    bool Enabled(int id) const
    {
        bool on = false;
        frame->GetCommandState(id, &on, nullptr);
        return on;
    }
    // Tool bar actions carry their command id in data(). Returns null when the id has no button.
    QAction* ToolBarAction(int id) const
    {
        for (QAction* a : frame->GetToolBar()->actions())
            if (a->data().toInt() == id)
                return a;
        return nullptr;
    }
    QShortcut* Accelerator(const char* keys) const
    {
        for (QShortcut* s : frame->findChildren<QShortcut*>())
            if (s->key() == QKeySequence(QString::fromLatin1(keys)))
                return s;
        return nullptr;
    }
    // Menu items are found by the start of their text. An id other than Save, SaveAs and SaveCopy
    // is taken for "Save all", so a test of another command needs its own case here. The tab after
    // "&Save" marks the end of the label, before the shortcut text.
    QAction* MenuAction(int id) const
    {
        // The image menu is the one on the bar while an image is active.
        for (QAction* a : frame->menuBar()->actions())
            if (a->menu())
                for (QAction* item : a->menu()->actions())
                    if (item->text().startsWith(id == viewcmd::Save       ? "&Save\t"
                                                : id == viewcmd::SaveAs   ? "Save &as"
                                                : id == viewcmd::SaveCopy ? "Save a cop&y"
                                                                          : "Save a&ll"))
                        return item;
        return nullptr;
    }

    // Collects the program's own message boxes and answers them from replies. Questions asked by
    // Qt's dialogs do not arrive here; RunPrint handles those.
    shelltest::BoxRecorder boxes;
    std::string dir, path;
    std::unique_ptr<COstrelApp> app;
    // These three are borrowed from the running program and must not be used after TearDown has
    // reset app.
    CMainFrame* frame = nullptr;
    CImageView* view = nullptr;
    CImageDoc* doc = nullptr;
};

TEST_F(SavePrintAppTest, SaveFromTheMenuTheToolBarAndCtrlS)
{
    Change(11);
    EXPECT_EQ(doc->GetTitle(), "img.qim*");
    // The casts give the ids one common type, which a braced list in a range for needs.
    for (int id : {int(viewcmd::Save), int(viewcmd::SaveAs), int(cmd::SaveAllModified)}) {
        EXPECT_TRUE(Enabled(id)) << id;
        QAction* item = MenuAction(id);
        ASSERT_NE(item, nullptr) << id;
        EXPECT_TRUE(item->isEnabled()) << id;
    }
    QAction* button = ToolBarAction(viewcmd::Save);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());

    // Every save says so in the message pane while its files go into place, then leaves the
    // idle text.
    frame->SetStatusMessage();
    // Taken before the first save, as the text the pane has to return to.
    const std::string idle = frame->GetPaneText(0);
    std::vector<std::string> during;
    // The save runs to its end inside the command, so its message can only be seen from within.
    // This hook is called while the files are being renamed into place and notes the pane text at
    // that moment.
    plat::SetBetweenSetRenamesHook([&] { during.push_back(frame->GetPaneText(0)); });
    // Clears the hook even when an ASSERT leaves the test early. It is declared after during and
    // so destroyed before it, and the hook never refers to a dead vector.
    struct HookEnd {
        ~HookEnd() { plat::SetBetweenSetRenamesHook({}); }
    } hookEnd;
    QShortcut* ctrlS = Accelerator("Ctrl+S");
    ASSERT_NE(ctrlS, nullptr);
    // Emitting the signal tests what the shortcut is connected to, without depending on keyboard
    // focus.
    emit ctrlS->activated();
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(doc->GetTitle(), "img.qim");
    EXPECT_EQ(SavedValue(path), 11);
    // An ASSERT, since front() on an empty vector is undefined.
    ASSERT_FALSE(during.empty());
    EXPECT_EQ(during.front(), "Saving document...");
    EXPECT_EQ(frame->GetPaneText(0), idle);

    // Each way of saving gets a new value, so one that wrote nothing would leave the previous
    // number in the file, here 11 instead of 12.
    Change(12);
    button->trigger();
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(SavedValue(path), 12);

    Change(13);
    MenuAction(viewcmd::Save)->trigger();
    EXPECT_EQ(SavedValue(path), 13);

    Change(14);
    // Drops the texts of the earlier saves, so that front() belongs to this one.
    during.clear();
    MenuAction(cmd::SaveAllModified)->trigger();
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(SavedValue(path), 14);
    ASSERT_FALSE(during.empty());
    EXPECT_EQ(during.front(), "Saving document...");
    // Unlike a single save, this command leaves a count in the pane and not the idle text.
    EXPECT_EQ(frame->GetPaneText(0), "1 document saved");
    EXPECT_TRUE(boxes.boxes.empty());

    // Locked, nothing is saved.
    app->m_lock = TLockState{true, "pw"};
    // The lock is set directly in the member, so the tool bar button learns of it only through
    // this refresh.
    frame->UpdateCommandStates();
    EXPECT_FALSE(Enabled(viewcmd::Save));
    EXPECT_FALSE(ToolBarAction(viewcmd::Save)->isEnabled());
    EXPECT_FALSE(Enabled(cmd::SaveAllModified));
}

TEST_F(SavePrintAppTest, SaveAsMovesTheDocumentAndTheCloseQuestionNamesTheFile)
{
    const std::string other = testutil::MakeTempDir("saveas");
    const std::string copy = other + "/copy.qim";
    Change(21);
    bool sawDialog = false;
    // The timer is set before the command because the file dialog is modal: trigger() returns only
    // once it is closed. The lambda runs inside the dialog's own event loop and finds it as the
    // active modal widget.
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CBrellinFileDialog*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        sawDialog = true;
        EXPECT_EQ(dlg->windowTitle(), "Save as");
        // The dialog opens in the document's folder. The canonical path resolves symbolic links,
        // in case the temporary folder lies behind one.
        EXPECT_EQ(dlg->directory().absolutePath().toStdString(), std::filesystem::canonical(dir).string());
        testutil::ChooseInFileDialog(dlg, copy);
    });
    MenuAction(viewcmd::SaveAs)->trigger();
    // What follows assumes the new name, so the test stops here if no dialog came up.
    ASSERT_TRUE(sawDialog);
    EXPECT_EQ(doc->GetPathName(), copy);
    EXPECT_EQ(doc->GetTitle(), "copy.qim");
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(SavedValue(copy), 21);
    EXPECT_EQ(SavedValue(path), 0) << "the old file is left as it was";
    EXPECT_EQ(app->m_currentDocumentsPath, other);
    EXPECT_FALSE(app->IsAutoUpdateSuspended());
    // Automatic update now watches the file under its new name.
    ASSERT_NE(GetDocumentUpdateRegistry(), nullptr);
    ASSERT_NE(GetDocumentUpdateRegistry()->GetNode(doc), nullptr);
    EXPECT_EQ(GetDocumentUpdateRegistry()->GetNode(doc)->GetPath(), copy);

    // Cancelling the dialog saves nothing.
    Change(22);
    QTimer::singleShot(0, [&] {
        if (auto* dlg = qobject_cast<CBrellinFileDialog*>(QApplication::activeModalWidget()))
            QMetaObject::invokeMethod(dlg, "reject");
    });
    // The same command sent straight to the frame, without the menu item.
    frame->OnCommand(viewcmd::SaveAs);
    EXPECT_TRUE(doc->IsModified());
    // The document now holds 22, while the file keeps the 21 of the completed save.
    EXPECT_EQ(SavedValue(copy), 21);

    // The question on close names the file, not the title with its changed mark.
    boxes.replies = {plat::IDCANCEL};
    EXPECT_FALSE(frame->MDIGetActive()->close());
    // One box in the whole test also shows that neither the save nor the cancelled dialog raised
    // any.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Save changes to copy.qim?");
}

TEST_F(SavePrintAppTest, SaveACopyLeavesTheDocumentAsItWas)
{
    const std::string other = testutil::MakeTempDir("savecopy");
    const std::string copy = other + "/copy.qim";
    Change(31);
    QAction* item = MenuAction(viewcmd::SaveCopy);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEnabled());
    bool sawDialog = false;
    std::string proposed;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CBrellinFileDialog*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        sawDialog = true;
        EXPECT_EQ(dlg->windowTitle(), "Save copy as");
        // The proposed name has to be read before ChooseInFileDialog replaces it with the test's
        // own.
        if (!dlg->selectedFiles().isEmpty())
            proposed = std::filesystem::path(dlg->selectedFiles().front().toStdString()).filename().string();
        testutil::ChooseInFileDialog(dlg, copy);
    });
    item->trigger();
    ASSERT_TRUE(sawDialog);
    EXPECT_EQ(proposed, "img copy.qim");
    EXPECT_EQ(SavedValue(copy), 31);
    EXPECT_EQ(SavedValue(path), 0) << "the document's own file is not written";
    EXPECT_EQ(doc->GetPathName(), path);
    EXPECT_EQ(doc->GetTitle(), "img.qim*");
    // The change is still unsaved as far as the document is concerned, since its own file holds 0.
    EXPECT_TRUE(doc->IsModified());
    // Though the document stays where it was, the remembered folder follows the copy.
    EXPECT_EQ(app->m_currentDocumentsPath, other);
    // Automatic update goes on watching the document's own file, not the copy.
    CAutoProcessing* watched = GetDocumentUpdateRegistry();
    ASSERT_NE(watched, nullptr);
    ASSERT_NE(watched->GetNode(doc), nullptr);
    EXPECT_EQ(watched->GetNode(doc)->GetPath(), path);
    EXPECT_EQ(watched->FindDocumentByPath(copy), nullptr);

    // Locked, no copy is offered.
    app->m_lock = TLockState{true, "pw"};
    frame->UpdateCommandStates();
    EXPECT_FALSE(Enabled(viewcmd::SaveCopy));
}

// Runs File > Print: OK in the print options, then work with the print dialog
// once it shows; replies answers Qt's own questions (an existing file).
struct PrintRun {
    // The texts of the message boxes RunPrint answered, in the order they appeared.
    std::vector<std::string> questions;
    // Must be a button the box really has, since RunPrint looks the button up by this value and
    // clicks it.
    QMessageBox::StandardButton reply = QMessageBox::No;
    bool sawDialog = false;
    std::string title, proposed;
};

// The command blocks in nested modal dialogs, so everything that answers them is set up first. The
// shown hook hands the print dialog to work, and a repeating timer presses OK in the options and
// answers message boxes. work has to close the dialog, or OnCommand does not return; run must
// outlive the call.
void RunPrint(CMainFrame* frame, int command, PrintRun* run, const std::function<void(COSTRELPrintDialog&)>& work)
{
    COSTRELPrintDialog::SetShownHook([run, work](COSTRELPrintDialog& dialog) {
        // The zero delay lets work run from the event loop after the hook has returned. With the
        // dialog as context, the call is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, &dialog, [run, work, &dialog] {
            run->sawDialog = true;
            run->title = dialog.windowTitle().toStdString();
            if (auto* file = dialog.findChild<QLineEdit*>("filename"))
                run->proposed = file->text().toStdString();
            work(dialog);
        });
    });
    QTimer answer;
    answer.setInterval(10);
    // Polls every 10 ms, because a question can come up while work itself is waiting in PressOK.
    // Timers go on firing in the nested event loops.
    QObject::connect(&answer, &QTimer::timeout, [run] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* options = qobject_cast<CPrintSettingsDlg*>(modal))
            options->OKButton()->click();
        else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // The text is noted before the click, which closes the box.
            run->questions.push_back(box->text().toStdString());
            box->button(run->reply)->click();
        }
    });
    answer.start();
    frame->OnCommand(command);
    answer.stop();
    // The hook holds the caller's run pointer, so it must not stay set after the return.
    COSTRELPrintDialog::SetShownHook({});
}

TEST_F(SavePrintAppTest, PrintShowsThePrintDialogAsksBeforeReplacingAndSaysWhereThePdfWent)
{
    const std::string pdf = testutil::MakeTempDir("printed") + "/page.pdf";
    // A known text in the file makes it possible to tell an untouched file from a replaced one.
    testutil::WriteFileText(pdf, "old file");
    EXPECT_TRUE(Enabled(viewcmd::Print));

    // An existing file: Qt's dialog asks; No keeps the dialog open, and Cancel then prints nothing.
    PrintRun keep;
    RunPrint(frame, viewcmd::Print, &keep, [&](COSTRELPrintDialog& d) {
        ASSERT_TRUE(d.ChoosePdfFile(pdf));
        // Qt's question comes up during this call and the timer in RunPrint answers it with No, so
        // the dialog is still visible on the next line.
        ASSERT_TRUE(d.PressOK());
        EXPECT_TRUE(d.isVisible());
        d.reject();
    });
    ASSERT_TRUE(keep.sawDialog);
    EXPECT_EQ(keep.title, "Print");
    // The proposed PDF name is checked only on machines without a printer, as an installed one may
    // change what the dialog starts with.
    if (QPrinterInfo::availablePrinters().isEmpty()) {
        EXPECT_EQ(keep.proposed, dir + "/img.pdf") << "the document's name beside it, not written yet";
    }
    ASSERT_EQ(keep.questions.size(), 1u);
    EXPECT_NE(keep.questions[0].find("already exists"), std::string::npos) << keep.questions[0];
    EXPECT_EQ(testutil::ReadFileText(pdf), "old file");
    EXPECT_FALSE(std::filesystem::exists(dir + "/img.pdf"));
    EXPECT_TRUE(boxes.boxes.empty());

    // Yes replaces it, and the program says where the page went.
    PrintRun replace;
    replace.reply = QMessageBox::Yes;
    RunPrint(frame, viewcmd::Print, &replace, [&](COSTRELPrintDialog& d) {
        ASSERT_TRUE(d.ChoosePdfFile(pdf));
        ASSERT_TRUE(d.PressOK());
    });
    EXPECT_EQ(replace.questions.size(), 1u);
    // rfind with position 0 tests only the start of the text, where a PDF file has its signature.
    EXPECT_EQ(testutil::ReadFileText(pdf).rfind("%PDF", 0), 0u);
    EXPECT_TRUE(boxes.Saw("The image was printed to the PDF file \"" + pdf + "\".")) << boxes.boxes.size();
    EXPECT_FALSE(std::filesystem::exists(dir + "/img.pdf"));
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(pdf).parent_path()))
        EXPECT_EQ(e.path().filename(), "page.pdf") << "no partial file is left";

    // The next print proposes the folder the last PDF went to.
    PrintRun next;
    // Only looks at the proposal and cancels. The name still comes from the document, the folder
    // from the PDF printed before.
    RunPrint(frame, viewcmd::Print, &next, [](COSTRELPrintDialog& d) { d.reject(); });
    if (QPrinterInfo::availablePrinters().isEmpty()) {
        EXPECT_EQ(next.proposed, std::filesystem::path(pdf).parent_path().string() + "/img.pdf");
    }
}

TEST_F(SavePrintAppTest, PrintSetupShowsTheDialogInItsSetupForm)
{
    EXPECT_TRUE(Enabled(cmd::FilePrintSetup));
    PrintRun setup;
    std::string okText;
    RunPrint(frame, cmd::FilePrintSetup, &setup, [&okText](COSTRELPrintDialog& d) {
        // The OK button is reached through the dialog's button box, and its label has to be read
        // before reject() ends the dialog.
        for (auto* box : d.findChildren<QDialogButtonBox*>())
            if (QPushButton* ok = box->button(QDialogButtonBox::Ok))
                okText = ok->text().toStdString();
        d.reject();
    });
    EXPECT_EQ(okText, "OK") << "the setup form prints nothing";
    EXPECT_TRUE(setup.sawDialog);
    EXPECT_EQ(setup.title, "Print setup");
    app->m_lock = TLockState{true, "pw"};
    // No refresh is needed after locking, because Enabled asks the frame for the state at the time
    // of the call.
    EXPECT_FALSE(Enabled(cmd::FilePrintSetup));
    EXPECT_FALSE(Enabled(viewcmd::Print));
}

} // namespace
