/*
 * Gives tests internet links that never touch a network. Code under test asks the factory for a
 * link through host() or guest(), both of which build it in make(), then sets callbacks and calls
 * the handle; those calls bump counters, append to a vector or do nothing. The factory keeps a
 * shared pointer to each link, so a test can inspect it and play the far side by invoking the
 * stored callbacks itself.
 */
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "controller/internet_link_handles.h"
#include "wire/session_link.h"

namespace tessam {

// An internet link the test drives by hand: it records how it was made and
// started, and reports only what the test makes it report.
class FakeInternetLink final : public SessionLink,
                               public InternetLinkHandle,
                               public std::enable_shared_from_this<FakeInternetLink> {
public:
    std::shared_ptr<SessionLink> link() const override {
        // In a const method shared_from_this() points to const, hence the cast. The result shares
        // ownership with the handle. It needs an object already owned by a shared_ptr, as make()
        // provides; otherwise std::bad_weak_ptr is thrown.
        return std::const_pointer_cast<FakeInternetLink>(shared_from_this());
    }
    void setOnVideoBackpressure(std::function<void()> callback) override { onVideoBackpressure = std::move(callback); }
    void setOnInvitation(std::function<void(const std::string&)> callback) override {
        onInvitation = std::move(callback);
    }
    void start() override { ++starts; }

    void approve() override { ++approvals; }
    void send(Packet packet) override { sent.push_back(std::move(packet)); }
    void sendFile(Packet) override {}
    // Two calls leave closes at 2 but give one report. The callback runs inside close(), before it
    // returns.
    void close() override {
        // A real link reports its end once, on its own queue.
        if (++closes == 1 && onClosedReason) onClosedReason("Sesión detenida.");
    }
    void enableScreenSwitching() override {}
    void discardPendingProgramVideo() override {}

    // host() fills hostContext and guest() fills invitation, so the one that holds a value tells
    // how the link was made.
    std::optional<InternetHostContext> hostContext;
    std::optional<InternetInvitation> invitation;
    InternetCallSettings settings;
    std::function<void()> onVideoBackpressure;
    std::function<void(const std::string&)> onInvitation;
    int starts = 0;
    int approvals = 0;
    int closes = 0;
    std::vector<Packet> sent;
};

class FakeInternetLinkFactory final : public InternetLinkFactory {
public:
    std::shared_ptr<InternetLinkHandle> host(const InternetHostContext& context,
                                             const InternetCallSettings& settings) override {
        auto link = make(settings);
        link->hostContext = context;
        return link;
    }
    std::shared_ptr<InternetLinkHandle> guest(const InternetInvitation& invitation,
                                              const InternetCallSettings& settings) override {
        auto link = make(settings);
        link->invitation = invitation;
        return link;
    }
    std::shared_ptr<FakeInternetLink> last() const { return links.empty() ? nullptr : links.back(); }

    bool fails = false;
    std::vector<std::shared_ptr<FakeInternetLink>> links;

private:
    std::shared_ptr<FakeInternetLink> make(const InternetCallSettings& settings) {
        // Throws before anything is recorded, so a failed call leaves links and last() unchanged.
        if (fails) throw std::runtime_error("no link");
        auto link = std::make_shared<FakeInternetLink>();
        link->settings = settings;
        links.push_back(link);
        return link;
    }
};

}  // namespace tessam
