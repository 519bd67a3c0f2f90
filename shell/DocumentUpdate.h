#pragma once
// The main program's side of automatic document update: the status texts,
// the sound after a pass that reloaded documents, and the report of a
// watched file that has gone.
#include <memory>

class COstrelApp;
class IAutoUpdateHost;

std::unique_ptr<IAutoUpdateHost> MakeDocumentUpdateHost(COstrelApp& app);
