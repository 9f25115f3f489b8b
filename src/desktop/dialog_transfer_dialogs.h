#pragma once

#include "controller/transfer_dialogs.h"

namespace tessam {

// The desktop's file dialogs for sending and receiving files. They are not
// modal: the window, and a transfer under way, go on while one shows.
class DialogTransferDialogs final : public TransferDialogs {
public:
    static constexpr const char* sendTitle = "Elige el archivo que quieres enviar";
    static constexpr const char* sendLabel = "Enviar";

    void chooseFileToSend(Chosen chosen) override;
    void chooseSaveName(const std::string& name, const std::string& acceptLabel, Chosen chosen) override;
    void chooseFolder(const std::string& acceptLabel, Chosen chosen) override;
};

}  // namespace tessam
