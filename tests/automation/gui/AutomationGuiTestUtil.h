#pragma once
// What the tests of the automation dialogs share: running the macro-set
// editor modally, a user who edits overlays in the overlay settings dialog,
// and the controls of a shown page.
#include "automation/gui/AutoProcessingSettingsDlg.h"
#include "automation/gui/OperationPages.h"
#include "overlays/gui/OverlaysDlg.h"

#include "controls/ColourControls.h"
#include "shell/ShellTestApp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <string>
#include <QTimer>
#include <functional>
#include <memory>
#include <gtest/gtest.h>

namespace autotest {

// Runs body once the editor is up, then ends it with OK or Cancel, answering
// No when the editor asks whether to save changes to the set. A test that
// records message boxes itself passes its recorder, which then gives that
// answer; otherwise one is recorded here. An editor that stays open fails the
// test rather than leaving it waiting.
inline void RunModal(CAutoProcessingSettingsDlg& dlg, const std::function<void()>& body, bool ok,
                     shelltest::BoxRecorder* boxes = nullptr)
{
    bool ran = false;
    QTimer::singleShot(0, [&] {
        ran = true;
        body();
        std::unique_ptr<shelltest::BoxRecorder> own;
        if (!boxes)
            own = std::make_unique<shelltest::BoxRecorder>();
        shelltest::BoxRecorder& answers = boxes ? *boxes : *own;
        answers.replies = {plat::IDNO};
        ok ? dlg.OnOK() : dlg.OnCancel();
        if (dlg.isVisible()) {
            ADD_FAILURE() << "the editor stayed open";
            dlg.EndDialog(plat::IDCANCEL);
        }
    });
    dlg.DoModal();
    EXPECT_TRUE(ran);
}

// Turns the major grid off and the minor grid on in the overlay settings
// dialog it is given, then presses OK.
inline operation_pages::DialogRunner OverlaysEditor()
{
    return [](plat::Dialog& dialog) {
        auto* overlays = dynamic_cast<COverlaysDlg*>(&dialog);
        EXPECT_NE(overlays, nullptr);
        if (!overlays)
            return static_cast<int>(plat::IDCANCEL);
        QTimer::singleShot(0, [overlays] {
            overlays->MajorCheck()->setChecked(false);
            overlays->MinorCheck()->setChecked(true);
            overlays->OnOK();
        });
        return dialog.DoModal();
    };
}

// The controls of the shown page, found by their ids.
struct TPage {
    QWidget* page;
    template <class W> W* Get(int id) const
    {
        auto* w = page->findChild<W*>(QString("c%1").arg(id));
        EXPECT_NE(w, nullptr) << "control " << id;
        return w;
    }
    void Check(int id, bool on) const { Get<QCheckBox>(id)->setChecked(on); }
    void Radio(int id) const { Get<QRadioButton>(id)->setChecked(true); }
    void Choose(int id, const std::string& text) const
    {
        auto* list = Get<QComboBox>(id);
        const int at = list->findText(QString::fromStdString(text));
        ASSERT_GE(at, 0) << "no \"" << text << "\" in list " << id;
        list->setCurrentIndex(at);
    }
    void Code(int id, int code) const
    {
        auto* list = Get<QComboBox>(id);
        const int at = list->findData(code);
        ASSERT_GE(at, 0) << "no code " << code << " in list " << id;
        list->setCurrentIndex(at);
    }
    void Slide(int id, int v) const { Get<QSlider>(id)->setValue(v); }
    void Spin(int id, int v) const { Get<QSpinBox>(id)->setValue(v); }
    void Type(int id, const std::string& text) const
    {
        auto* edit = Get<QLineEdit>(id);
        edit->setText(QString::fromStdString(text));
        emit edit->textEdited(edit->text());
        emit edit->editingFinished();
    }
    void Colour(int id, plat::COLORREF c) const
    {
        auto* picker = Get<CColourPicker>(id);
        picker->SetColour(c);
        picker->NotifyParent();
    }
    void Click(int id) const { Get<QPushButton>(id)->click(); }
    std::string Text(int id) const { return Get<QLineEdit>(id)->text().toStdString(); }
};

} // namespace autotest
