#pragma once
// A combo box seen as the logic's list (platform/base/ComboList.h).
#include "platform/base/ComboList.h"

class QComboBox;

namespace plat {

class ComboBoxList : public IComboList {
public:
    // The box stays the caller's; none gives an empty list that ignores changes.
    explicit ComboBoxList(QComboBox* box) : m_box(box) {}
    int GetCount() const override;
    std::string GetText(int index) const override;
    void ResetContent() override;
    int InsertString(int index, const std::string& text) override;
    int FindStringExact(const std::string& text) const override;
    int GetCurSel() const override;
    void SetCurSel(int index) override;

private:
    QComboBox* m_box;
};

} // namespace plat
