#pragma once
// The AHRPT administrative message as the satellite-track navigation reads its attitude from it.
// Reading the message's packet belongs to the polar-orbiter subsystem, which lies above this one:
// it implements the reader and registers it at start-up. Without a registered reader no message
// can be read, and a pass keeps the attitude of its satellite settings.
#include <memory>
#include <string>

// A forward element search over a message that was read, found valid and decompressed.
class IAdministrativeMessage {
public:
    virtual ~IAdministrativeMessage() = default;
    virtual void ResetParser() = 0;
    virtual bool FindElement(const std::string& name) = 0;
    virtual bool GetElementDouble(const std::string& name, double* value) = 0;
    virtual bool GetAttributeText(const std::string& element, const std::string& attribute, std::string& text,
                                  bool advance) = 0;
};

// Reads the first message of an administrative message file; none when the file cannot be read
// or holds no valid message.
using AdministrativeMessageReader = std::unique_ptr<IAdministrativeMessage> (*)(const std::string& path);

void RegisterAdministrativeMessageReader(AdministrativeMessageReader reader);
// None when no reader is registered.
std::unique_ptr<IAdministrativeMessage> ReadAdministrativeMessage(const std::string& path);
