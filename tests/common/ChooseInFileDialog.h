#pragma once
// Answers an open file dialog with a path. A shown dialog ignores selectFile
// while its name field has the focus, which the field takes at some moment
// after the dialog shows, so the field gives the focus up first.
#include <QFileDialog>
#include <QLineEdit>
#include <QMetaObject>
#include <string>

namespace testutil {

inline void ChooseInFileDialog(QFileDialog* dialog, const std::string& path)
{
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
        edit->clearFocus();
    dialog->selectFile(QString::fromStdString(path));
    QMetaObject::invokeMethod(dialog, "accept");
}

} // namespace testutil
