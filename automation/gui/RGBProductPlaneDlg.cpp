/*
 * Shows one colour plane of an RGB product: the recipe's formula, what it requires, and the source
 * image chosen for it. SetPlane hands over the product and recipe and fills the labels, then Check
 * reads the source file and decides whether the warning appears. Choosing another source writes
 * the path straight into the product and runs Check again. The product and recipe are kept as
 * plain pointers between calls, so they must stay alive until SetPlane replaces them.
 */
#include "automation/gui/AutoProcessingSettingsDlg.h"
#include "core/gui/FileDialog.h"
#include "core/gui/HintLine.h"
#include "documents/ImageDefinition.h"
#include "processing/RGBRecipe.h"
#include "views/DocumentSaveDialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

namespace {

// Shared by all planes; while it is empty, OnChooseSource shows the file dialog.
CAutoProcessingRGBProductPlaneDlg::PathChooser g_sourceChooser;

} // namespace

void CAutoProcessingRGBProductPlaneDlg::SetSourceChooser(PathChooser chooser)
{
    g_sourceChooser = std::move(chooser);
}

CAutoProcessingRGBProductPlaneDlg::CAutoProcessingRGBProductPlaneDlg(int plane, QWidget* parent)
    : CStickyDlg(kTemplateId, parent), m_plane(plane)
{
    // Makes the dialog an embedded child of its parent instead of a window of its own.
    setWindowFlags(Qt::Widget);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Formula:", this), 0, 0);
    m_formula = new QLabel(this);
    m_formula->setObjectName("c1313");
    m_formula->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(m_formula, 0, 1, 1, 2);
    grid->addWidget(new QLabel("Requirements:", this), 1, 0);
    m_requirements = new QLabel(this);
    m_requirements->setObjectName("c2207");
    grid->addWidget(m_requirements, 1, 1, 1, 2);
    grid->addWidget(new QLabel("Source image:", this), 2, 0);
    m_source = new QLineEdit(this);
    m_source->setObjectName("c2225");
    m_source->setReadOnly(true);
    grid->addWidget(m_source, 2, 1);
    m_choose = new QPushButton("Choose...", this);
    m_choose->setObjectName("c2226");
    // Keeps Enter in the surrounding dialog from pressing this button.
    m_choose->setAutoDefault(false);
    grid->addWidget(m_choose, 2, 2);
    m_icon = new QLabel(this);
    m_icon->setObjectName("c2213");
    m_icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    m_icon->hide();
    grid->addWidget(m_icon, 3, 0, Qt::AlignRight);
    m_warning = new QLabel("The selected image is incompatible with the requirements.", this);
    m_warning->setObjectName("c2214");
    m_warning->hide();
    ReserveHintLine(m_icon);
    ReserveHintLine(m_warning);
    grid->addWidget(m_warning, 3, 1, 1, 2);
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(1, 1);
    connect(m_choose, &QPushButton::clicked, this, [this] { OnChooseSource(); });
}

void CAutoProcessingRGBProductPlaneDlg::SetPlane(CAutoProcessingRGBProduct* product, TRGBRecipe* recipe)
{
    m_product = product;
    // A recipe with too few planes counts as no recipe: plane 2 needs at least 3 entries,
    // otherwise the texts stay "Unknown" and Check gives no verdict.
    m_recipe = recipe && m_plane < static_cast<int>(recipe->Planes.size()) ? recipe : nullptr;
    std::string formula = "Unknown", requirements = "Unknown";
    if (m_recipe) {
        const CFormula& f = m_recipe->Planes[static_cast<size_t>(m_plane)].Formula;
        formula = f.GetText();
        // An invalid formula is still shown as text, but its requirements are replaced by this
        // note.
        requirements = f.IsValid() ? f.GetRequirementText(true) : std::string("(the formula is not valid)");
        if (requirements.empty())
            requirements = "None";
    }
    // Long formulas and requirements end in an ellipsis; the whole text is the tool tip.
    m_formula->setToolTip(QString::fromStdString(formula));
    m_formula->setText(
        m_formula->fontMetrics().elidedText(QString::fromStdString(formula), Qt::ElideRight, 360));
    m_requirements->setToolTip(QString::fromStdString(requirements));
    m_requirements->setText(
        m_requirements->fontMetrics().elidedText(QString::fromStdString(requirements), Qt::ElideRight, 360));
    m_source->setText(m_product ? QString::fromStdString(m_product->m_composer.m_sourcePaths[m_plane])
                                : QString());
    m_choose->setEnabled(m_product != nullptr);
    Check();
}

// Sets m_compatible and the warning from the current source. Without a recipe or a path nothing is
// judged, so m_compatible is false yet no warning appears. Once both exist, an unreadable file or
// an invalid formula counts as incompatible and does warn.
void CAutoProcessingRGBProductPlaneDlg::Check()
{
    m_compatible = false;
    const std::string path = m_product ? m_product->m_composer.m_sourcePaths[m_plane] : std::string();
    bool judged = false;
    if (m_recipe && !path.empty()) {
        CImageDefinition definition;
        bool read = false;
        try {
            read = definition.ReadFromFile(path, false);
        } catch (...) {
            // A file whose reading throws is treated like one that reports failure, so the page
            // stays usable.
            read = false;
        }
        CFormula& formula = m_recipe->Planes[static_cast<size_t>(m_plane)].Formula;
        if (read && formula.IsValid()) {
            // The formula belongs to the recipe and outlives definition, which is local. Its
            // former characteristics are put back so that it does not keep a pointer to an object
            // that is gone.
            CImageCharacteristics* previous = formula.GetImageCharacteristics();
            formula.SetImageCharacteristics(&definition.Characteristics);
            m_compatible = formula.IsCompatible();
            formula.SetImageCharacteristics(previous);
        }
        judged = true;
    }
    const bool warn = judged && !m_compatible;
    m_icon->setVisible(warn);
    m_warning->setVisible(warn);
}

void CAutoProcessingRGBProductPlaneDlg::OnChooseSource()
{
    if (!m_product)
        return;
    // The chooser receives the present path and may change this copy even when it answers false;
    // the product takes the path only after a confirmed choice.
    std::string path = m_product->m_composer.m_sourcePaths[m_plane];
    bool chosen = false;
    if (g_sourceChooser) {
        chosen = g_sourceChooser(&path);
    } else {
        std::string picked;
        chosen = ChooseDocumentFile(true, "Choose source image", path, "qim", "Zelk images (*.qim)|*.qim||",
                                    OFN_FILEMUSTEXIST, this, &picked);
        if (chosen)
            path = picked;
    }
    if (!chosen)
        return;
    m_product->m_composer.m_sourcePaths[m_plane] = path;
    m_source->setText(QString::fromStdString(path));
    // Runs after the new path is stored, because Check reads it from the product and not from the
    // edit field.
    Check();
}
