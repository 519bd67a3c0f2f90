// The product the browse dialog shows when a time is chosen: the first in
// name order whose first segment is not compressed, whose band is infra-red
// and which has a preview; when none is, the last in name order.
#include "geostationary/AvailableDataNodes.h"
#include "geostationary/XRITAvailableData.h"
#include "shell/ShellTestApp.h"
#include "geostationary/gui/XRITDlg.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// A browse dialog with only its tree, as the rule needs.
class CTreeOnlyXRITDlg : public CXRITDlg {
public:
    CTreeOnlyXRITDlg() : CXRITDlg(new CMSGXRITAvailableData(), 0, nullptr) { m_tree = new QTreeWidget(this); }
    // A time of the tree, as the scan files one.
    QTreeWidgetItem* AddTime(CAvailableDataTime* time)
    {
        return FindOrInsertItem(nullptr, "time", nullptr, nullptr, time);
    }
};

struct TProduct {
    const char* name;
    int bandKind;         // 1 infra-red
    bool firstCompressed; // its lowest-numbered segment
    bool preview;
};

void Fill(CAvailableDataTime& time, const std::vector<TProduct>& products)
{
    for (const TProduct& p : products) {
        auto product = std::make_unique<CAvailableDataProduct>();
        product->m_name = p.name;
        product->m_bandKind = p.bandKind;
        product->m_previewPath = p.preview ? std::string("/nowhere/") + p.name + ".png" : std::string();
        // Segment 2 is plain throughout: only the first one counts.
        for (int number : {2, 1}) {
            auto segment = std::make_unique<CAvailableDataSegment>();
            segment->m_compressed = number == 1 && p.firstCompressed;
            product->SetSegment(number, std::move(segment));
        }
        time.GetProducts()[p.name] = std::move(product);
    }
}

} // namespace

TEST(XRITDlgDefaultProduct, FirstPlainInfraRedWithAPreviewElseTheLast)
{
    shelltest::App();
    struct Case {
        std::vector<TProduct> products;
        const char* chosen;
    };
    const Case cases[] = {
        // Name order, not the order of filing; the infra-red one with everything.
        {{{"WV_062", 1, false, true}, {"IR_108", 1, false, true}, {"IR_120", 1, false, true}}, "IR_108"},
        // A compressed first segment, a visible band, no preview: each passed over.
        {{{"IR_039", 1, true, true},
          {"IR_087", 0, false, true},
          {"IR_097", 1, false, false},
          {"IR_108", 1, false, true},
          {"IR_120", 1, false, true}},
         "IR_108"},
        // Byte order of the names: capitals before small letters.
        {{{"ir_087", 1, false, true}, {"IR_134", 1, false, true}}, "IR_134"},
        // None fits: the last in name order.
        {{{"HRV", 0, false, true}, {"VIS006", 0, false, true}, {"IR_039", 1, true, true}}, "VIS006"},
    };
    for (const Case& c : cases) {
        CAvailableDataTime time;
        Fill(time, c.products);
        CTreeOnlyXRITDlg dialog;
        EXPECT_TRUE(dialog.SelectTime(dialog.AddTime(&time)));
        ASSERT_NE(dialog.GetSelectedProduct(), nullptr) << c.chosen;
        EXPECT_EQ(dialog.GetSelectedProduct()->m_name, c.chosen);
        EXPECT_TRUE(dialog.IsProductFound());
    }
    // A time without products has none.
    CAvailableDataTime empty;
    CTreeOnlyXRITDlg dialog;
    EXPECT_FALSE(dialog.SelectTime(dialog.AddTime(&empty)));
    EXPECT_EQ(dialog.GetSelectedProduct(), nullptr);
}
