#pragma once
// Progress of long picture operations (decoding, encoding, filters, tiled
// image processors). The operation reports the fraction done and stops with a
// "cancelled" failure as soon as the receiver says so.

namespace plat {

class IProgressNotification {
public:
    virtual ~IProgressNotification() = default;
    // fraction runs from 0 to 1 over the whole operation.
    virtual void OnProgress(double fraction) = 0;
    virtual bool IsCancelled() { return false; }
};

// Passes one part of a longer operation on as its share of the whole, from
// start to start + share, and the whole's Cancel to the part.
class PartProgress : public IProgressNotification {
public:
    PartProgress(IProgressNotification* whole, double start, double share)
        : m_whole(whole), m_start(start), m_share(share)
    {
    }
    void OnProgress(double fraction) override
    {
        if (m_whole)
            m_whole->OnProgress(m_start + m_share * fraction);
    }
    bool IsCancelled() override { return m_whole && m_whole->IsCancelled(); }

private:
    IProgressNotification* m_whole;
    double m_start, m_share;
};

} // namespace plat
