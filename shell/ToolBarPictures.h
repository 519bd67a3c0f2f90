#pragma once
// Pictures of the main tool bar's buttons: the desktop's icon theme where it
// has a picture of the command, else one drawn here.
class QIcon;
class QImage;

// The button picture of a tool-bar command.
QIcon ToolBarIcon(int id);
// The picture drawn for a command (at the given scale of the 20 x 19 button),
// whatever the theme has; a null image for a command without one.
QImage DrawToolBarPicture(int id, int scale = 1);
