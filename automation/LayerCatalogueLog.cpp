/*
 * Passes catalogue messages unchanged to the layer and drops its success answers.
 */
#include "automation/LayerCatalogueLog.h"

#include "automation/Layer.h"

void CLayerCatalogueLog::Log(const std::string& text)
{
    m_layer->Log(text);
}

void CLayerCatalogueLog::SetStatusText(const std::string& text)
{
    m_layer->SetStatusText(text);
}
