/*
 * Loads the link's settings from a small JSON file. read() opens the path, checks what it opened,
 * reads a bounded number of bytes and passes them to decode(), which checks the fields. A file
 * that cannot be read and one with bad contents both give an empty result, so the caller cannot
 * tell the reason.
 */
#include "internet/pilot_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internet/internet_endpoint.h"
#include "wire/json_body.h"

namespace tessam {
namespace {

bool isPilotKey(const std::string& key) {
    if (key.size() != 43) return false;
    for (char c : key) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '_';
        if (!allowed) return false;
    }
    return true;
}

// Closes the file on each of the early returns in read(); a failed open leaves a negative number,
// which is not closed.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::optional<PilotSettings> PilotSettings::read(const std::string& path) {
    // Non-blocking, so that a FIFO or a device answers at once instead of waiting for a writer.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) return std::nullopt;
    struct stat facts {};
    // The facts come from the open descriptor, not the path, so replacing the file at that path in
    // between cannot swap in something unchecked.
    if (::fstat(file.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) return std::nullopt;
    if (facts.st_size < 1 || facts.st_size > off_t(maximumFileBytes)) return std::nullopt;

    // One byte more than allowed, so a file that grew since the check is seen.
    Bytes bytes(maximumFileBytes + 1);
    std::size_t held = 0;
    // A read may return fewer bytes than asked for, so it repeats until the end of the file or a
    // full buffer. A file of 8,192 bytes ends with a read of zero; a longer one fills all 8,193
    // bytes and is refused below.
    while (held < bytes.size()) {
        const auto got = ::read(file.get(), bytes.data() + held, bytes.size() - held);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        held += std::size_t(got);
    }
    // Tested again because the file may have been emptied or extended after its size was checked.
    if (held < 1 || held > maximumFileBytes) return std::nullopt;
    bytes.resize(held);
    return decode(bytes);
}

std::optional<PilotSettings> PilotSettings::decode(ByteView bytes) {
    const auto object = JsonBody::object(bytes);
    if (!object) return std::nullopt;
    auto endpoint = JsonBody::string(*object, "endpoint");
    auto key = JsonBody::string(*object, "pilotKey");
    if (!endpoint || !key) return std::nullopt;
    if (!validInternetEndpoint(*endpoint, false) || !isPilotKey(*key)) return std::nullopt;
    PilotSettings settings;
    // Only an absent flag keeps the default of true. A value that is present but not a boolean
    // rejects the whole file, so a mistyped attempt to turn the relay off does not leave it on.
    if (!JsonBody::isAbsent(*object, "relayEnabled")) {
        const auto relay = JsonBody::boolean(*object, "relayEnabled");
        if (!relay) return std::nullopt;
        settings.relayEnabled = *relay;
    }
    settings.endpoint = std::move(*endpoint);
    settings.pilotKey = std::move(*key);
    return settings;
}

}  // namespace tessam
