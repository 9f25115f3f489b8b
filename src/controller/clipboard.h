#pragma once

#include <string>

namespace tessam {

// The desktop's clipboard, for the copy buttons.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces whatever the clipboard holds by plain text. A secret is marked
    // so that clipboard managers keep it out of their history.
    virtual void setText(const std::string& text, bool secret) = 0;
};

}  // namespace tessam
