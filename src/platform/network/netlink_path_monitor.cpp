/*
 * Reports whether a path of one interface type is available, first after start() and then whenever
 * the answer flips. start() moves to the serial queue, where it stores the handler, opens the
 * routing socket, gives the first answer and arms a wait; a wake-up drains the socket, evaluates
 * again and arms the next wait. Posted and waiting work holds a weak pointer, so a pending wait
 * does not keep the monitor alive.
 */
#include "platform/network/netlink_path_monitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>

namespace tessam {

std::shared_ptr<NetlinkPathMonitor> NetlinkPathMonitor::create(NetworkInterfaceType type,
                                                               NetworkInterfaces interfaces) {
    return std::shared_ptr<NetlinkPathMonitor>(new NetlinkPathMonitor(type, std::move(interfaces)));
}

NetlinkPathMonitor::NetlinkPathMonitor(NetworkInterfaceType type, NetworkInterfaces interfaces)
    : type_(type),
      interfaces_(std::move(interfaces)),
      queue_("tessam.network." + std::string(networkInterfaceTypeName(type))),
      socket_(queue_.strand()) {}

NetlinkPathMonitor::~NetlinkPathMonitor() {
    std::error_code ignored;
    socket_.close(ignored);
}

void NetlinkPathMonitor::start(Handler handler) {
    std::weak_ptr<NetlinkPathMonitor> weak = weak_from_this();
    queue_.post([weak, handler = std::move(handler)]() mutable {
        auto self = weak.lock();
        if (!self || self->cancelled_ || self->handler_) return;
        self->handler_ = std::move(handler);
        // The socket joins its groups before the first evaluation, so a change landing between the
        // two is queued and wakes the wait instead of being missed.
        self->openSocket();
        self->evaluate();
        self->waitForChange();
    });
}

void NetlinkPathMonitor::cancel() {
    // Set at once, not on the queue, so that work already queued there sees it before calling the
    // handler; hence the atomic.
    cancelled_ = true;
    std::weak_ptr<NetlinkPathMonitor> weak = weak_from_this();
    queue_.post([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->handler_ = nullptr;
        std::error_code ignored;
        self->socket_.close(ignored);
    });
}

void NetlinkPathMonitor::openSocket() {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return;  // without the socket the first answer stands
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    std::error_code error;
    socket_.assign(fd, error);
    // After a successful assign socket_ owns the descriptor and closes it.
    if (error) ::close(fd);
}

void NetlinkPathMonitor::waitForChange() {
    if (!socket_.is_open()) return;
    std::weak_ptr<NetlinkPathMonitor> weak = weak_from_this();
    socket_.async_wait(asio::posix::stream_descriptor::wait_read, [weak](const std::error_code& error) {
        auto self = weak.lock();
        if (!self || self->cancelled_ || error) return;
        // The messages only say that something changed; the interfaces are read afresh.
        std::array<char, 8192> buffer;
        while (::recv(self->socket_.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
        }
        self->evaluate();
        self->waitForChange();
    });
}

void NetlinkPathMonitor::evaluate() {
    bool satisfied = interfaces_.pathSatisfied(type_);
    // last_ starts empty, which differs even from false, so the first evaluation is reported;
    // answers false, false, true then give two calls.
    if (last_ == satisfied) return;
    last_ = satisfied;
    if (handler_ && !cancelled_) handler_(satisfied);
}

}  // namespace tessam
