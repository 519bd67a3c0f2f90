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

} // namespace plat
