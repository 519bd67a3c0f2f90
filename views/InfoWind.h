#pragma once
// The read-only text pane above an image: the document's title line and its
// information text, always rebuilt from the document.
#include "shell/CommandTarget.h"

#include <QWidget>
#include <string>

class CImageDoc;
class QPlainTextEdit;

class CInfoWind : public QWidget, public ICommandTarget {
    Q_OBJECT
public:
    static constexpr int kCopyCommand = 57634;

    explicit CInfoWind(QWidget* parent = nullptr);
    ~CInfoWind() override;

    void SetDocument(CImageDoc* document) { m_document = document; }
    CImageDoc* GetDocument() const { return m_document; }
    void RefreshText();
    // Update hints of the image document: the text follows reloads (6) and configuration changes (20).
    void OnUpdate(intptr_t hint);
    std::string GetText() const;
    QPlainTextEdit* GetEdit() const { return m_edit; }
    // Copy is possible only with a selection.
    bool CanCopy() const;
    void OnEditCopy();
    bool GetCommandState(int id, bool* enabled, bool* checked) override;
    bool OnCommand(int id) override;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    CImageDoc* m_document = nullptr;
    QPlainTextEdit* m_edit = nullptr;
};
