#pragma once
// A dialog's page that asks for its whole size but may be made smaller: a
// dialog of such pages still fits a small screen, its buttons in reach, and
// scrolls the page instead.
class QWidget;

namespace plat {

// The scroll area that holds the page, to put where the page would go.
QWidget* ScrollablePage(QWidget* page);

} // namespace plat
