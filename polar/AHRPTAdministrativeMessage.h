#pragma once
// The administrative message of an AHRPT pass as the navigation subsystem reads it: the first
// packet of the pass's APID 6 file, made by the file's packet factory, read, checked and
// decompressed, with the packet's own element search.
#include "navigation/AdministrativeMessage.h"

#include <memory>
#include <string>

class CAHRPTAdminPacket;

class CAHRPTAdministrativeMessage : public IAdministrativeMessage {
public:
    explicit CAHRPTAdministrativeMessage(std::unique_ptr<CAHRPTAdminPacket> packet);
    ~CAHRPTAdministrativeMessage() override;

    // None when the file cannot be opened or its first packet holds no valid message. A file
    // that does not say whether its packets kept their primary header is read as stored with
    // it first, then without.
    static std::unique_ptr<IAdministrativeMessage> Read(const std::string& path);

    void ResetParser() override;
    bool FindElement(const std::string& name) override;
    bool GetElementDouble(const std::string& name, double* value) override;
    bool GetAttributeText(const std::string& element, const std::string& attribute, std::string& text,
                          bool advance) override;

    CAHRPTAdminPacket& GetPacket() { return *m_packet; }

private:
    std::unique_ptr<CAHRPTAdminPacket> m_packet;
};

// Lets the navigations read the attitude of AHRPT passes; the program calls it at start-up.
void RegisterAHRPTAdministrativeMessageReader();
