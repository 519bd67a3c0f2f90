#pragma once
// The choosers that list stored features and the feature-type and
// marker-symbol choosers, in picture combo boxes and list views. A row's
// picture index is kept under kPictureRole, its item data under Qt::UserRole.
#include "overlays/FeatureSummary.h"

#include <string>

class QComboBox;
class QListWidget;

// Inserts the summary as a row of the box: appended, or when sorted placed by
// picture (type + 1) then name without regard to case among the rows from
// firstRow on. The new row's index, -1 for a null box.
int InsertIntoComboBox(const CFeatureOverlaySummary& summary, QComboBox* box, int firstRow, bool sorted,
                       int data);
// The same for a list view, whose rows are all features.
int InsertIntoList(const CFeatureOverlaySummary& summary, QListWidget* list, bool sorted, int data);

// The stored features of the base folder's features folder, sorted, with
// "(new)" (picture 0) first when asked. False for a null box.
bool FillFeatureComboBox(QComboBox* box, const std::string& baseFolder, bool create, bool withNew);
bool FillFeatureList(QListWidget* list, const std::string& baseFolder, bool create);
// "Points" and "Track": the row index is the type. Always 0.
int FillFeatureTypeComboBox(QComboBox* box);
// The marker rows of features or of lightning, each row's picture its row
// index; rowValues, when given, receives each row's symbol value. False for a
// null box or when a row could not be inserted.
bool FillMarkerSymbolComboBox(QComboBox* box, TComboRowValues* rowValues, bool lightning);
