#pragma once
// Every image and animation document tells the main window when it is made
// and when it goes, so that the window can keep its count of open documents
// and tidy its read-outs and tool windows when the last one closes. The
// documents sit below the window: it registers itself here.

class IDocumentCounter {
public:
    virtual ~IDocumentCounter() = default;
    virtual void OnDocumentCreated() = 0;
    virtual void OnDocumentDestroyed() = 0;
};

// Null stops the notices (the window unregisters before it goes).
void SetDocumentCounter(IDocumentCounter* counter);
void NotifyDocumentCreated();
void NotifyDocumentDestroyed();
