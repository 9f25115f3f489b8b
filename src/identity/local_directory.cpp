/*
 * Runs a single search as a small state machine on one serial queue. find and stop only post to
 * it, and browse events and the timer do their work there too, so the flags need no lock. A match,
 * a failure, a timeout and stop all end in finish; after that, finished_ turns late events into
 * no-ops. Set onFound and onError before calling find, since the queue reads them.
 */
#include "identity/local_directory.h"

#include <algorithm>
#include <set>


namespace tessam {

std::shared_ptr<LocalDirectory> LocalDirectory::create(std::shared_ptr<ServiceDiscovery> discovery, double timeout,
                                                       std::shared_ptr<QueueScheduler> scheduler) {
    return std::make_shared<LocalDirectory>(Private{}, std::move(discovery), timeout, std::move(scheduler));
}

LocalDirectory::LocalDirectory(Private, std::shared_ptr<ServiceDiscovery> discovery, double timeout,
                               std::shared_ptr<QueueScheduler> scheduler)
    : queue_("tessam.discovery"),
      discovery_(std::move(discovery)),
      timeout_(timeout),
      scheduler_(scheduler ? std::move(scheduler) : QueueTimerScheduler::shared()) {}

LocalDirectory::~LocalDirectory() {
    // The timer is moved into the work item because this object is gone by the time the queue runs
    // it.
    queue_.post([timer = std::move(timer_)] {
        if (timer) timer->cancel();
    });
}

void LocalDirectory::find(const std::string& id) {
    // The strong pointer lasts only until start has run. From then on the search holds weak ones,
    // so the owner must keep the directory or the search ends without a report.
    queue_.post([self = shared_from_this(), id] { self->start(id); });
}

void LocalDirectory::stop() {
    queue_.post([self = shared_from_this()] { self->finish(); });
}

void LocalDirectory::start(const std::string& id) {
    // A stop that runs before find also sets finished_, so that find starts nothing.
    if (finished_ || started_) return;
    started_ = true;
    id_ = id;
    std::weak_ptr<LocalDirectory> weak = weak_from_this();
    SerialQueue queue = queue_;
    // Moves a browse event onto the queue. The directory is held weakly, since it owns the browser
    // that keeps these callbacks; an event arriving after its end is dropped.
    auto hop = [weak, queue](auto work) {
        queue.post([weak, work] {
            if (auto self = weak.lock()) work(*self);
        });
    };
    ServiceBrowseEvents events;
    events.onResults = [hop](const std::vector<ServiceEndpoint>& results) {
        hop([results](LocalDirectory& self) { self.changed(results); });
    };
    events.onWaiting = [hop](const std::string& description) {
        hop([description](LocalDirectory& self) { self.blocked(description); });
    };
    // Waiting is treated as failure: the first of either ends the search instead of waiting for
    // the network to recover.
    events.onFailed = events.onWaiting;

    if (timer_) timer_->cancel();
    // Set before browsing, so a browse that never answers still ends after timeout_.
    timer_ = scheduler_->after(queue_, timeout_, [weak] {
        auto self = weak.lock();
        // The timer's work may already be queued when finish cancels it, hence the second check.
        if (!self || self->finished_) return;
        if (self->onError) self->onError(notFoundText);
        self->finish();
    });
    if (!discovery_) {
        blocked("local service discovery is not available");
        return;
    }
    browser_ = discovery_->browse(ServiceDiscovery::lanServiceType, std::move(events));
}

void LocalDirectory::changed(const std::vector<ServiceEndpoint>& results) {
    if (finished_) return;
    // Each event is taken as the complete current list, so it replaces the previous one.
    results_ = results;
    match();
}

void LocalDirectory::blocked(const std::string& description) {
    if (finished_) return;
    if (onError) onError(blockedText + description);
    finish();
}

void LocalDirectory::match() {
    const std::string prefix = id_ + "-";
    std::vector<const ServiceEndpoint*> matches;
    std::set<std::string> names;
    for (const auto& result : results_) {
        if (result.name.compare(0, prefix.size(), prefix) == 0) {
            matches.push_back(&result);
            names.insert(result.name);
        }
    }
    // Names are counted, not entries: two entries with one name are a single host and the first is
    // used, while two different names with the same ID are ambiguous.
    if (names.size() > 1) {
        if (onError) onError(severalCopiesText);
        finish();
        return;
    }
    // Nothing yet: browsing goes on until a later list or the timer.
    if (matches.empty()) return;
    NetworkEndpoint found = *matches.front();
    // Finished first, so onFound runs with the search already closed.
    finish();
    if (onFound) onFound(found);
}

void LocalDirectory::finish() {
    finished_ = true;
    browser_.reset();
    if (timer_) timer_->cancel();
}

}  // namespace tessam
