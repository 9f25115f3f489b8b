#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessam {

// System libraries opened at run time rather than at start, for libraries
// that only some sessions need, and closed again once nothing uses them.
// Failures are written to stderr once, with the loader's reason.
class SharedLibrary {
public:
    // `lib<name>.so.<major>`, the version whose headers this was built with;
    // nullptr when it cannot be opened.
    static void* open(const std::string& name, int major);
    static void close(void* library);

    // The function `symbol` of an opened library into `slot`; false when missing.
    template <typename Function>
    static bool find(void* library, const char* symbol, Function& slot) {
        slot = reinterpret_cast<Function>(address(library, symbol));
        return slot != nullptr;
    }

    // The one `Table` of the process while someone holds it: the first caller
    // makes it with `make`, and it goes (closing what it opened) with its last
    // holder, so that a session's libraries do not stay mapped after it.
    template <typename Table, typename Make>
    static std::shared_ptr<const Table> whileHeld(Make make) {
        static std::mutex mutex;
        static std::weak_ptr<const Table> current;
        std::lock_guard guard(mutex);
        if (auto held = current.lock()) return held;
        std::shared_ptr<const Table> made = make();
        current = made;
        return made;
    }

    // Libraries opened one after another, closed in the reverse order.
    class Opened {
    public:
        Opened() = default;
        Opened(const Opened&) = delete;
        Opened& operator=(const Opened&) = delete;
        ~Opened();
        // The library, or nullptr (and nothing kept) when it cannot be opened.
        void* open(const std::string& name, int major);

    private:
        std::vector<void*> libraries_;
    };

private:
    static void* address(void* library, const char* symbol);
};

}  // namespace tessam
