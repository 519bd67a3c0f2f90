/*
 * Checks how check boxes, radio buttons, combo boxes and window texts are saved to registry values
 * and restored from them. Each test works under a key of its own that the fixture deletes first,
 * so the order of calls inside a test matters: the first restore finds no key and creates it, the
 * next finds the key without the value, and later ones read what was stored.
 */
#include "core/gui/RegistryControls.h"

#include "core/Registry.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <gtest/gtest.h>

using namespace plat;

namespace {

// The widget application of this test program, unless another test file made
// it first; it lives until the process ends, as widgets elsewhere may outlive tests.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // QApplication keeps a reference to argc and the argv pointer for as long as it lives, so
        // these are static; locals would dangle once SetUp returns.
        static int argc = 1;
        static char name[] = "test_core_gui";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QApplication(argc, argv);
    }
};

// Registered while globals are initialised. GoogleTest owns the environment and runs its SetUp
// before the first fixture is built, which m_combo needs, since a widget cannot exist without an
// application.
const auto* const g_qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class RegistryControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = std::string("Software\\Brellin\\ControlsTest\\") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        HKEY root = HKEY_CURRENT_USER;
        // Values of an earlier run may still be here, as no teardown deletes them, and the tests
        // that begin with a restore must find no key.
        DeleteRegistryKeyTree(&root, m_path);
        // "Beta" and "beta two" share a beginning but differ in case, which the text test uses to
        // tell a longer match from the first one.
        m_combo.addItems({"Alpha", "Beta", "beta two", "Gamma"});
    }
    bool KeyExists() const { return RegistryKeyExists(HKEY_CURRENT_USER, m_path); }
    void CreateKey() const
    {
        HKEY k = nullptr;
        ASSERT_EQ(OpenRegistryKey(HKEY_CURRENT_USER, m_path, &k, nullptr, true), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    uint32_t StoredDword(const char* name) const
    {
        uint32_t v = 0xBAD;
        EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, m_path, name, &v, 0xBAD), ERROR_SUCCESS);
        return v;
    }

    std::string m_path;
    QComboBox m_combo;
};

} // namespace

TEST_F(RegistryControls, CheckStateFollowsTheKeysHistory)
{
    QCheckBox box;
    box.setTristate(true);
    // A key that does not exist yet is created and the box keeps its state.
    EXPECT_EQ(RestoreCheckState(HKEY_CURRENT_USER, m_path, "Check", &box, 1), ERROR_SUCCESS);
    EXPECT_TRUE(KeyExists());
    EXPECT_EQ(box.checkState(), Qt::Unchecked);
    // The key exists but not the value: the default is set and stored.
    EXPECT_EQ(RestoreCheckState(HKEY_CURRENT_USER, m_path, "Check", &box, 1), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(box.checkState(), Qt::Checked);
    EXPECT_EQ(StoredDword("Check"), 1u);

    box.setCheckState(Qt::PartiallyChecked);
    EXPECT_EQ(SaveCheckState(HKEY_CURRENT_USER, m_path, "Check", &box), ERROR_SUCCESS);
    // The stored numbers are not Qt's own: Qt::PartiallyChecked is 1 and Qt::Checked is 2, while
    // the registry holds 2 for partial and 1 for checked. Casting the enum straight to the value
    // would swap the two.
    EXPECT_EQ(StoredDword("Check"), 2u);
    box.setCheckState(Qt::Unchecked);
    EXPECT_EQ(RestoreCheckState(HKEY_CURRENT_USER, m_path, "Check", &box, 0), ERROR_SUCCESS);
    EXPECT_EQ(box.checkState(), Qt::PartiallyChecked);

    EXPECT_EQ(RestoreCheckState(HKEY_CURRENT_USER, m_path, "Check", nullptr, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SaveCheckState(HKEY_CURRENT_USER, m_path, "Check", nullptr), ERROR_INVALID_PARAMETER);
    // A key that cannot be opened gives the default.
    EXPECT_EQ(RestoreCheckState(HKEY_CURRENT_USER, "Bad\\\\Path", "Check", &box, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(box.checkState(), Qt::Unchecked);
}

TEST_F(RegistryControls, RadioButtonsCanBeClearedAndSet)
{
    QWidget parent;
    auto* a = new QRadioButton("a", &parent);
    auto* b = new QRadioButton("b", &parent);
    // Qt ignores setChecked(false) on the checked button of an auto-exclusive group, which these
    // two siblings form. Restoring 0 into this button therefore passes only if the restore gets
    // past that rule.
    a->setChecked(true);
    CreateKey();
    const uint32_t zero = 0, one = 1;
    ASSERT_EQ(WriteRegistryDword(HKEY_CURRENT_USER, m_path, "A", &zero), ERROR_SUCCESS);
    ASSERT_EQ(WriteRegistryDword(HKEY_CURRENT_USER, m_path, "B", &one), ERROR_SUCCESS);
    // Each default is the opposite of the stored value, here 1 against 0, so falling back to the
    // default would fail the test.
    EXPECT_EQ(RestoreCheckState(HKEY_CURRENT_USER, m_path, "A", a, 1), ERROR_SUCCESS);
    EXPECT_FALSE(a->isChecked());
    EXPECT_EQ(RestoreCheckState(HKEY_CURRENT_USER, m_path, "B", b, 0), ERROR_SUCCESS);
    EXPECT_TRUE(b->isChecked());
    EXPECT_EQ(SaveCheckState(HKEY_CURRENT_USER, m_path, "A", a), ERROR_SUCCESS);
    EXPECT_EQ(StoredDword("A"), 0u);
}

TEST_F(RegistryControls, ComboSelectionAlwaysSelects)
{
    // Even under a new key the default index is selected.
    EXPECT_EQ(RestoreComboSelection(HKEY_CURRENT_USER, m_path, "Sel", &m_combo, 2), ERROR_SUCCESS);
    EXPECT_EQ(m_combo.currentIndex(), 2);
    // The first call selected index 2 without storing it, so this one finds no value, and its
    // default 3 is both selected and written.
    EXPECT_EQ(RestoreComboSelection(HKEY_CURRENT_USER, m_path, "Sel", &m_combo, 3), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(m_combo.currentIndex(), 3);
    EXPECT_EQ(StoredDword("Sel"), 3u);

    m_combo.setCurrentIndex(1);
    EXPECT_EQ(SaveComboSelection(HKEY_CURRENT_USER, m_path, "Sel", &m_combo), ERROR_SUCCESS);
    m_combo.setCurrentIndex(0);
    EXPECT_EQ(RestoreComboSelection(HKEY_CURRENT_USER, m_path, "Sel", &m_combo, 0), ERROR_SUCCESS);
    EXPECT_EQ(m_combo.currentIndex(), 1);

    // No selection is stored as 0xFFFFFFFF; an index past the end selects nothing.
    m_combo.setCurrentIndex(-1);
    EXPECT_EQ(SaveComboSelection(HKEY_CURRENT_USER, m_path, "Sel", &m_combo), ERROR_SUCCESS);
    EXPECT_EQ(StoredDword("Sel"), 0xFFFFFFFFu);
    m_combo.setCurrentIndex(2);
    EXPECT_EQ(RestoreComboSelection(HKEY_CURRENT_USER, m_path, "Sel", &m_combo, 0), ERROR_SUCCESS);
    EXPECT_EQ(m_combo.currentIndex(), -1);
    // The combo has four entries, so 40 is past the last index, 3; neither the default 0 nor the
    // selection 2 may remain.
    const uint32_t far = 40;
    ASSERT_EQ(WriteRegistryDword(HKEY_CURRENT_USER, m_path, "Sel", &far), ERROR_SUCCESS);
    m_combo.setCurrentIndex(2);
    RestoreComboSelection(HKEY_CURRENT_USER, m_path, "Sel", &m_combo, 0);
    EXPECT_EQ(m_combo.currentIndex(), -1);
    EXPECT_EQ(RestoreComboSelection(HKEY_CURRENT_USER, m_path, "Sel", nullptr, 0), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryControls, ComboTextSelectsFirstEntryWithThatBeginning)
{
    m_combo.setCurrentIndex(0);
    EXPECT_EQ(RestoreComboText(HKEY_CURRENT_USER, m_path, "Text", &m_combo, 3), ERROR_SUCCESS);
    EXPECT_EQ(m_combo.currentIndex(), 0); // new key: unchanged
    EXPECT_EQ(RestoreComboText(HKEY_CURRENT_USER, m_path, "Text", &m_combo, 3), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(m_combo.currentIndex(), 3); // missing value: the default index

    // An entry matches when it begins with the stored text, ignoring case. "beta two" passes over
    // the shorter "Beta" and gives 2; "BETA" fits entries 1 and 2 and takes the first; "Delta"
    // fits none, so the 0 set before each restore stays and the default 3 is not used.
    struct Case {
        const char* stored;
        int expected;
    } cases[] = {{"beta two", 2}, {"BETA", 1}, {"gam", 3}, {"Delta", 0}};
    for (const Case& c : cases) {
        m_combo.setCurrentIndex(0);
        const std::string text = c.stored;
        ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, m_path, "Text", &text), ERROR_SUCCESS);
        EXPECT_EQ(RestoreComboText(HKEY_CURRENT_USER, m_path, "Text", &m_combo, 3), ERROR_SUCCESS);
        EXPECT_EQ(m_combo.currentIndex(), c.expected) << c.stored;
    }

    m_combo.setCurrentIndex(2);
    EXPECT_EQ(SaveComboText(HKEY_CURRENT_USER, m_path, "Text", &m_combo), ERROR_SUCCESS);
    std::string stored;
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, m_path, "Text", &stored, ""), ERROR_SUCCESS);
    EXPECT_EQ(stored, "beta two");
}

TEST_F(RegistryControls, WindowTextOfEditsLabelsAndWindows)
{
    QLineEdit edit("typed");
    EXPECT_EQ(RestoreWindowText(HKEY_CURRENT_USER, m_path, "Edit", &edit, "default"), ERROR_SUCCESS);
    EXPECT_EQ(edit.text(), "typed");
    EXPECT_EQ(RestoreWindowText(HKEY_CURRENT_USER, m_path, "Edit", &edit, "défaut"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(edit.text(), QString::fromUtf8("défaut"));
    edit.setText(QString::fromUtf8("Grüße"));
    EXPECT_EQ(SaveWindowText(HKEY_CURRENT_USER, m_path, "Edit", &edit), ERROR_SUCCESS);

    QLabel label;
    QWidget window;
    for (QWidget* w : {static_cast<QWidget*>(&label), &window}) {
        EXPECT_EQ(RestoreWindowText(HKEY_CURRENT_USER, m_path, "Edit", w, "x"), ERROR_SUCCESS);
    }
    EXPECT_EQ(label.text(), QString::fromUtf8("Grüße"));
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Grüße"));
    // An empty text is a stored value like any other: the edit becomes empty with success and does
    // not take the default "x".
    window.setWindowTitle("");
    EXPECT_EQ(SaveWindowText(HKEY_CURRENT_USER, m_path, "Edit", &window), ERROR_SUCCESS);
    EXPECT_EQ(RestoreWindowText(HKEY_CURRENT_USER, m_path, "Edit", &edit, "x"), ERROR_SUCCESS);
    EXPECT_EQ(edit.text(), "");
    EXPECT_EQ(SaveWindowText(HKEY_CURRENT_USER, m_path, "Edit", nullptr), ERROR_INVALID_PARAMETER);
}
