#pragma once
// Room for the texts that settings dialogs show and hide as the user works.
#include <string>
#include <vector>

class QLabel;
class QWidget;

// A hint line that comes and goes keeps its room while hidden, so that the
// controls around it stay where the user is about to click.
void ReserveHintLine(QWidget* hint);
// A label keeps room for the longest of the texts it shows.
void FitLabelToTexts(QLabel* label, const std::vector<std::string>& texts);
