// The settings pages of the operations of a macro. Each edits the macro's
// member for its operation in place; controls carry their ids as object
// names ("c<id>") so that the program's tests can reach them.
#include "automation/gui/AutoProcessingSettingsDlg.h"
#include "automation/gui/OperationPages.h"
#include "controls/ColourControls.h"
#include "core/gui/PathDlg.h"
#include "documents/ImageEnhancement.h"
#include "overlays/SeriesOverlay.h"
#include "overlays/gui/MapOptionsManagerDlg.h"
#include "overlays/gui/OverlaysDlg.h"
#include "overlays/gui/SeriesManagerDlg.h"
#include "platform/base/Format.h"
#include "processing/EnhancementEngine.h"
#include "processing/FormulaPalette.h"
#include "processing/ReprojectionDefinition.h"
#include "shell/OstrelApp.h"
#include "shell/PlacementMemory.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <functional>
#include <vector>

// ---------------------------------------------------------------- hooks

namespace operation_pages {
namespace {
// Three hooks shared by the whole program, all empty until set. With g_chooser or g_runner empty
// the real dialogs open. g_adder has no such fallback: while it is empty the buttons that add a
// macro stay disabled.
PathChooser g_chooser;
DialogRunner g_runner;
MacroAdder g_adder;
} // namespace

// An empty function is allowed here and brings back the real path dialogs, since ChoosePath tests
// the hook on each call.
void SetPathChooser(PathChooser chooser)
{
    g_chooser = std::move(chooser);
}
const PathChooser& GetPathChooser()
{
    return g_chooser;
}
// The path is both input and output: it gives the dialogs their starting place and takes the
// choice. The return value tells whether something was chosen, and the pages write to the macro
// only on true. A chooser that is set replaces all three kinds of dialog and gets only the
// button's id and the path, so it has to tell the kinds apart by id.
bool ChoosePath(CSettingsDlg* parent, int chooseId, EPathKind kind, const char* filter, std::string* path)
{
    if (g_chooser)
        return g_chooser(chooseId, path);
    // The filter plays no part for folders, which is why callers may pass null for it with this
    // kind.
    if (kind == EPathKind::Folder) {
        CPathDlg dialog(parent);
        dialog.SetShellItemCache(GetAppShellItemCache());
        dialog.SetTitle("Choose folder");
        dialog.SetPath(*path);
        return parent->ChooseFolder(&dialog, path, false, false, false);
    }
    const QString start = QString::fromStdString(*path);
    const QString chosen = kind == EPathKind::SaveFile
                               ? QFileDialog::getSaveFileName(parent, "Save as", start, filter)
                               : QFileDialog::getOpenFileName(parent, "Open", start, filter);
    // Qt reports a cancelled file dialog as an empty string. Returning before the assignment keeps
    // the caller's path as it was.
    if (chosen.isEmpty())
        return false;
    *path = chosen.toStdString();
    return true;
}
void SetDialogRunner(DialogRunner runner)
{
    g_runner = std::move(runner);
}
// Modal dialogs of the pages go through here, so that a runner can stand in for DoModal and work
// on the dialog object without a nested event loop. The pages ignore the result and read what they
// need from the dialog afterwards.
int RunDialog(plat::Dialog& dialog)
{
    return g_runner ? g_runner(dialog) : dialog.DoModal();
}
void SetMacroAdder(MacroAdder adder)
{
    g_adder = std::move(adder);
}
const MacroAdder& GetMacroAdder()
{
    return g_adder;
}
} // namespace operation_pages

namespace {

using Macro = CAutoProcessingMacro;

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Where the pages find presets, series, data sets and the export folder.
struct TFolders {
    std::string data, overlays, exports;
};

// Called anew wherever a folder is needed instead of being kept by a page, so that a folder
// changed while the page exists is picked up at the next fill. With no application object the
// three strings stay empty.
TFolders AppFolders()
{
    TFolders f;
    if (const COstrelApp* app = GetOstrelApp()) {
        f.data = app->m_dataFolder;
        f.overlays = app->m_mapOverlaysPath;
        f.exports = app->m_lastExportPath;
    }
    return f;
}

using operation_pages::EPathKind;

// These texts are both what the filter list shows and what is written to m_filterName. Rewording
// one therefore changes the stored value: a macro holding the former text would show it as an
// extra entry at the end of the list.
const char* const kFilterNames[] = {"Blur", "Sharpen", "Soften", "Extract edges"};
// Degrees between legends, also used as the codes of the list entries. A macro value outside this
// table, such as 3, shows as no choice and stays in the macro until the user picks an entry.
const int kLegendFrequencies[] = {1, 2, 5, 10, 15, 20};

// A colour picker that tells its page of the colour chosen.
class CBoundColourPicker : public CColourPicker {
public:
    using CColourPicker::CColourPicker;
    // The base class does its own notifying first, then the page hears of the colour. Chosen is
    // assigned only after construction, so it has to be tested before the call.
    void NotifyParent() override
    {
        CColourPicker::NotifyParent();
        if (Chosen)
            Chosen(GetColour());
    }
    std::function<void(plat::COLORREF)> Chosen;
};

// The decorations a picture or an animation includes.
struct TIncludeRefs {
    // Stays null for animations, as does information below. IncludeBlock must then be called with
    // titleAndInformation false, because its getters dereference the pointer without a test.
    bool* title = nullptr;
    bool* information = nullptr;
    // These pointers and frequency have no initial value, so whoever builds the struct has to set
    // each of them. They point into one macro and are good only as long as that macro; the page
    // therefore asks for them again at each use.
    bool *mapOverlays, *station, *points, *tracks, *rings, *lightning, *legends;
    int* frequency;
};

// A page made of controls, each bound to a member of the macro by a getter
// that fills the control and a setter that the control's change calls.
class CBoundPage : public CAutoProcessingOperationSettingsDlg {
public:
    // The body runs after all members are initialised, so Plain can set up the first form here.
    // From then on m_form is not null, and derived constructors may add rows straight away without
    // opening a group.
    CBoundPage(EMacroOperation operation, QWidget* parent)
        : CAutoProcessingOperationSettingsDlg(operation, parent), m_top(new QVBoxLayout(this))
    {
        Plain();
    }

    // Binds the page to a macro, or to none. The fills run in the order the controls were made,
    // then the rules set what is enabled. The page keeps the bare pointer and does not own it, so
    // the macro must outlive the binding. With null the controls keep their last contents, but no
    // handler writes anywhere.
    void SetMacro(CAutoProcessingMacro* macro) override
    {
        m_macro = macro;
        // Filling sets off the same signals as the user's edits, and this flag keeps them from
        // writing back. Without it a refilled name list would do harm: clear() empties it, the
        // first addItem makes entry 0 current, and the handler would store that entry over the
        // macro's name before the name was read.
        m_filling = true;
        if (m_macro)
            for (auto& fill : m_fills)
                fill(*m_macro);
        m_filling = false;
        // The flag is down again when the rules run. A rule must therefore not alter the value of
        // a bound control, as that would count as an edit, write to the macro and run the rules
        // again. Enabling widgets and setting texts of labels or read-only boxes is fine.
        UpdateControlStates();
    }

    void UpdateControlStates() override
    {
        if (!m_macro)
            return;
        for (auto& rule : m_rules)
            rule(*m_macro);
    }

protected:
    // The getter receives the macro as non-const because some getters return or follow references
    // into it, and the one for the map option also writes a default.
    template <class T> using Get = std::function<T(Macro&)>;
    template <class T> using Set = std::function<void(Macro&, T)>;

    // Returns its argument so that a control can be made, named and stored in one expression. Ids
    // repeat between pages (2142 is a path box on the save, reprojection and palette pages), so a
    // search by name has to start from the page concerned.
    template <class W> W* Named(W* w, int id)
    {
        w->setObjectName(QString("c%1").arg(id));
        return w;
    }
    // True only for a change made by the user on a bound page. Handlers ask this before they
    // dereference m_macro, so it guards against null as well as against echoes of a fill.
    bool Editing() const { return m_macro && !m_filling; }
    // Runs the rules after an edit, but not the fills. A setter that alters what another control
    // shows has to call Refill itself, as the profile and preset choice does.
    void Changed()
    {
        if (!m_filling)
            UpdateControlStates();
    }
    // Refreshes the controls from the macro.
    void Refill() { SetMacro(m_macro); }

    // Following rows go into a new group box, or loose onto the page.
    void Group(const char* title)
    {
        auto* box = new QGroupBox(title, this);
        m_form = new QFormLayout(box);
        m_top->addWidget(box);
    }
    // Starts a new loose form below what is already there. Blocks that open a group end with this
    // call, or the caller's next rows would land inside their box. Earlier forms stay in the page;
    // only the target of new rows moves.
    void Plain()
    {
        m_form = new QFormLayout;
        m_top->addLayout(m_form);
    }
    // Without a label the widget spans both columns of the form, and labelForField then finds
    // nothing for it.
    void Row(const char* label, QWidget* w)
    {
        if (label)
            m_form->addRow(label, w);
        else
            m_form->addRow(w);
    }
    void Row(const char* label, QLayout* l)
    {
        if (label)
            m_form->addRow(label, l);
        else
            m_form->addRow(l);
    }
    // The widgets (and their labels in the present group) are enabled when the rule holds.
    void Enable(std::vector<QWidget*> widgets, Get<bool> when)
    {
        // The rule keeps the form that is current now, since m_form will have moved on by the time
        // it runs. Enable must therefore come before the next Group or Plain, or the labels of its
        // rows would not be found. A widget placed in a nested row layout is not a field of the
        // form itself, so only the widget is switched; hence the null test.
        m_rules.push_back([form = m_form, widgets, when](Macro& m) {
            const bool on = when(m);
            for (QWidget* w : widgets) {
                w->setEnabled(on);
                if (QWidget* label = form->labelForField(w))
                    label->setEnabled(on);
            }
        });
    }

    QLineEdit* Text(int id, const char* label, Get<std::string> get, Set<const std::string&> set)
    {
        auto* edit = Named(new QLineEdit(this), id);
        Row(label, edit);
        m_fills.push_back([edit, get](Macro& m) { edit->setText(Q(get(m))); });
        // Unlike the signals of the other controls, textEdited is sent only for the user's typing
        // and not for setText. The setter runs at each keystroke, so the macro holds half-typed
        // text in between; a value that needs checking is better taken at the end of editing.
        connect(edit, &QLineEdit::textEdited, this, [this, set](const QString& t) {
            if (Editing()) {
                set(*m_macro, t.toStdString());
                Changed();
            }
        });
        return edit;
    }
    // With a layout given the box goes into it and adds no form row; the caller then has to add
    // that layout to the form with Row.
    QCheckBox* Flag(int id, const char* text, Get<bool> get, Set<bool> set, QLayout* into = nullptr)
    {
        auto* box = Named(new QCheckBox(text, this), id);
        if (into)
            into->addWidget(box);
        else
            Row(nullptr, box);
        m_fills.push_back([box, get](Macro& m) { box->setChecked(get(m)); });
        // The signal also comes when a fill calls setChecked, so Editing is what separates a click
        // from a fill.
        connect(box, &QCheckBox::toggled, this, [this, set](bool on) {
            if (Editing()) {
                set(*m_macro, on);
                Changed();
            }
        });
        return box;
    }
    QCheckBox* Flag(int id, const char* text, bool* (*ref)(Macro&), QLayout* into = nullptr)
    {
        return Flag(
            id, text, [ref](Macro& m) { return *ref(m); }, [ref](Macro& m, bool on) { *ref(m) = on; }, into);
    }
    // Radio buttons choosing an index; the buttons are laid out in a row.
    std::vector<QRadioButton*> Radios(const char* label, std::vector<std::pair<int, const char*>> buttons,
                                      Get<int> get, Set<int> set)
    {
        // Buttons get their position as group id, not their control id. Getter and setter speak of
        // that position, so for {1385, 1384} the value 0 means button 1385. Reordering the buttons
        // changes the meaning of values where a page stores the index as it is.
        auto* group = new QButtonGroup(this);
        auto* row = new QHBoxLayout;
        std::vector<QRadioButton*> radios;
        for (size_t i = 0; i < buttons.size(); ++i) {
            auto* radio = Named(new QRadioButton(buttons[i].second, this), buttons[i].first);
            group->addButton(radio, static_cast<int>(i));
            row->addWidget(radio);
            radios.push_back(radio);
        }
        row->addStretch(1);
        Row(label, row);
        // The getter must return a valid position. An exclusive group refuses to uncheck its
        // checked button, so the others go off only because the right one goes on, and an
        // out-of-range value would leave the former choice showing.
        m_fills.push_back([radios, get](Macro& m) {
            const int v = get(m);
            for (size_t i = 0; i < radios.size(); ++i)
                radios[i]->setChecked(static_cast<int>(i) == v);
        });
        // One click sends this signal twice, for the button going off and for the one coming on.
        // Only the second carries the new choice.
        connect(group, &QButtonGroup::idToggled, this, [this, set](int index, bool on) {
            if (on && Editing()) {
                set(*m_macro, index);
                Changed();
            }
        });
        return radios;
    }
    // A drop list of fixed entries, each standing for a code.
    QComboBox* Codes(int id, const char* label, std::vector<std::pair<std::string, int>> items, Get<int> get,
                     Set<int> set)
    {
        // The code travels as the entry's data, so codes need not match positions. In the legend
        // frequency list the entry at index 3 stores 10, and that is what the setter gets.
        auto* list = Named(new QComboBox(this), id);
        for (const auto& [text, code] : items)
            list->addItem(Q(text), code);
        Row(label, list);
        // A code that is not in the list gives index -1, which shows as no choice. The handler
        // ignores negative indexes, so the macro keeps such a code.
        m_fills.push_back([list, get](Macro& m) { list->setCurrentIndex(list->findData(get(m))); });
        connect(list, &QComboBox::currentIndexChanged, this, [this, list, set](int index) {
            if (Editing() && index >= 0) {
                set(*m_macro, list->itemData(index).toInt());
                Changed();
            }
        });
        return list;
    }
    // A drop list of names listed afresh each time the page is filled; a
    // stored name no longer listed is shown all the same. With none, an empty
    // value is the first entry under that text.
    QComboBox* Names(int id, const char* label, std::function<std::vector<std::string>()> names,
                     Get<std::string> get, Set<const std::string&> set, const char* none = nullptr)
    {
        auto* list = Named(new QComboBox(this), id);
        Row(label, list);
        // The list is rebuilt at each fill, since presets and data sets can come and go while the
        // page is open. The getter is called only after the names are in, and its result is then
        // looked up by the entries' data.
        m_fills.push_back([list, names, get, none](Macro& m) {
            list->clear();
            if (none)
                list->addItem(none, QString());
            for (const std::string& n : names())
                list->addItem(Q(n), Q(n));
            const std::string value = get(m);
            int at = list->findData(Q(value));
            // Appending a name that is no longer found keeps the page truthful about what the
            // macro holds. An empty value is not appended: it selects the entry for none where
            // there is one, and otherwise leaves the list with nothing chosen.
            if (at < 0 && !value.empty()) {
                list->addItem(Q(value), Q(value));
                at = list->count() - 1;
            }
            list->setCurrentIndex(at);
        });
        connect(list, &QComboBox::currentIndexChanged, this, [this, list, set](int index) {
            if (Editing() && index >= 0) {
                set(*m_macro, list->itemData(index).toString().toStdString());
                Changed();
            }
        });
        return list;
    }
    // The value label shows the number followed by unit.
    QSlider* Slider(int id, int valueId, const char* label, int minimum, int maximum, const char* unit,
                    Get<int> get, Set<int> set)
    {
        auto* slider = Named(new QSlider(Qt::Horizontal, this), id);
        slider->setRange(minimum, maximum);
        auto* value = Named(new QLabel(this), valueId);
        auto* row = new QHBoxLayout;
        row->addWidget(slider, 1);
        row->addWidget(value);
        Row(label, row);
        // Only the pointer to unit is kept, and the handlers use it for the life of the page, so
        // pass a string literal or something that lives as long.
        auto show = [value, unit](int v) { value->setText(QString::number(v) + unit); };
        m_fills.push_back([slider, get, show](Macro& m) {
            // The label is set by hand because setValue sends no signal when the value does not
            // change: a slice of 0 on a new slider already standing at 0 would leave the label
            // blank. It shows the slider's own value, which Qt limits to the range. A stored 150
            // on a range to 100 reads 100, while the macro keeps 150 until the slider is moved.
            slider->setValue(get(m));
            show(slider->value());
        });
        connect(slider, &QSlider::valueChanged, this, [this, set, show](int v) {
            // Outside the Editing test, so that the number follows the slider whatever moved it.
            show(v);
            if (Editing()) {
                set(*m_macro, v);
                Changed();
            }
        });
        return slider;
    }
    QSpinBox* Number(int id, const char* label, int minimum, int maximum, Get<int> get, Set<int> set,
                     QLayout* into = nullptr)
    {
        auto* spin = Named(new QSpinBox(this), id);
        spin->setRange(minimum, maximum);
        if (into)
            into->addWidget(spin);
        else
            Row(label, spin);
        m_fills.push_back([spin, get](Macro& m) { spin->setValue(get(m)); });
        // By default a spin box reports each keystroke, so typing 1200 writes 1, 12, 120 and 1200
        // in turn. Setters passed here must be cheap and must accept the intermediate values. As
        // with the slider, a stored value beyond the range is shown limited and is not written
        // back.
        connect(spin, &QSpinBox::valueChanged, this, [this, set](int v) {
            if (Editing()) {
                set(*m_macro, v);
                Changed();
            }
        });
        return spin;
    }
    CBoundColourPicker* Colour(int id, const char* label, Get<plat::COLORREF> get, Set<plat::COLORREF> set)
    {
        auto* picker = Named(new CBoundColourPicker(this), id);
        picker->SetControlId(id);
        Row(label, picker);
        m_fills.push_back([picker, get](Macro& m) { picker->SetColour(get(m)); });
        // The picker reports through this function instead of a Qt signal. It captures the page,
        // which is the picker's parent and so outlives it.
        picker->Chosen = [this, set](plat::COLORREF c) {
            if (Editing()) {
                set(*m_macro, c);
                Changed();
            }
        };
        return picker;
    }
    QPushButton* Push(int id, const char* text, std::function<void()> clicked, QLayout* into = nullptr)
    {
        auto* button = Named(new QPushButton(text, this), id);
        // A push button in a dialog is otherwise a candidate for the Enter key, and pressing Enter
        // in a text box could then open one of the pages' dialogs.
        button->setAutoDefault(false);
        if (into)
            into->addWidget(button);
        else
            Row(nullptr, button);
        // Nothing happens without a macro, which lets the handlers passed in dereference m_macro
        // freely when the click starts. Editing is not asked, because no fill clicks a button.
        connect(button, &QPushButton::clicked, this, [this, clicked] {
            if (m_macro)
                clicked();
        });
        return button;
    }
    // A read-only path with its "Choose..." button.
    std::pair<QLineEdit*, QPushButton*> Path(int editId, int chooseId, const char* label, EPathKind kind,
                                             const char* filter, Get<std::string> get,
                                             Set<const std::string&> set)
    {
        auto* edit = Named(new QLineEdit(this), editId);
        // The button is the only way to change the path, so the box needs no handler for edits.
        edit->setReadOnly(true);
        auto* row = new QHBoxLayout;
        row->addWidget(edit, 1);
        auto* choose = Push(
            chooseId, "Choose...",
            [this, edit, chooseId, kind, filter, get, set] {
                // The dialog starts from the path in the macro. If the user cancels, macro and box
                // are left alone. The box is updated by hand after a choice because Changed runs
                // the rules only, and those rules then enable what depends on the path.
                std::string path = get(*m_macro);
                if (!ChoosePath(chooseId, kind, filter, &path))
                    return;
                set(*m_macro, path);
                edit->setText(Q(path));
                Changed();
            },
            row);
        Row(label, row);
        m_fills.push_back([edit, get](Macro& m) { edit->setText(Q(get(m))); });
        return {edit, choose};
    }
    bool ChoosePath(int chooseId, EPathKind kind, const char* filter, std::string* path)
    {
        return operation_pages::ChoosePath(this, chooseId, kind, filter, path);
    }

    // Builds one check box per decoration and the frequency list, for any settings that can supply
    // TIncludeRefs. refs is a plain function that is called at each read and write, so after
    // SetMacro the boxes work on the new macro and not on addresses taken from the old one.
    void IncludeBlock(TIncludeRefs (*refs)(Macro&), bool titleAndInformation)
    {
        Group("Include");
        struct TBox {
            int id;
            const char* text;
            bool* TIncludeRefs::*field;
        };
        const TBox boxes[] = {
            {2106, "Title", &TIncludeRefs::title},
            {2107, "Information", &TIncludeRefs::information},
            {2113, "Map overlays", &TIncludeRefs::mapOverlays},
            {2112, "Station position", &TIncludeRefs::station},
            {2111, "Points features", &TIncludeRefs::points},
            {2110, "Track features", &TIncludeRefs::tracks},
            {2109, "Range rings", &TIncludeRefs::rings},
            {2117, "Lightning", &TIncludeRefs::lightning},
            {2108, "Lat/lon legends", &TIncludeRefs::legends},
        };
        QCheckBox* legends = nullptr;
        for (const TBox& box : boxes) {
            if (!titleAndInformation && (box.id == 2106 || box.id == 2107))
                continue;
            // The lambdas below outlive the local table of boxes, so the member pointer is copied
            // out and captured by value.
            const auto field = box.field;
            QCheckBox* check = Flag(
                box.id, box.text, [refs, field](Macro& m) { return *(refs(m).*field); },
                [refs, field](Macro& m, bool on) { *(refs(m).*field) = on; });
            if (box.id == 2108)
                legends = check;
        }
        std::vector<std::pair<std::string, int>> frequencies;
        for (int f : kLegendFrequencies)
            frequencies.emplace_back(plat::Format("%d\xC2\xB0", f), f);
        QComboBox* frequency = Codes(
            2115, "Frequency:", frequencies, [refs](Macro& m) { return *refs(m).frequency; },
            [refs](Macro& m, int v) { *refs(m).frequency = v; });
        (void)legends;
        // The frequency matters only with the legends on. The number is kept while they are off.
        Enable({frequency}, [refs](Macro& m) { return *refs(m).legends; });
        Plain();
    }

    // The dated-archive block; withSwitch adds "Archive files in:".
    void ArchiveBlock(CDatedArchive Macro::*member, bool withSwitch)
    {
        // The archive page leaves this box out. In that case m_enabled is neither shown nor asked
        // by the rules below, so the path can be edited whatever the flag holds.
        if (withSwitch)
            Flag(
                1293, "Archive files in:", [member](Macro& m) { return (m.*member).m_enabled; },
                [member](Macro& m, bool on) { (m.*member).m_enabled = on; });
        auto [edit, choose] = Path(
            1485, 1486, withSwitch ? nullptr : "Archive path:", EPathKind::Folder, nullptr,
            [member](Macro& m) { return (m.*member).m_path; },
            [member](Macro& m, const std::string& p) { (m.*member).m_path = p; });
        auto* row = new QHBoxLayout;
        QCheckBox* manage = Flag(
            1481, "Delete files over", [member](Macro& m) { return (m.*member).m_manage; },
            [member](Macro& m, bool on) { (m.*member).m_manage = on; }, row);
        QSpinBox* days = Number(
            1482, nullptr, 0, 36500, [member](Macro& m) { return (m.*member).m_limit; },
            [member](Macro& m, int v) { (m.*member).m_limit = v; }, row);
        row->addWidget(Named(new QLabel("days old", this), 1483));
        row->addStretch(1);
        Row(nullptr, row);
        QCheckBox* legacy = Flag(
            1509, "Legacy mode", [member](Macro& m) { return (m.*member).LegacyMode; },
            [member](Macro& m, bool on) { (m.*member).LegacyMode = on; });
        if (withSwitch)
            Enable({edit, choose, manage, legacy}, [member](Macro& m) { return (m.*member).m_enabled; });
        // Days need both conditions. With the switch shown, m_enabled false and m_manage true give
        // false, so the number is not left open under a switched-off archive. Without the switch
        // m_manage decides alone.
        Enable({days}, [member, withSwitch](Macro& m) {
            return (m.*member).m_manage && (!withSwitch || (m.*member).m_enabled);
        });
    }

    using LayoutOf = CPrintExportSettings& (*)(Macro&);
    // How an exported file is named and where it goes.
    void FileNameBlock(LayoutOf layout, const char* bands, bool values, const char* filter)
    {
        // Two ways of naming share this box: a complete path chosen by hand, or a name built from
        // the ticked parts and put in the default or a chosen folder. The rules at the end keep
        // open only the controls of the way in force; the values of the other stay in the macro.
        Group("File name");
        auto naming = Radios(
            nullptr, {{2135, ""}, {1237, "Build automatically"}},
            [layout](Macro& m) { return layout(m).m_buildNameAutomatically ? 1 : 0; },
            [layout](Macro& m, int v) { layout(m).m_buildNameAutomatically = v == 1; });
        // Used only when the name is not built automatically. Choosing a path here does not alter
        // that setting.
        auto [nameEdit, nameChoose] = Path(
            2128, 2129, nullptr, EPathKind::SaveFile, filter,
            [layout](Macro& m) { return layout(m).m_filePath; },
            [layout](Macro& m, const std::string& p) { layout(m).m_filePath = p; });
        auto* parts = new QHBoxLayout;
        using L = CPrintExportSettings;
        std::vector<std::pair<int, std::pair<const char*, bool L::*>>> boxes = {
            {1679, {"Satellite", &L::m_includeSatellite}},
            {1681, {"Data", &L::m_includeDataType}},
            {1683, {bands, &L::m_includeChannels}},
        };
        // Inserted before the date so that the boxes keep their order in the row. Only the data
        // export has a values part.
        if (values)
            boxes.push_back({1684, {"Values", &L::m_includeValues}});
        boxes.push_back({1680, {"Date/time", &L::m_includeDateAndTime}});
        std::vector<QWidget*> automatic;
        for (const auto& [id, box] : boxes) {
            const auto field = box.second;
            automatic.push_back(Flag(
                id, box.first, [layout, field](Macro& m) { return layout(m).*field; },
                [layout, field](Macro& m, bool on) { layout(m).*field = on; }, parts));
        }
        parts->addStretch(1);
        Row(nullptr, parts);
        m_form->addRow(Named(new QLabel("Path:", this), 2133));
        // The positions run opposite to the flag: 0 is the default folder and means
        // m_useDefaultFolder is true, 1 is the folder chosen below.
        auto folder = Radios(
            nullptr, {{2132, "Default:"}, {2131, ""}},
            [layout](Macro& m) { return layout(m).m_useDefaultFolder ? 0 : 1; },
            [layout](Macro& m, int v) { layout(m).m_useDefaultFolder = v == 0; });
        // The application's export folder, where automatic names go by default.
        auto* defaultFolder = Named(new QLabel(Q(AppFolders().exports), this), 2136);
        defaultFolder->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        Row(nullptr, defaultFolder);
        auto [folderEdit, folderChoose] = Path(
            2130, 2134, nullptr, EPathKind::Folder, nullptr,
            [layout](Macro& m) { return layout(m).m_folder; },
            [layout](Macro& m, const std::string& p) { layout(m).m_folder = p; });
        // The label shows a setting of the application and not of the macro, so it has a fill of
        // its own that reads the export folder again each time.
        m_fills.push_back([defaultFolder](Macro&) { defaultFolder->setText(Q(AppFolders().exports)); });
        Enable({nameEdit, nameChoose}, [layout](Macro& m) { return !layout(m).m_buildNameAutomatically; });
        // The folder radios and the default folder label follow the same condition as the name
        // parts, so they join that list before the rule takes its copy of it.
        automatic.insert(automatic.end(), {folder[0], folder[1], defaultFolder});
        Enable(automatic, [layout](Macro& m) { return layout(m).m_buildNameAutomatically; });
        // The chosen folder needs automatic naming and the default switched off. With automatic
        // naming and the default folder in use, the radios are open but this box and its button
        // are not.
        Enable({folderEdit, folderChoose}, [layout](Macro& m) {
            return layout(m).m_buildNameAutomatically && !layout(m).m_useDefaultFolder;
        });
        (void)naming;
        Plain();
    }

    // The push buttons that add a macro for the page's output file, with one
    // further operation switched on.
    void AddMacroButtons(Get<std::string> output,
                         std::vector<std::pair<int, std::pair<const char*, int>>> buttons)
    {
        // Three to a line, so that the page stays narrow.
        auto* lines = new QVBoxLayout;
        QHBoxLayout* line = nullptr;
        std::vector<QWidget*> all;
        for (const auto& [id, b] : buttons) {
            // A count divisible by three starts a new line, after a stretch pushes the finished
            // one to the left. Five buttons give lines of three and two; the last line gets its
            // stretch after the loop.
            if (all.size() % 3 == 0) {
                if (line)
                    line->addStretch(1);
                line = new QHBoxLayout;
                lines->addLayout(line);
            }
            const int operation = b.second;
            all.push_back(Push(
                id, b.first,
                [this, output, operation] {
                    // The adder is looked up at the click, not when the page is built. It gets the
                    // output path as it is now and the operation's number; the plain "Add macro"
                    // button hands over -1 instead of an operation.
                    if (const auto& adder = operation_pages::GetMacroAdder())
                        adder(output(*m_macro), operation);
                },
                line));
        }
        if (line)
            line->addStretch(1);
        Row(nullptr, lines);
        // A new macro needs a file to work on, so the buttons wait for an output path. As rules
        // run after each edit, choosing the path on the same page enables them at once.
        Enable(all, [output](Macro& m) { return operation_pages::GetMacroAdder() && !output(m).empty(); });
    }

    // The slice, opacity and blending of a mask, and its data set.
    template <class S> void MaskProcessingBlock(S& (*mask)(Macro&))
    {
        // Serves any settings type with members Slice, Opacity and Blending. The rows for the data
        // set differ between the pages and are added by them after this block.
        Group("Image processing");
        Slider(
            1175, 2139, "Slice:", 0, 100, "%", [mask](Macro& m) { return mask(m).Slice; },
            [mask](Macro& m, int v) { mask(m).Slice = v; });
        Slider(
            2141, 2140, "Opacity:", 0, 100, "%", [mask](Macro& m) { return mask(m).Opacity; },
            [mask](Macro& m, int v) { mask(m).Opacity = v; });
        Codes(
            1629, "Blending:", {{"Normal", 0}, {"Screen", 1}}, [mask](Macro& m) { return mask(m).Blending; },
            [mask](Macro& m, int v) { mask(m).Blending = v; });
        Plain();
    }

    // Not owned, and null until SetMacro is called. The buttons and edit handlers do nothing while
    // it is null.
    CAutoProcessingMacro* m_macro = nullptr;
    QVBoxLayout* m_top;
    // Where the next row goes, and where Enable looks for labels. Owned by the page's layout or a
    // group box through Qt.
    QFormLayout* m_form = nullptr;
    // One entry per bound control, copying from macro to control. Run only while m_filling is set.
    std::vector<std::function<void(Macro&)>> m_fills;
    // Run after each fill and each edit, in the order added. They hold what depends on other
    // values: the enabled state, and on some pages a text derived from the macro.
    std::vector<std::function<void(Macro&)>> m_rules;
    bool m_filling = false;
};

// ---------------------------------------------------------------- the pages

// The enhancement choice is a profile when it is the name of one of the
// enhancement engine's curves, else the name of a preset.
std::vector<std::string> ProfileNames()
{
    std::vector<std::string> names;
    // The six shapes 0 to 5 are asked for by number, so this bound has to follow the engine's set
    // of curves. The order here is the order in the list.
    for (int shape = 0; shape <= 5; ++shape)
        names.push_back(CEnhancementEngine::GetCurveName(shape));
    return names;
}

// Decides by name alone, ignoring case. A preset with the name of a curve would thus count as the
// profile, and a name that matches no curve counts as a preset even if no such preset exists.
bool IsProfile(const Macro& m)
{
    for (const std::string& name : ProfileNames())
        if (Q(name).compare(Q(m.m_enhancement), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

class CAutoEnhanceDlg : public CBoundPage {
public:
    explicit CAutoEnhanceDlg(QWidget* p) : CBoundPage(EMacroOperation::Enhance, p)
    {
        // The lambda reads m_profiles and m_presets through the page, and both are assigned only
        // further down. That works because no setter runs before a macro is bound, which is after
        // construction.
        Radios(
            nullptr, {{1385, "Use profile:"}, {1384, "Use preset:"}},
            [](Macro& m) { return IsProfile(m) ? 0 : 1; },
            [this](Macro& m, int v) {
                // The list of the chosen kind gives the value, its first entry when none is chosen.
                QComboBox* list = v == 0 ? m_profiles : m_presets;
                // The list of the kind not in use has nothing selected, since its getter returns
                // an empty name. Switching from a preset to a profile therefore finds no current
                // text and takes the first curve.
                QString name = list->currentText();
                if (name.isEmpty() && list->count() > 0)
                    name = list->itemText(0);
                m.m_enhancement = name.toStdString();
                // The radio buttons have no member of their own but are derived from
                // m_enhancement, so all controls are filled again. If the chosen list was empty,
                // the stored name is now empty too and the buttons show what that amounts to, a
                // preset.
                Refill();
            });
        m_profiles = Names(
            1374, "Profile:", &ProfileNames,
            [](Macro& m) { return IsProfile(m) ? m.m_enhancement : std::string(); },
            [](Macro& m, const std::string& name) { m.m_enhancement = name; });
        m_presets = Names(
            1263, "Preset:",
            [] {
                return ListPresetTitles(GetEnhancementPresetsFolder(AppFolders().data, false),
                                        ".enh");
            },
            [](Macro& m) { return IsProfile(m) ? std::string() : m.m_enhancement; },
            [](Macro& m, const std::string& name) { m.m_enhancement = name; });
        // These rules and the two getters above split on the same test, so exactly one of the
        // lists is open and it is the one that shows the name.
        Enable({m_profiles}, [](Macro& m) { return IsProfile(m); });
        Enable({m_presets}, [](Macro& m) { return !IsProfile(m); });
    }

private:
    QComboBox* m_profiles;
    QComboBox* m_presets;
};

class CAutoNavigateDlg : public CBoundPage {
public:
    explicit CAutoNavigateDlg(QWidget* p) : CBoundPage(EMacroOperation::Navigate, p)
    {
        Radios(
            "Overlays:", {{1738, "Default"}, {1739, "Custom"}},
            [](Macro& m) { return m.m_customOverlays ? 1 : 0; },
            [](Macro& m, int v) { m.m_customOverlays = v == 1; });
        QPushButton* edit = Push(1155, "Edit...", [this] {
            // The dialog works on the macro's own overlays and gets the defaults as a second set.
            // Both are passed by address, so defaults is declared before the dialog and is
            // destroyed after it. Nothing is refilled, as the page shows no part of the overlays.
            COverlays defaults;
            defaults.LoadDefaults(true);
            COverlaysDlg dialog(this);
            dialog.SetTitle("Map overlays");
            dialog.SetOverlays(&m_macro->m_overlays, &defaults);
            operation_pages::RunDialog(dialog);
        });
        Enable({edit}, [](Macro& m) { return m.m_customOverlays; });
    }
};

class CAutoAssignSeriesDlg : public CBoundPage {
public:
    explicit CAutoAssignSeriesDlg(QWidget* p) : CBoundPage(EMacroOperation::AssignSeries, p)
    {
        Names(
            1575, "Series:", [] { return CSeriesOverlay::ListStoredSeries(AppFolders().data, false); },
            [](Macro& m) { return m.m_series; }, [](Macro& m, const std::string& s) { m.m_series = s; },
            "(none)");
        Push(2167, "Edit...", [this] {
            CSeriesManagerDlg dialog(this);
            dialog.SetBaseFolder(AppFolders().data);
            dialog.SetSeriesName(m_macro->m_series);
            // The result is not asked, so the series is taken over however the manager was closed.
            // An empty current name leaves the macro's series as it was.
            operation_pages::RunDialog(dialog);
            // The series last shown in the manager is the one the user worked on.
            if (!dialog.GetCurrentName().empty())
                m_macro->m_series = dialog.GetCurrentName();
            // Lists the stored series again, since they may have changed in the manager, and
            // selects the one just taken over.
            Refill();
        });
    }
};

TBlueMarbleSettings& BlueMarble(Macro& m)
{
    return m.m_blueMarble.m_mask;
}

class CAutoBlueMarbleDlg : public CBoundPage {
public:
    explicit CAutoBlueMarbleDlg(QWidget* p) : CBoundPage(EMacroOperation::BlueMarble, p)
    {
        MaskProcessingBlock(&BlueMarble);
        Group("Data set");
        // One function lists the sets for both the day and the night list, each of which calls it
        // at every fill.
        auto dataSets = [] { return ListBlueMarbleDataSets(AppFolders().overlays); };
        Names(
            1347, nullptr, dataSets, [](Macro& m) { return BlueMarble(m).DataSet; },
            [](Macro& m, const std::string& s) { BlueMarble(m).DataSet = s; });
        Described(2154, [](Macro& m) { return BlueMarble(m).DataSet; });
        Flag(
            2252, "Use alternate data set for nighttime:",
            [](Macro& m) { return BlueMarble(m).UseNightDataSet != 0; },
            [](Macro& m, bool on) { BlueMarble(m).UseNightDataSet = on ? 1 : 0; });
        QComboBox* night = Names(
            1348, nullptr, dataSets, [](Macro& m) { return BlueMarble(m).NightDataSet; },
            [](Macro& m, const std::string& s) { BlueMarble(m).NightDataSet = s; });
        QLabel* nightText = Described(2155, [](Macro& m) { return BlueMarble(m).NightDataSet; });
        auto* row = new QHBoxLayout;
        auto* thresholdLabel = Named(new QLabel("Solar zenith angle threshold:", this), 2253);
        // Not made with Text, because a number half typed should not reach the macro. Its value is
        // taken when editing ends and is checked first.
        m_threshold = Named(new QLineEdit(this), 2254);
        auto* degrees = Named(new QLabel("\xC2\xB0", this), 2255);
        row->addWidget(thresholdLabel);
        row->addWidget(m_threshold);
        row->addWidget(degrees);
        QPushButton* reset = Push(
            2256, "Reset",
            [this] {
                // The default comes from freshly made settings, so its number is kept in one place
                // only. The refill then shows it in the box.
                BlueMarble(*m_macro).NightThreshold = TBlueMarbleSettings{}.NightThreshold;
                Refill();
            },
            row);
        row->addStretch(1);
        Row(nullptr, row);
        // %g drops trailing zeros, so 90.0 appears as 90, and gives at most six significant
        // digits.
        m_fills.push_back(
            [this](Macro& m) { m_threshold->setText(Q(plat::Format("%g", BlueMarble(m).NightThreshold))); });
        connect(m_threshold, &QLineEdit::editingFinished, this, [this] { OnThresholdDone(); });
        // The label, box, unit and button sit in a nested row, where the form knows no label for
        // them, so each part is listed here.
        Enable({night, nightText, thresholdLabel, m_threshold, degrees, reset},
               [](Macro& m) { return BlueMarble(m).UseNightDataSet != 0; });
        Plain();
    }

private:
    QLabel* Described(int id, Get<std::string> name)
    {
        auto* text = Named(new QLabel(this), id);
        text->setWordWrap(true);
        Row(nullptr, text);
        auto describe = [text, name](Macro& m) {
            std::string description;
            if (!DescribeBlueMarbleDataSet(AppFolders().overlays, name(m), &description))
                description.clear();
            // An unknown or unset data set shows an empty text, not the description of the set
            // chosen before.
            text->setText(Q(description));
        };
        m_fills.push_back(describe);
        // Also a rule, because the fills do not run after an edit. Choosing another set in the
        // list runs the rules, and so the text follows at once.
        m_rules.push_back(describe);
        return text;
    }
    // Runs when the box loses the focus or Enter is pressed. An accepted value goes to the macro;
    // anything else brings a message and the refill puts back the last accepted value. Without a
    // macro nothing is checked.
    void OnThresholdDone()
    {
        if (!Editing())
            return;
        bool ok = false;
        const double value = m_threshold->text().trimmed().toDouble(&ok);
        if (ok && value >= 0.0 && value <= 180.0) {
            BlueMarble(*m_macro).NightThreshold = value;
            return;
        }
        plat::MessageBox(this, "Please enter a solar zenith angle between 0 and 180 degrees.", std::string(),
                         plat::MB_OK | plat::MB_ICONEXCLAMATION);
        Refill();
    }

    QLineEdit* m_threshold;
};

TDEMMaskSettings& DEM(Macro& m)
{
    return m.m_dem.m_mask;
}

class CAutoDEMDlg : public CBoundPage {
public:
    explicit CAutoDEMDlg(QWidget* p) : CBoundPage(EMacroOperation::DEM, p)
    {
        // Land and sea are built by the same code, each in its own group box and bound to its own
        // members.
        Side(true);
        Side(false);
        MaskProcessingBlock(&DEM);
        Group("Data set");
        Names(
            1347, nullptr, [] { return ListDEMDataSets(AppFolders().overlays); },
            [](Macro& m) { return DEM(m).DataSetPath; },
            [](Macro& m, const std::string& s) { DEM(m).DataSetPath = s; });
        auto* text = Named(new QLabel(this), 2154);
        text->setWordWrap(true);
        Row(nullptr, text);
        auto describe = [text](Macro& m) {
            std::string description;
            if (!DescribeDEMDataSet(AppFolders().overlays, DEM(m).DataSetPath, &description))
                description.clear();
            text->setText(Q(description));
        };
        // As on the Blue Marble page, a fill and a rule, so that the text changes with the choice
        // in the list.
        m_fills.push_back(describe);
        m_rules.push_back(describe);
        Plain();
    }

private:
    void Side(bool land)
    {
        Group(land ? "Land" : "Sea");
        // The side is settled once, here, by picking members. The handlers below capture these
        // pointers and not the flag, so they stay the same for both sides.
        int TDEMMaskSettings::*apply = land ? &TDEMMaskSettings::ApplyToLand : &TDEMMaskSettings::ApplyToSea;
        int TDEMMaskSettings::*fill = land ? &TDEMMaskSettings::LandFillType : &TDEMMaskSettings::SeaFillType;
        int TDEMMaskSettings::*order =
            land ? &TDEMMaskSettings::LandHighestColour : &TDEMMaskSettings::SeaDeepestColour;
        plat::COLORREF TDEMMaskSettings::*colour1 =
            land ? &TDEMMaskSettings::LandColour1 : &TDEMMaskSettings::SeaColour1;
        plat::COLORREF TDEMMaskSettings::*colour2 =
            land ? &TDEMMaskSettings::LandColour2 : &TDEMMaskSettings::SeaColour2;
        Flag(
            land ? 1330 : 1331, land ? "Land mask" : "Sea mask",
            [apply](Macro& m) { return DEM(m).*apply != 0; },
            [apply](Macro& m, bool on) { DEM(m).*apply = on ? 1 : 0; });
        // The position is stored as the fill type itself: 0 solid, 1 graduated with the user's
        // colours, 2 atlas colours. The rules below compare with these numbers, so the buttons
        // must keep this order.
        auto fills = Radios(
            nullptr,
            {{land ? 1333 : 1332, "Solid"},
             {land ? 1335 : 1334, land ? "Graduated by height:" : "Graduated by depth:"},
             {land ? 1336 : 1337, "Graduated atlas colours"}},
            [fill](Macro& m) { return DEM(m).*fill; }, [fill](Macro& m, int v) { DEM(m).*fill = v; });
        auto orders = Radios(
            nullptr,
            {{land ? 1338 : 1344, land ? "Colour 1 highest" : "Colour 1 deepest"},
             {land ? 1339 : 1345, land ? "Colour 2 highest" : "Colour 2 deepest"}},
            [order](Macro& m) { return DEM(m).*order == 1 ? 1 : 0; },
            [order](Macro& m, int v) { DEM(m).*order = v; });
        CBoundColourPicker* first = Colour(
            land ? 1010 : 1011, "Colour 1:", [colour1](Macro& m) { return DEM(m).*colour1; },
            [colour1](Macro& m, plat::COLORREF c) { DEM(m).*colour1 = c; });
        CBoundColourPicker* second = Colour(
            land ? 1012 : 1013, "Colour 2:", [colour2](Macro& m) { return DEM(m).*colour2; },
            [colour2](Macro& m, plat::COLORREF c) { DEM(m).*colour2 = c; });
        Enable({fills[0], fills[1], fills[2]}, [apply](Macro& m) { return DEM(m).*apply != 0; });
        // Atlas colours need none of the user's; a solid fill one; a graduation two and their order.
        Enable({first}, [apply, fill](Macro& m) { return DEM(m).*apply != 0 && DEM(m).*fill != 2; });
        Enable({orders[0], orders[1], second},
               [apply, fill](Macro& m) { return DEM(m).*apply != 0 && DEM(m).*fill == 1; });
        Plain();
    }
};

CPrintExportSettings& ImageLayout(Macro& m)
{
    return m.m_imageExport.m_layout;
}

// The values go by position and must follow the order of declaration in TIncludeRefs. The first
// nine are all pointers to bool, so two swapped entries would compile and tie a box to the wrong
// decoration.
TIncludeRefs LayoutRefs(CPrintExportSettings& l)
{
    return {&l.m_title,         &l.m_information,     &l.m_mapOverlays, &l.m_stationPosition,
            &l.m_pointFeatures, &l.m_trackFeatures,   &l.m_rangeRings,  &l.m_lightning,
            &l.m_latLonLegends, &l.m_legendsFrequency};
}

class CAutoExportImageDlg : public CBoundPage {
public:
    explicit CAutoExportImageDlg(QWidget* p) : CBoundPage(EMacroOperation::ExportImage, p)
    {
        IncludeBlock([](Macro& m) { return LayoutRefs(ImageLayout(m)); }, true);
        Group("Size");
        // Makes the row for the width, then the one for the height. The limit's flag and its
        // number are separate members, so switching a limit off closes the number without losing
        // it.
        for (bool width : {true, false}) {
            bool CPrintExportSettings::*limit =
                width ? &CPrintExportSettings::m_limitWidth : &CPrintExportSettings::m_limitHeight;
            int32_t CPrintExportSettings::*size =
                width ? &CPrintExportSettings::m_width : &CPrintExportSettings::m_height;
            auto* row = new QHBoxLayout;
            Flag(
                width ? 1637 : 1638, width ? "Limit width to:" : "Limit height to:",
                [limit](Macro& m) { return ImageLayout(m).*limit; },
                [limit](Macro& m, bool on) { ImageLayout(m).*limit = on; }, row);
            QSpinBox* spin = Number(
                width ? 1635 : 1636, nullptr, 1, 12000, [size](Macro& m) { return ImageLayout(m).*size; },
                [size](Macro& m, int v) { ImageLayout(m).*size = v; }, row);
            row->addWidget(new QLabel("pixels", this));
            row->addStretch(1);
            Row(nullptr, row);
            Enable({spin}, [limit](Macro& m) { return ImageLayout(m).*limit; });
        }
        Group("Format");
        std::vector<std::pair<std::string, int>> formats;
        // Counts through the format codes, which must therefore be consecutive from BMP to
        // GeoTIFF. The code is stored, not the position.
        for (int f = CPrintExportSettings::formatBMP; f <= CPrintExportSettings::formatGeoTIFF; ++f)
            formats.emplace_back(CPrintExportSettings::GetImageFormatName(f), f);
        Codes(
            2158, nullptr, formats, [](Macro& m) { return ImageLayout(m).m_format; },
            [](Macro& m, int v) { ImageLayout(m).m_format = v; });
        QCheckBox* reduce = Flag(
            2118, "256 colours", [](Macro& m) { return ImageLayout(m).m_reduceColours; },
            [](Macro& m, bool on) { ImageLayout(m).m_reduceColours = on; });
        QSlider* quality = Slider(
            2120, 2121, "Compression quality:", 1, 100, "", [](Macro& m) { return ImageLayout(m).m_quality; },
            [](Macro& m, int v) { ImageLayout(m).m_quality = v; });
        // JPEG pictures are always in full colour and the only ones compressed with a quality.
        auto jpeg = [](Macro& m) { return ImageLayout(m).m_format == CPrintExportSettings::formatJPEG; };
        // Choosing a format runs the rules, so exactly one of the two controls is open at any
        // time. The closed one keeps its value in the macro.
        Enable({quality}, jpeg);
        Enable({reduce}, [jpeg](Macro& m) { return !jpeg(m); });
        Plain();
        FileNameBlock(&ImageLayout, "Bands", false, "Pictures (*.bmp *.tif *.jpg *.png);;All files (*)");
        ArchiveBlock(&Macro::m_imageExportArchive, true);
    }
};

CDataExportDlgSettings& DataExport(Macro& m)
{
    return m.m_dataExport;
}

CPrintExportSettings& DataLayout(Macro& m)
{
    return m.m_dataExport.m_printExport;
}

class CAutoExportDataDlg : public CBoundPage {
public:
    explicit CAutoExportDataDlg(QWidget* p) : CBoundPage(EMacroOperation::ExportData, p)
    {
        using D = CDataExportDlgSettings;
        // Turns a run of codes, both ends included, into list entries. The codes must be
        // consecutive. The text function is a plain pointer, so only lambdas without captures can
        // be passed.
        auto codes = [](int first, int last, std::string (*text)(int)) {
            std::vector<std::pair<std::string, int>> items;
            for (int c = first; c <= last; ++c)
                items.emplace_back(text(c), c);
            return items;
        };
        Group("Data");
        // Gives the getter and setter for one int32_t member, as nearly all the settings on this
        // page are of that kind.
        auto field = [](int32_t D::*member) {
            return std::pair<Get<int>, Set<int>>{[member](Macro& m) { return DataExport(m).*member; },
                                                 [member](Macro& m, int v) { DataExport(m).*member = v; }};
        };
        auto values = field(&D::m_values);
        // kValueKindCount is the number of kinds and not a kind itself, so the last code is one
        // less.
        Codes(2145, "Values:", codes(0, D::kValueKindCount - 1, &D::GetValueKindText), values.first,
              values.second);
        auto plane = field(&D::m_plane);
        QComboBox* planes =
            Codes(1386, "Plane:", {{"Grey or red", 0}, {"Green", 1}, {"Blue", 2}}, plane.first, plane.second);
        auto units = field(&D::m_temperatureUnits);
        QComboBox* temperature = Codes(
            2148, "Temperature units:", codes(0, 2, [](int c) { return D::GetTemperatureUnitText(c, true); }),
            units.first, units.second);
        auto format = field(&D::m_format);
        // The position is stored directly as the format, so the order of the two buttons has to
        // match the codes that the rules compare with kFormatText.
        Radios(nullptr, {{1323, "Text"}, {1324, "Binary"}}, format.first, format.second);
        auto textFormat = field(&D::m_textFormat);
        QComboBox* textFormats =
            Codes(2149, "Format:",
                  codes(D::kTextCustom, D::kTextCSV, [](int c) { return D::GetTextFormatText(c, true); }),
                  textFormat.first, textFormat.second);
        auto delimiter = field(&D::m_textDelimiter);
        QComboBox* delimiters =
            Codes(1318, "Delimiter:", codes(D::kDelimiterComma, D::kDelimiterOther, &D::GetTextDelimiterText),
                  delimiter.first, delimiter.second);
        QLineEdit* other = Text(
            1390, "Other delimiter:", [](Macro& m) { return DataExport(m).m_textOtherDelimiter; },
            [](Macro& m, const std::string& t) { DataExport(m).m_textOtherDelimiter = t; });
        auto qualifier = field(&D::m_textQualifier);
        QComboBox* qualifiers =
            Codes(1319, "Qualifier:", codes(D::kQualifierDouble, D::kQualifierNone, &D::GetTextQualifierText),
                  qualifier.first, qualifier.second);
        auto binaryFormat = field(&D::m_binaryFormat);
        QComboBox* binaryFormats = Codes(2150, "Format:",
                                         {{D::GetBinaryFormatText(D::kBinaryCustom), D::kBinaryCustom},
                                          {D::GetBinaryFormatText(D::kBinaryGeoTIFF), D::kBinaryGeoTIFF}},
                                         binaryFormat.first, binaryFormat.second);
        auto type = field(&D::m_binaryType);
        QComboBox* types = Codes(1325, "Type:", codes(D::kDouble, D::kUChar, &D::GetBinaryTypeText),
                                 type.first, type.second);
        auto order = field(&D::m_binaryByteOrder);
        QComboBox* orders =
            Codes(1391, "Byte order:", codes(D::kBigEndian, D::kLittleEndian, &D::GetByteOrderText),
                  order.first, order.second);
        Enable({planes}, [](Macro& m) { return D::IsPlaneKind(DataExport(m).m_values); });
        Enable({temperature}, [](Macro& m) { return DataExport(m).m_values == D::kCalibratedValues; });
        // The conditions build on each other. With text in CSV form only the text format list is
        // open; with custom text the delimiter and qualifier join it; with the delimiter set to
        // other, its own box opens too. Binary output closes all of these and opens its own list,
        // whose custom entry opens type and byte order.
        auto text = [](Macro& m) { return DataExport(m).m_format == D::kFormatText; };
        auto customText = [text](Macro& m) {
            return text(m) && DataExport(m).m_textFormat == D::kTextCustom;
        };
        Enable({textFormats}, text);
        Enable({delimiters, qualifiers}, customText);
        Enable({other}, [customText](Macro& m) {
            return customText(m) && DataExport(m).m_textDelimiter == D::kDelimiterOther;
        });
        Enable({binaryFormats}, [text](Macro& m) { return !text(m); });
        Enable({types, orders},
               [text](Macro& m) { return !text(m) && DataExport(m).m_binaryFormat == D::kBinaryCustom; });
        Plain();
        FileNameBlock(&DataLayout, "Band", true, "Data files (*.csv *.txt *.tif *.bin);;All files (*)");
        ArchiveBlock(&Macro::m_dataExportArchive, true);
    }
};

class CAutoPrintDlg : public CBoundPage {
public:
    explicit CAutoPrintDlg(QWidget* p) : CBoundPage(EMacroOperation::Print, p)
    {
        // Bound to the print operation's own layout, so these choices are independent of those on
        // the image export page.
        IncludeBlock([](Macro& m) { return LayoutRefs(m.m_print.m_layout); }, true);
    }
};

class CAutoSaveDlg : public CBoundPage {
public:
    explicit CAutoSaveDlg(QWidget* p) : CBoundPage(EMacroOperation::Save, p)
    {
        // A copy is made exactly when a path for it is chosen.
        Radios(
            "Save to:", {{1381, "Original file"}, {1383, "Copy:"}},
            [](Macro& m) { return m.m_copyPath.empty() ? 0 : 1; },
            [this](Macro& m, int v) {
                // Clearing the path selects the original file. Choosing the copy without a path
                // opens the file dialog through the button; if the user cancels, the path is still
                // empty and the refill puts the radio button back on the original file.
                if (v == 0)
                    EmptyCopyPath(false);
                else if (m.m_copyPath.empty())
                    m_choose->click();
                Refill();
            });
        auto [edit, choose] = Path(
            2142, 2143, nullptr, EPathKind::SaveFile, "Image documents (*.qim);;All files (*)",
            [](Macro& m) { return m.m_copyPath; }, [](Macro& m, const std::string& p) { m.m_copyPath = p; });
        // Set after the radio buttons that use it, which works because their setter runs only once
        // a macro is bound.
        m_choose = choose;
        // The button is left out of the rule on purpose of the code above: click() does nothing on
        // a disabled button, so choosing "Copy:" with no path could then not open the dialog.
        Enable({edit}, [](Macro& m) { return !m.m_copyPath.empty(); });
    }

    // Saving goes back to the original file; with refresh the controls show it.
    void EmptyCopyPath(bool refresh)
    {
        if (!m_macro)
            return;
        // The path is the only record of the choice, so emptying it is all that is needed. Pass
        // refresh unless a refill follows anyway, as it does in the radio setter.
        m_macro->m_copyPath.clear();
        if (refresh)
            Refill();
    }

private:
    QPushButton* m_choose;
};

class CAutoArchiveDlg : public CBoundPage {
public:
    explicit CAutoArchiveDlg(QWidget* p) : CBoundPage(EMacroOperation::Archive, p)
    {
        ArchiveBlock(&Macro::m_archive, false);
    }
};

CProjectionTransformDlgSettings& Reprojection(Macro& m)
{
    return m.m_reprojection;
}

// The map option a macro without one starts with: the one last used in the
// program while it is still stored, else the first stored, as the
// reprojection dialog starts with its first.
std::string DefaultMapOption()
{
    const std::vector<std::string> names = CMapOptionStore::ListNames(std::string(), false);
    // With nothing stored the macro's name stays empty and the list shows no choice.
    if (names.empty())
        return std::string();
    if (const COstrelApp* app = GetOstrelApp())
        for (const std::string& name : names)
            if (name == app->m_lastMapOptionName)
                return name;
    return names.front();
}

class CAutoReprojectDlg : public CBoundPage {
public:
    explicit CAutoReprojectDlg(QWidget* p) : CBoundPage(EMacroOperation::Reproject, p)
    {
        using R = CProjectionTransformDlgSettings;
        Names(
            1468, "Map option:", [] { return CMapOptionStore::ListNames(std::string(), false); },
            [](Macro& m) {
                // What the list shows is what the macro runs with.
                std::string& name = Reprojection(m).m_mapOptionName;
                // This getter writes to the macro. The default has to be stored here because no
                // setter runs during a fill; otherwise the list would show an option that the
                // macro does not hold. Showing the page is thus enough to give a macro its map
                // option.
                if (name.empty())
                    name = DefaultMapOption();
                return name;
            },
            [](Macro& m, const std::string& s) { Reprojection(m).m_mapOptionName = s; });
        Push(1467, "Edit...", [this] {
            CMapOptionsManagerDlg manager(this);
            HandPlacementKey(&manager, Placement().GetKeyPath());
            const TFolders folders = AppFolders();
            manager.SetOverlaysFolder(folders.overlays);
            manager.SetOverlaysMode(true);
            manager.SetMapOptionName(Reprojection(*m_macro).m_mapOptionName);
            operation_pages::RunDialog(manager);
            // An empty name from the manager keeps the option the macro had. The refill lists the
            // options again, whatever was done to them in the manager.
            if (!manager.GetMapOptionName().empty())
                Reprojection(*m_macro).m_mapOptionName = manager.GetMapOptionName();
            Refill();
        });
        auto [base, choose] = Path(
            1287, 1161, "Base image:", EPathKind::OpenFile, "Image documents (*.qim);;All files (*)",
            [](Macro& m) { return Reprojection(m).m_baseImagePath; },
            [](Macro& m, const std::string& s) { Reprojection(m).m_baseImagePath = s; });
        // Emptying goes through the refreshing form, since the path box is bound to the macro only
        // by its fill and would go on showing the old path.
        QPushButton* clear = Push(1163, "Clear", [this] { EmptyBaseImage(true); });
        Enable({clear}, [](Macro& m) { return !Reprojection(m).m_baseImagePath.empty(); });
        (void)base;
        (void)choose;
        Slider(
            1175, 2139, "Slice:", 0, 100, "%", [](Macro& m) { return Reprojection(m).m_slice; },
            [](Macro& m, int v) { Reprojection(m).m_slice = v; });
        // Makes a getter and setter for an int that serves as a flag; the page writes 1 or 0. The
        // getter can also serve as a rule, as with the mask and its colour.
        auto flag = [](int R::*member) {
            return std::pair<Get<bool>, Set<bool>>{
                [member](Macro& m) { return Reprojection(m).*member != 0; },
                [member](Macro& m, bool on) { Reprojection(m).*member = on ? 1 : 0; }};
        };
        auto mask = flag(&R::m_applyMask);
        Flag(1190, "Apply mask using colour:", mask.first, mask.second);
        CBoundColourPicker* colour = Colour(
            1353, nullptr, [](Macro& m) { return Reprojection(m).m_maskColour; },
            [](Macro& m, plat::COLORREF c) { Reprojection(m).m_maskColour = c; });
        Enable({colour}, mask.first);
        auto recalculate = flag(&R::m_recalculateEnhancement);
        Flag(1315, "Recalculate enhancement", recalculate.first, recalculate.second);
        Row(nullptr, Named(new QLabel("(destroys any processing applied to the image)", this), 1316));
        // One under the other: side by side they make the page the editor's widest.
        auto* times = new QVBoxLayout;
        // The three flags are independent, so any combination can be ticked, none included. Each
        // lambda gets its own copy of the member pointer.
        for (auto [id, text, member] :
             {std::tuple{2222, "Daytime", &R::m_day}, std::tuple{2223, "Nighttime", &R::m_night},
              std::tuple{2224, "Partial daytime and nighttime", &R::m_dayAndNight}}) {
            auto f = flag(member);
            Flag(id, text, f.first, f.second, times);
        }
        Row("Times:", times);
        Path(
            2142, 2143, "Save reprojected image as:", EPathKind::SaveFile,
            "Image documents (*.qim);;All files (*)", [](Macro& m) { return m.m_reprojectedPath; },
            [](Macro& m, const std::string& s) { m.m_reprojectedPath = s; });
        // The file saved by this page is the one the new macro starts from, so the buttons open
        // only when a path is set above.
        AddMacroButtons([](Macro& m) { return m.m_reprojectedPath; },
                        {{1357, {"Add macro", -1}},
                         {1358, {"Archive", static_cast<int>(EMacroOperation::Archive)}},
                         {1361, {"Export image", static_cast<int>(EMacroOperation::ExportImage)}},
                         {1359, {"Animate", static_cast<int>(EMacroOperation::Animate)}},
                         {2196, {"Palette product", static_cast<int>(EMacroOperation::Palette)}}});
    }

    // The reprojection starts from a blank map again; with refresh the controls show it.
    void EmptyBaseImage(bool refresh)
    {
        // Callable from outside the page, and so without a macro bound; then there is nothing to
        // empty.
        if (!m_macro)
            return;
        Reprojection(*m_macro).m_baseImagePath.clear();
        if (refresh)
            Refill();
    }
};

CFormulaPaletteDlgSettings& Palette(Macro& m)
{
    return m.m_palette;
}

class CAutoPaletteDlg : public CBoundPage {
public:
    explicit CAutoPaletteDlg(QWidget* p) : CBoundPage(EMacroOperation::Palette, p)
    {
        auto presetFolder = [] { return CFormulaPalette::GetPresetFolder(AppFolders().data, false); };
        Names(
            1065, "Palette:", [presetFolder] { return ListPresetTitles(presetFolder(), ".fpp"); },
            [](Macro& m) { return Palette(m).m_palettePreset; },
            [](Macro& m, const std::string& name) {
                // The name is stored first and the palette copied only if its preset loads. After
                // a failed load the macro carries the palette it had before under the new name.
                Palette(m).m_palettePreset = name;
                // The macro carries the palette itself, so that it runs as it was chosen.
                CFormulaPalette palette;
                if (palette.LoadPreset(name, AppFolders().data))
                    Palette(m).m_palette = palette;
            });
        Push(1730, "Edit...", [this] {
            // The palette editor works on the active image.
            if (!CScriptableDialog::HasActiveImage()) {
                plat::MessageBox(this, "Open an image to edit its palettes and formulas, then try again.",
                                 std::string(), plat::MB_OK | plat::MB_ICONINFORMATION);
                return;
            }
            CFormulaPaletteDlg dialog(this);
            operation_pages::RunDialog(dialog);
            // Lists the presets again after the editor. A fill calls no setter, so the palette
            // carried in the macro stays as it was when chosen, even if its preset was changed;
            // choosing another entry and then this one loads it anew.
            Refill();
        });
        Flag(
            1741, "Override", [](Macro& m) { return Palette(m).m_overrideFormula != 0; },
            [](Macro& m, bool on) { Palette(m).m_overrideFormula = on ? 1 : 0; });
        QComboBox* formulas = Names(
            1066, "Formula:", [presetFolder] { return ListPresetTitles(presetFolder(), ".for"); },
            [](Macro& m) { return Palette(m).m_formulaPreset; },
            [](Macro& m, const std::string& name) { Palette(m).m_formulaPreset = name; });
        Enable({formulas}, [](Macro& m) { return Palette(m).m_overrideFormula != 0; });
        auto* text = Named(new QPlainTextEdit(this), 1197);
        text->setReadOnly(true);
        text->setMaximumHeight(80);
        Row(nullptr, text);
        auto* units = Named(new QLineEdit(this), 1312);
        units->setReadOnly(true);
        Row("Units:", units);
        auto show = [text, units](Macro& m) {
            // Works on a copy, so that previewing an override leaves the formula inside the
            // macro's palette alone. The preset is read only with the override on; if it cannot be
            // loaded an empty formula is shown, not the palette's own, which would be misleading.
            CFormula formula = Palette(m).m_palette.Formula;
            if (Palette(m).m_overrideFormula &&
                !formula.LoadPreset(Palette(m).m_formulaPreset, AppFolders().data))
                formula = CFormula();
            text->setPlainText(Q(formula.GetText()));
            units->setText(Q(formula.GetName()));
        };
        m_fills.push_back(show);
        // Run after each edit too, so the boxes follow at once when the palette, the override or
        // the formula preset changes.
        m_rules.push_back(show);
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        Row(nullptr, line);
        Path(
            2142, 2143, "Save product as:", EPathKind::SaveFile, "Image documents (*.qim);;All files (*)",
            [](Macro& m) { return m.m_productPath; },
            [](Macro& m, const std::string& s) { m.m_productPath = s; });
        AddMacroButtons([](Macro& m) { return m.m_productPath; },
                        {{1357, {"Add macro", -1}},
                         {1358, {"Archive", static_cast<int>(EMacroOperation::Archive)}},
                         {1361, {"Export image", static_cast<int>(EMacroOperation::ExportImage)}},
                         {1359, {"Animate", static_cast<int>(EMacroOperation::Animate)}},
                         {1360, {"Reproject", static_cast<int>(EMacroOperation::Reproject)}}});
    }
};

CAnimationCreationDlgSettings& Animation(Macro& m)
{
    return m.m_animation;
}

class CAutoAnimateDlg : public CBoundPage {
public:
    explicit CAutoAnimateDlg(QWidget* p) : CBoundPage(EMacroOperation::Animate, p)
    {
        IncludeBlock(
            [](Macro& m) {
                // The animation keeps its decorations in a settings type of its own, so the
                // pointers are set by name here. Title and information stay null, which is why the
                // block is told to leave those two boxes out.
                CAnimationCreationDlgSettings& a = Animation(m);
                TIncludeRefs r;
                r.mapOverlays = &a.mapOverlays;
                r.station = &a.station;
                r.points = &a.pointFeatures;
                r.tracks = &a.trackFeatures;
                r.rings = &a.rangeRings;
                r.lightning = &a.lightning;
                r.legends = &a.legends;
                r.frequency = &a.legendFrequency;
                return r;
            },
            false);
        Group("Frames");
        Slider(
            2125, 2126, "Sub-sample level:", 1, 16, "", [](Macro& m) { return Animation(m).subSample; },
            [](Macro& m, int v) { Animation(m).subSample = v; });
        auto* row = new QHBoxLayout;
        Number(
            2124, nullptr, 1, 32767, [](Macro& m) { return Animation(m).maximum; },
            [](Macro& m, int v) { Animation(m).maximum = v; }, row);
        Row("Maximum:", row);
        // The number above has no meaning without this code: 48 with code 0 is 48 frames, with
        // code 1 it is 48 hours. Changing the unit does not convert the number.
        Codes(
            2244, nullptr, {{"frames", 0}, {"hours", 1}, {"minutes", 2}},
            [](Macro& m) { return Animation(m).maximumUnit; },
            [](Macro& m, int v) { Animation(m).maximumUnit = v; });
        Group("Animation file name");
        Path(
            2122, 2123, nullptr, EPathKind::SaveFile, "Animation documents (*.qam);;All files (*)",
            [](Macro& m) { return m.m_animationPath; },
            [](Macro& m, const std::string& s) { m.m_animationPath = s; });
        Plain();
    }
};

class CAutoFilterDlg : public CBoundPage {
public:
    explicit CAutoFilterDlg(QWidget* p) : CBoundPage(EMacroOperation::Filter, p)
    {
        // The list is fixed but made with Names, so a stored name outside the table is still
        // shown. There is no entry for none, so a macro without a filter name shows an empty
        // choice until one is picked.
        Names(
            2228, "Filter:",
            [] { return std::vector<std::string>(std::begin(kFilterNames), std::end(kFilterNames)); },
            [](Macro& m) { return m.m_filterName; },
            [](Macro& m, const std::string& s) { m.m_filterName = s; });
        Slider(
            1409, 2156, "Severity:", 1, 10, "", [](Macro& m) { return m.m_filter.m_strength; },
            [](Macro& m, int v) { m.m_filter.m_strength = v; });
    }
};

} // namespace

// Makes the page for one operation, bound to no macro yet; SetMacro has to follow. The page
// belongs to the returned pointer but is also a child of parent, which deletes its children. The
// caller must release the pointer to Qt or destroy the page before the parent, or it would be
// deleted twice.
std::unique_ptr<CAutoProcessingOperationSettingsDlg> CreateOperationPage(EMacroOperation operation,
                                                                         QWidget* parent)
{
    // There is no default label, so that a compiler can warn when an operation is added without a
    // page.
    switch (operation) {
    case EMacroOperation::Enhance:
        return std::make_unique<CAutoEnhanceDlg>(parent);
    case EMacroOperation::Navigate:
        return std::make_unique<CAutoNavigateDlg>(parent);
    case EMacroOperation::AssignSeries:
        return std::make_unique<CAutoAssignSeriesDlg>(parent);
    case EMacroOperation::Filter:
        return std::make_unique<CAutoFilterDlg>(parent);
    case EMacroOperation::BlueMarble:
        return std::make_unique<CAutoBlueMarbleDlg>(parent);
    case EMacroOperation::DEM:
        return std::make_unique<CAutoDEMDlg>(parent);
    case EMacroOperation::Reproject:
        return std::make_unique<CAutoReprojectDlg>(parent);
    case EMacroOperation::Palette:
        return std::make_unique<CAutoPaletteDlg>(parent);
    case EMacroOperation::ExportImage:
        return std::make_unique<CAutoExportImageDlg>(parent);
    case EMacroOperation::ExportData:
        return std::make_unique<CAutoExportDataDlg>(parent);
    case EMacroOperation::Print:
        return std::make_unique<CAutoPrintDlg>(parent);
    case EMacroOperation::Save:
        return std::make_unique<CAutoSaveDlg>(parent);
    case EMacroOperation::Archive:
        return std::make_unique<CAutoArchiveDlg>(parent);
    case EMacroOperation::Animate:
        return std::make_unique<CAutoAnimateDlg>(parent);
    case EMacroOperation::Count:
        break;
    }
    // Reached for Count, which is a number of operations and not one of them, and for a value
    // outside the enumeration. Callers have to be ready for null.
    return nullptr;
}
