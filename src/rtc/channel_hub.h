#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "rtc/data_channel.h"

namespace tessam::rtc {

class SctpTransport;

// The data channels of one association: opens our own with DCEP, accepts
// the one the peer announces if it carries the expected label, closes any
// other, and routes messages between streams and labels. Lives on the
// network thread.
class ChannelHub {
public:
    struct Events {
        std::function<void(const std::string& label, std::shared_ptr<ChannelGauge>)> attached;
        std::function<void(const std::string& label)> opened;
        std::function<void(const std::string& label, Bytes message)> message;
        std::function<void(const char* text)> failure;
        std::function<void()> bufferedLow;
    };

    static constexpr const char* unexpectedChannel = "Canal inesperado.";
    static constexpr const char* unnamedChannel = "Canal sin identificar.";
    static constexpr const char* channelError = "Error en un canal cifrado.";

    ChannelHub(std::string expectedLabel, Events events);

    // The offerer's channel, attached at once and opened once SCTP is up.
    void createOwn(ChannelReliability reliability);
    // SCTP is up: our channels get their streams (even for the DTLS client) and announce themselves.
    void connected(SctpTransport* sctp, bool dtlsClient, std::uint64_t remoteMaxMessageSize);
    void received(std::uint16_t stream, std::uint32_t ppid, Bytes message);
    void streamReset(std::uint16_t stream);
    // SCTP took data or made room.
    void sendable();
    void send(const std::string& label, SharedBytes message);
    // The association is gone: no channel is open any more.
    void closeAll();

private:
    void dcep(std::uint16_t stream, ByteView bytes);
    void accept(std::uint16_t stream, const struct DcepMessage& open);
    void open(DataChannel& channel);
    void close(DataChannel& channel);
    void publishBuffered();
    DataChannel* byStream(std::uint16_t stream);

    const std::string expectedLabel_;
    Events events_;
    SctpTransport* sctp_ = nullptr;
    bool dtlsClient_ = false;
    std::uint64_t remoteMaxMessageSize_ = 0;
    std::map<std::string, std::unique_ptr<DataChannel>> channels_;  // by label
};

}  // namespace tessam::rtc
