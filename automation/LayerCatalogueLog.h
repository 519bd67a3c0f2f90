#pragma once
// A processing layer as the listener of a received-data catalogue: the
// catalogue's preview updates go to the layer's status text and its logger.
#include "geostationary/AvailableData.h"

#include <string>

class CLayer;

class CLayerCatalogueLog : public IAvailableDataLog {
public:
    explicit CLayerCatalogueLog(CLayer* layer) : m_layer(layer) {}
    void Log(const std::string& text) override;
    void SetStatusText(const std::string& text) override;

private:
    CLayer* m_layer; // not owned
};
