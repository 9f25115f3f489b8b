#pragma once

#include <array>
#include <functional>
#include <memory>

#include "base/bytes.h"
#include "rtc/network_thread.h"

namespace tessam::test {

// Two transports on the network thread joined as a socket pair would join
// them: what one sends reaches the other in a later turn of the loop. Safe
// to use after either side is gone. Use on the network thread only.
template <typename Transport>
class LoopWire {
public:
    LoopWire() : ends_(std::make_shared<std::array<Transport*, 2>>()) {}

    void attach(int side, Transport* transport) { (*ends_)[side] = transport; }
    void detach() { *ends_ = {}; }

    // What side `from` sends; `drop` may lose a datagram on the way.
    std::function<void(ByteView)> sender(int from, std::function<bool()> drop = nullptr) const {
        return [ends = ends_, to = 1 - from, drop](ByteView bytes) {
            if (drop && drop()) return;
            rtc::NetworkThread::shared().post([ends, to, copy = Bytes(bytes.begin(), bytes.end())] {
                if (auto* peer = (*ends)[to]) peer->receive(copy);
            });
        };
    }

private:
    std::shared_ptr<std::array<Transport*, 2>> ends_;
};

}  // namespace tessam::test
