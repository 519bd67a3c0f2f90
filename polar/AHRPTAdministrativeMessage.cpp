/*
 * Loads the admin packet of a pass from disk and passes the navigation code's element queries on
 * to it. Read tries both storage layouts in turn and gives out an object only around a packet that
 * was checked, decompressed and checked again. The query methods add no state of their own beyond
 * that packet.
 */
#include "polar/AHRPTAdministrativeMessage.h"

#include "platform/base/File.h"
#include "platform/base/Stream.h"
#include "polar/AHRPTAdminPacket.h"
#include "polar/AHRPTFile.h"
#include "polar/AHRPTPacket.h"

#include <new>
#include <utility>

CAHRPTAdministrativeMessage::CAHRPTAdministrativeMessage(std::unique_ptr<CAHRPTAdminPacket> packet)
    : m_packet(std::move(packet))
{
}

CAHRPTAdministrativeMessage::~CAHRPTAdministrativeMessage() = default;

std::unique_ptr<IAdministrativeMessage> CAHRPTAdministrativeMessage::Read(const std::string& path)
try {
    // Each round builds a fresh file and packet, since the header flag goes into the packet when
    // it is made. Only content that fails the first check leads on to the second layout; a file
    // that cannot be opened or a message that cannot be decompressed ends the search.
    for (const bool header : {true, false}) {
        CAHRPTFile file;
        file.m_apid = 6;
        file.m_packetsHaveHeader = header;
        std::unique_ptr<CAHRPTPacket> packet = file.CreatePacket();
        auto* admin = dynamic_cast<CAHRPTAdminPacket*>(packet.get());
        if (!admin)
            return nullptr;
        plat::File in;
        if (!in.Open(path, plat::File::modeRead | plat::File::shareDenyWrite))
            return nullptr;
        // A short read keeps what arrived: a message whose stream is whole still decompresses.
        admin->ReadFromFile(in);
        if (!admin->HasValidContent())
            continue;
        if (!admin->Decompress() || !admin->HasValidContent())
            return nullptr;
        admin->ResetParser();
        // The new owner takes the pointer before the old one lets go, and nothing between the two
        // steps can throw, so the packet is deleted once even if make_unique fails.
        std::unique_ptr<CAHRPTAdminPacket> owned(admin);
        packet.release();
        return std::make_unique<CAHRPTAdministrativeMessage>(std::move(owned));
    }
    return nullptr;
} catch (const plat::FileException&) {
    return nullptr;
} catch (const std::bad_alloc&) {
    return nullptr;
}

void CAHRPTAdministrativeMessage::ResetParser()
{
    m_packet->ResetParser();
}

bool CAHRPTAdministrativeMessage::FindElement(const std::string& name)
{
    return m_packet->FindElement(name);
}

bool CAHRPTAdministrativeMessage::GetElementDouble(const std::string& name, double* value)
{
    return m_packet->GetElementDouble(name, value);
}

bool CAHRPTAdministrativeMessage::GetAttributeText(const std::string& element, const std::string& attribute,
                                                   std::string& text, bool advance)
{
    return m_packet->GetAttributeText(element, attribute, text, advance);
}

void RegisterAHRPTAdministrativeMessageReader()
{
    RegisterAdministrativeMessageReader(&CAHRPTAdministrativeMessage::Read);
}
