#pragma once

#include "controller/clipboard.h"

namespace tessam {

// The clipboard of the Qt application (X11 CLIPBOARD selection).
class GuiClipboard final : public Clipboard {
public:
    void setText(const std::string& text, bool secret) override;
};

}  // namespace tessam
