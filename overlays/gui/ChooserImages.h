#pragma once
// The pictures of the feature, symbol and series choosers: a stored feature
// shows its type, a symbol row the symbol it draws, a series whether the
// active image draws it and whether it is the default one.
#include <QIcon>
#include <string>

class QComboBox;
class QListWidgetItem;

// The item-data role that holds a row's picture index, as the lists number them.
inline constexpr int kPictureRole = 0x0100 + 40;
// The pictures' width and height in pixels.
inline constexpr int kPictureSize = 15;

// 0 the "(new)" entry, 1 Points, 2 Track.
QIcon FeaturePictureIcon(int picture);
// A marker symbol by its value (1 circle ... 8 ship, 9 lightning); 0 is blank.
QIcon MarkerSymbolIcon(int symbol);
// 0 "(new)"; otherwise 1, plus 1 for the active image's series, plus 2 for the default one.
QIcon SeriesPictureIcon(int picture);

void SetFeaturePicture(QListWidgetItem* item, int picture);

// The picture of a series row by the rule of the series chooser below.
int SeriesPicture(const std::string& title, const std::string& firstHighlighted,
                  const std::string& secondHighlighted);

// The stored series that load, sorted without regard to case, each with its
// picture (4 when it is both named series, 2 the first only, 3 the second
// only, 1 neither; names compared exactly), "(new)" first with picture 0 when
// asked. False for a null box.
bool FillSeriesComboEx(QComboBox* box, const std::string& base, const std::string& firstHighlighted,
                       const std::string& secondHighlighted, bool create, bool addNew);

// Every stored series file by title, sorted without regard to case and not
// loaded, "(new)" first when asked; with keepSelection the item of the text
// selected before (case ignored) is selected again. False for a null box.
bool FillSeriesCombo(QComboBox* box, const std::string& base, bool keepSelection, bool addNew);
